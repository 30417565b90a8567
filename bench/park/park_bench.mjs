// Load on the park: N logged-in clients in one room, lines sent at a room-wide rate, each timed from
// sending to its arrival at every client. The same for one park process, two over Redis, and a
// bare `ws` broadcast server. Loopback only; every phase is bounded in time.
//   PARK_BENCH_CLIENTS (2000), PARK_BENCH_RATE lines/s (5), PARK_BENCH_SECONDS (15),
//   PARK_BENCH_BURST lines sent at once for the throughput figure (40), PARK_BENCH_WORKERS (3)
import { fork, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startRedis } from '../../tests/server/services.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const PARK = path.join(here, '../../server/park.js');
const N = Number(process.env.PARK_BENCH_CLIENTS || 2000);
const RATE = Number(process.env.PARK_BENCH_RATE || 5);
const SECONDS = Number(process.env.PARK_BENCH_SECONDS || 15);
const BURST = Number(process.env.PARK_BENCH_BURST || 40);
const WORKERS = Number(process.env.PARK_BENCH_WORKERS || 3);
const PHASE_MS = 240000; // no phase waits longer than this
// every client comes from 127.0.0.1 here, and accounts are made through the test hook
const HOOKS = ['--test-hooks', '--max-per-address', String(N * 2 + 100)];
const pause = (ms) => new Promise((r) => setTimeout(r, ms));

function rssKb(pid) {
  try { return Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]); } catch { return 0; }
}

function startServer(cmd, args) {
  const child = spawn(process.execPath, [cmd, ...args], { stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    let out = '';
    const t = setTimeout(() => reject(new Error('server did not start')), 60000);
    child.stdout.on('data', (d) => {
      out += d;
      const m = /port (\d+)\)/.exec(out);
      if (m && !child.port) { child.port = Number(m[1]); clearTimeout(t); resolve(child); }
    });
    child.once('exit', (code) => reject(new Error('server exited ' + code)));
  });
}

class Workers {
  constructor(n) {
    this.w = Array.from({ length: n }, () => fork(path.join(here, 'worker.mjs'), [], { stdio: 'inherit' }));
  }
  ask(i, msg, reply) {
    return new Promise((resolve) => {
      const on = (m) => { if (m.cmd === reply) { this.w[i].off('message', on); resolve(m); } };
      this.w[i].on('message', on);
      this.w[i].send(msg);
    });
  }
  all(msg, reply) { return Promise.all(this.w.map((_, i) => this.ask(i, msg, reply))); }
  send(i, msg) { this.w[i].send(msg); }
  stop() { for (const w of this.w) w.kill('SIGKILL'); }
}

const pct = (sorted, p) => (sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * p))] : NaN);

async function waitQuiet(workers, { deliveries = null, ms = PHASE_MS, quietMs = 1500 } = {}) {
  const end = Date.now() + ms;
  let last = -1, since = Date.now();
  for (;;) {
    const s = await workers.all({ cmd: 'stats' }, 'stats');
    const total = s.reduce((a, x) => a + x.bytes, 0);
    const got = s.reduce((a, x) => a + x.deliveries, 0);
    if (deliveries !== null && got >= deliveries) return { done: true, got };
    if (total !== last) { last = total; since = Date.now(); } else if (deliveries === null && Date.now() - since > quietMs) return { done: true, got };
    if (Date.now() > end) return { done: false, got };
    await pause(100);
  }
}

// One row: connect N clients to the urls, steady lines at RATE for SECONDS, then a burst.
async function run(label, urls, pids, { bare = false, tokens = null } = {}) {
  const base = pids.reduce((a, p) => a + rssKb(p), 0);
  const workers = new Workers(WORKERS);
  try {
    const t0 = Date.now();
    const share = Array.from({ length: WORKERS }, () => []);
    for (let i = 0; i < N; i++) share[i % WORKERS].push(tokens ? tokens[i] : null);
    const con = await Promise.all(share.map((toks, i) => workers.ask(i, { cmd: 'connect', urls, tokens: toks, bare }, 'connected')));
    const held = con.reduce((a, c) => a + c.ok, 0);
    await waitQuiet(workers); // the arrivals' presence news settles
    const rampS = (Date.now() - t0) / 1000;
    const rss = pids.reduce((a, p) => a + rssKb(p), 0);
    await workers.all({ cmd: 'take', minSeq: 0 }, 'taken');

    // steady: RATE lines a second, from senders spread over the room
    const lines = Math.max(1, Math.round(RATE * SECONDS));
    const tStart = Date.now();
    let seq = 0;
    for (let k = 0; k < lines; k++) {
      const at = tStart + (k * 1000) / RATE;
      const wait = at - Date.now();
      if (wait > 0) await pause(wait);
      const w = k % WORKERS;
      workers.send(w, { cmd: 'send', idx: (k * 7919) % Math.max(1, con[w].ok), seq: seq++, bare });
    }
    const steady = await waitQuiet(workers, { deliveries: lines * held, ms: 60000 });
    const steadyS = (Date.now() - tStart) / 1000;
    const lat = (await workers.all({ cmd: 'take', minSeq: seq }, 'taken')).flatMap((x) => x.lat).sort((a, b) => a - b);

    // burst: BURST lines at once; deliveries a second until the last one arrives
    const tb = Date.now();
    for (let k = 0; k < BURST; k++) {
      const w = k % WORKERS;
      workers.send(w, { cmd: 'send', idx: (k * 104729 + 13) % Math.max(1, con[w].ok), seq: seq++, bare });
    }
    const burst = await waitQuiet(workers, { deliveries: BURST * held, ms: 120000 });
    const burstS = (Date.now() - tb) / 1000;
    await workers.all({ cmd: 'take' }, 'taken');
    const row = {
      label, held, rampS, lines,
      steadyPerS: steady.got / steadyS, steadyLost: lines * held - lat.length,
      p50: pct(lat, 0.5), p95: pct(lat, 0.95), p99: pct(lat, 0.99),
      burstPerS: burst.got / burstS, burstLost: BURST * held - burst.got,
      rssPer1000: held ? ((rss - base) / 1024) / held * 1000 : NaN, rssMb: rss / 1024,
    };
    await workers.all({ cmd: 'close' }, 'closed');
    return row;
  } finally {
    workers.stop();
  }
}

async function tokensFrom(port, n) {
  const r = await fetch(`http://127.0.0.1:${port}/_test/accounts?n=${n}&prefix=load`, { method: 'POST' });
  if (!r.ok) throw new Error('could not make accounts: ' + r.status);
  return (await r.json()).tokens;
}

const rows = [];
const kids = [];
let redis = null;
const timer = setTimeout(() => { console.error('park bench: over its time bound'); process.exit(1); }, 25 * 60000);
try {
  console.log(`park bench: ${N} clients, ${RATE} lines/s room-wide for ${SECONDS} s, burst of ${BURST} lines, ${WORKERS} load processes`);
  const bare = await startServer(path.join(here, 'bare.mjs'), []); kids.push(bare);
  rows.push(await run('bare ws broadcast', [`ws://127.0.0.1:${bare.port}/`], [bare.pid], { bare: true }));
  bare.kill('SIGKILL');

  const one = await startServer(PARK, ['--port', '0', '--memory', '--quiet', ...HOOKS]); kids.push(one);
  rows.push(await run('park, 1 process', [`ws://127.0.0.1:${one.port}/`], [one.pid], { tokens: await tokensFrom(one.port, N) }));
  one.kill('SIGKILL');

  redis = await startRedis();
  const a = await startServer(PARK, ['--port', '0', '--memory', '--quiet', '--redis', redis.url, ...HOOKS]); kids.push(a);
  const b = await startServer(PARK, ['--port', '0', '--memory', '--quiet', '--redis', redis.url, ...HOOKS]); kids.push(b);
  const toks = await tokensFrom(a.port, N);
  await pause(1000); // the accounts reach b over Redis
  rows.push(await run('park, 2 processes + Redis', [`ws://127.0.0.1:${a.port}/`, `ws://127.0.0.1:${b.port}/`], [a.pid, b.pid], { tokens: toks }));
} finally {
  for (const k of kids) k.kill('SIGKILL');
  if (redis) await redis.stop();
  clearTimeout(timer);
}

const f = (v, d = 0) => (Number.isFinite(v) ? v.toFixed(d) : '-');
const bareRow = rows[0];
console.log('\n| server | held | ramp s | deliveries/s (steady) | lost | p50 ms | p95 ms | p99 ms | deliveries/s (burst) | × bare | RSS MB/1000 conns |');
console.log('|---|---|---|---|---|---|---|---|---|---|---|');
for (const r of rows) {
  console.log(`| ${r.label} | ${r.held} | ${f(r.rampS, 1)} | ${f(r.steadyPerS)} | ${r.steadyLost + r.burstLost} | ${f(r.p50, 1)} | ${f(r.p95, 1)} | ${f(r.p99, 1)} | ${f(r.burstPerS)} | ${f(r.burstPerS / bareRow.burstPerS, 2)} | ${f(r.rssPer1000, 1)} |`);
}
console.log(`\naims: ${N} clients held, p95 <= 200 ms at ${RATE} lines/s, burst throughput >= 0.8x bare`);
process.exit(0);
