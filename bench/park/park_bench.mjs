// What a group feels: N desks logged in to one room (a few of them slow readers) and some guests,
// lines said at a room-wide rate and whispers between desks, then bursts of lines, then a restart
// the desks must come back from. Each park row (per store, one process or two over Redis) follows
// a bare `ws` server doing the same visible work under the same load, so ratios compare like with
// like. Loopback only; every phase is bounded in time; figures are printed, nothing is asserted.
//   PARK_BENCH_CLIENTS desks (2000), PARK_BENCH_RATE lines/s (5), PARK_BENCH_SECONDS (15),
//   PARK_BENCH_BURST lines sent at once (100), PARK_BENCH_WORKERS load processes (3),
//   PARK_BENCH_WHISPERS whispers/s (10), PARK_BENCH_SLOW slow readers (1 % of the desks),
//   PARK_BENCH_GUESTS (2 % of the desks), PARK_BENCH_ROWS (memory,sqlite,postgres,redis-sqlite,redis-memory),
//   PARK_BENCH_RESTART_BOUND s (120), PARK_BENCH_BOUND_MIN the whole run (40),
//   PARK_BENCH_VIEW people a bare welcome lists (120, the view of the floor the park README gives
//   a connection; 0: everyone)
import { fork, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startPostgres, startRedis } from '../../tests/server/services.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const PARK = path.join(here, '../../server/park.js');
const BARE = path.join(here, 'bare.mjs');
const env = (k, d) => (process.env[k] !== undefined && process.env[k] !== '' ? Number(process.env[k]) : d);
const N = env('PARK_BENCH_CLIENTS', 2000);
const RATE = env('PARK_BENCH_RATE', 5);
const SECONDS = env('PARK_BENCH_SECONDS', 15);
const BURST = env('PARK_BENCH_BURST', 100);
const BURSTS = 3;
const WORKERS = env('PARK_BENCH_WORKERS', 3);
const WHISPERS = env('PARK_BENCH_WHISPERS', 10);
const SLOW = env('PARK_BENCH_SLOW', Math.max(2, Math.round(N / 100)));
const GUESTS = env('PARK_BENCH_GUESTS', Math.max(5, Math.round(N / 50)));
const RESTART_BOUND_S = env('PARK_BENCH_RESTART_BOUND', 120);
const BOUND_MIN = env('PARK_BENCH_BOUND_MIN', 40);
const VIEW = env('PARK_BENCH_VIEW', 120);
const ALL_ROWS = ['memory', 'sqlite', 'postgres', 'redis-sqlite', 'redis-memory'];
const ROWS = (process.env.PARK_BENCH_ROWS || ALL_ROWS.join(',')).split(',').map((s) => s.trim()).filter(Boolean);

// What the group should feel on this 2-core box.
const AIM_DESKS = 5000;
const AIM_RATE = 5;          // lines a second, room-wide
const AIM_P95_MS = 200;      // room fan-out p95, SQLite, one process
const AIM_VS_BARE = 0.8;     // delivered lines a second (burst) against the bare server's
const AIM_ACK_P95_MS = 100;  // whisper acknowledgement p95 under the room load
const AIM_BACK_S = 60;       // every desk back after a restart

const RPC_MS = 300000;       // no single request to a load process waits longer
const CLK_TCK = 100;
const pause = (ms) => new Promise((r) => setTimeout(r, ms));
const pct = (sorted, p) => (sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * p))] : NaN);
const sum = (a, f) => a.reduce((s, x) => s + f(x), 0);

function rssKb(pid) {
  try { return Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]); } catch { return 0; }
}
// user+sys seconds of a process (own = true) or of its reaped children (own = false)
function cpuOf(pid, own = true) {
  try {
    const s = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    const f = s.slice(s.lastIndexOf(')') + 2).split(' ');
    return (own ? Number(f[11]) + Number(f[12]) : Number(f[13]) + Number(f[14])) / CLK_TCK;
  } catch { return 0; }
}

function startServer(cmd, args) {
  const child = spawn(process.execPath, [cmd, ...args], { stdio: ['ignore', 'pipe', 'inherit'] });
  child.args = args;
  return new Promise((resolve, reject) => {
    let out = '';
    const t = setTimeout(() => { child.kill('SIGKILL'); reject(new Error('server did not start')); }, 60000);
    child.stdout.on('data', (d) => {
      if (child.port) return;
      out += d;
      const m = /port (\d+)\)/.exec(out);
      if (m) { child.port = Number(m[1]); clearTimeout(t); resolve(child); }
    });
    child.once('exit', (code) => { child.exited = true; clearTimeout(t); reject(new Error('server exited ' + code)); });
  });
}

// SIGTERM, then SIGKILL if it is still there after `ms`.
function stopServer(child, ms = 20000) {
  if (child.exited) return Promise.resolve();
  return new Promise((resolve) => {
    const t = setTimeout(() => { try { child.kill('SIGKILL'); } catch { /* gone */ } }, ms);
    child.once('exit', () => { clearTimeout(t); resolve(); });
    child.kill('SIGTERM');
  });
}

class Workers {
  constructor(n) {
    this.w = Array.from({ length: n }, () => fork(path.join(here, 'worker.mjs'), [], { stdio: 'inherit' }));
    this.next = 0;
  }
  ask(i, msg) {
    const id = this.next++;
    return new Promise((resolve, reject) => {
      const t = setTimeout(() => { this.w[i].off('message', on); reject(new Error(`load process gave no answer to ${msg.cmd}`)); }, RPC_MS);
      const on = (m) => { if (m.id === id) { clearTimeout(t); this.w[i].off('message', on); resolve(m); } };
      this.w[i].on('message', on);
      this.w[i].send({ ...msg, id });
    });
  }
  all(msg) { return Promise.all(this.w.map((_, i) => this.ask(i, msg))); }
  send(i, msg) { this.w[i].send(msg); }
  async cpu() { return sum(await this.all({ cmd: 'cpu' }), (x) => x.s) + cpuOf(process.pid); }
  stop() { for (const w of this.w) w.kill('SIGKILL'); }
}

// Until `until(stats)` holds or nothing arrived for `quietMs` (when given), within `ms`.
async function waitFor(workers, { until = () => false, quietMs = 0, ms }) {
  const end = Date.now() + ms;
  let last = -1, since = Date.now();
  for (;;) {
    const s = await workers.all({ cmd: 'stats' });
    const t = { bytes: sum(s, (x) => x.bytes), deliveries: sum(s, (x) => x.deliveries), fast: sum(s, (x) => x.fast), desksBack: sum(s, (x) => x.desksBack), desks: sum(s, (x) => x.desks), lastAt: Math.max(...s.map((x) => x.lastAt)) };
    if (until(t)) return { done: true, ...t };
    if (t.bytes !== last) { last = t.bytes; since = Date.now(); } else if (quietMs && Date.now() - since > quietMs) return { done: true, ...t };
    if (Date.now() > end) return { done: false, ...t };
    await pause(100);
  }
}

// Server CPU over a phase: the live processes' own times.
const serverCpu = (servers) => sum(servers, (c) => cpuOf(c.pid));

// One server under the whole load: ramp, room, burst, restart. `servers` is what `start()` gave.
async function measure({ label, servers, tokens, restartable, bare }) {
  const row = { label, bare, cpu: {} };
  const pids = () => servers.map((c) => c.pid);
  const base = sum(pids(), rssKb);
  const workers = new Workers(WORKERS);
  const phase = async (name, fn) => {
    const g0 = await workers.cpu(), s0 = serverCpu(servers), t0 = Date.now();
    const extra = await fn();
    row.cpu[name] = { wall: (Date.now() - t0) / 1000, gen: (await workers.cpu()) - g0, srv: serverCpu(servers) - s0 + (extra?.srvExtra || 0) };
  };
  try {
    // ramp: every desk, slow reader and guest has its welcome; then the presence news settles
    const share = Array.from({ length: WORKERS }, () => ({ desks: [], slow: [], guests: 0 }));
    tokens.forEach((tk, i) => (i < SLOW ? share[i % WORKERS].slow : share[i % WORKERS].desks).push(tk));
    for (let i = 0; i < GUESTS; i++) share[i % WORKERS].guests++;
    const urls = servers.map((c) => `ws://127.0.0.1:${c.port}/`);
    let con;
    await phase('ramp', async () => {
      const t0 = Date.now();
      con = await Promise.all(share.map((s, i) => workers.ask(i, { cmd: 'connect', urls, bare, ...s })));
      row.rampS = (Date.now() - t0) / 1000;
      const r = await waitFor(workers, { quietMs: 1500, ms: 60000 });
      row.rampMb = r.bytes / 1e6;
    });
    row.desks = sum(con, (c) => c.ok.desk + c.ok.slow);
    row.guests = sum(con, (c) => c.ok.guest);
    const receivers = row.desks + row.guests;
    row.rssPer1000 = receivers ? ((sum(pids(), rssKb) - base) / 1024) / receivers * 1000 : NaN;
    const ids = con.map((c) => c.ids);
    const before = await workers.all({ cmd: 'stats' });

    // room: RATE lines a second from desks spread over many accounts, WHISPERS whispers a second
    // between desks of different load processes, each acknowledgement timed
    let seq = 1;
    await workers.all({ cmd: 'take', minSeq: seq });
    const lines = Math.max(1, Math.round(RATE * SECONDS));
    const whispers = Math.round(WHISPERS * SECONDS);
    await phase('room', async () => {
      const tStart = Date.now();
      let k = 0, j = 0;
      while (k < lines || j < whispers) {
        const atLine = k < lines ? tStart + (k * 1000) / RATE : Infinity;
        const atWhisper = j < whispers ? tStart + (j * 1000) / WHISPERS : Infinity;
        const wait = Math.min(atLine, atWhisper) - Date.now();
        if (wait > 0) await pause(wait);
        if (atLine <= atWhisper) {
          const w = k % WORKERS;
          workers.send(w, { cmd: 'send', idx: (k * 7919 + 1) % Math.max(1, ids[w].length), seq: seq++ });
          k++;
        } else {
          const w = j % WORKERS, to = ids[(w + 1) % WORKERS];
          if (to.length) workers.send(w, { cmd: 'whisper', idx: (j * 6007 + 5) % Math.max(1, ids[w].length), to: to[(j * 104729 + 11) % to.length] });
          j++;
        }
      }
      const r = await waitFor(workers, { until: (t) => t.deliveries >= lines * receivers, ms: 30000 });
      // counted at the receivers (not the slow readers), from the first line sent to the last one's arrival
      row.roomPerS = r.fast / ((r.lastAt - tStart) / 1000);
    });
    await pause(1500); // the last acknowledgements
    const got = await workers.all({ cmd: 'take', minSeq: seq });
    const lat = got.flatMap((x) => x.lat).sort((a, b) => a - b);
    const ack = got.flatMap((x) => x.ack).sort((a, b) => a - b);
    const roomGot = sum(got, (x) => x.deliveries);
    let burstGot = 0;
    Object.assign(row, { lines, p50: pct(lat, 0.5), p95: pct(lat, 0.95), p99: pct(lat, 0.99), ackP95: pct(ack, 0.95), acks: ack.length, whispers });

    // bursts: BURST lines at once from as many accounts; deliveries a second until the last one
    // arrives, the median of BURSTS (one burst is short enough for a pause to decide it)
    const rates = [];
    await phase('burst', async () => {
      for (let b = 0; b < BURSTS; b++) {
        const tb = Date.now();
        for (let k = 0; k < BURST; k++) {
          const w = k % WORKERS;
          workers.send(w, { cmd: 'send', idx: ((b * BURST + k) * 104729 + 13) % Math.max(1, ids[w].length), seq: seq++ });
        }
        const r = await waitFor(workers, { until: (t) => t.deliveries >= BURST * receivers, ms: 60000 });
        rates.push(r.fast / ((r.lastAt - tb) / 1000));
        burstGot += sum(await workers.all({ cmd: 'take', minSeq: seq }), (x) => x.deliveries);
        if (b < BURSTS - 1) await pause(1000);
      }
    });
    row.burstPerS = rates.sort((a, b) => a - b)[Math.floor(rates.length / 2)];
    row.lost = lines * receivers - roomGot + BURSTS * BURST * receivers - burstGot;
    const after = await workers.all({ cmd: 'stats' });
    row.notices = sum(after, (x) => x.notices) - sum(before, (x) => x.notices);
    row.drops = sum(after, (x) => x.closes) - sum(before, (x) => x.closes);
    row.mail = sum(after, (x) => x.mail);

    // restart: SIGTERM, the same command again on the same port, and every desk reconnecting as
    // the desk page does until each has its welcome with `me`
    if (restartable) {
      await phase('restart', async () => {
        await workers.all({ cmd: 'rewatch' });
        const reaped0 = cpuOf(process.pid, false);
        const t0 = Date.now();
        await Promise.all(servers.map((c) => stopServer(c)));
        // the old processes' whole lifetimes: reaped, their times are counted as this process's children's
        const lifetime = cpuOf(process.pid, false) - reaped0;
        const cmd = bare ? BARE : PARK;
        for (let i = 0; i < servers.length; i++) {
          const args = servers[i].args.map((a, j) => (servers[i].args[j - 1] === '--port' ? String(servers[i].port) : a));
          servers[i] = track(await startServer(cmd, args));
        }
        const r = await waitFor(workers, { until: (t) => t.desksBack >= t.desks, ms: RESTART_BOUND_S * 1000 });
        row.backS = r.done ? (Date.now() - t0) / 1000 : NaN;
        row.backOf = `${r.desksBack}/${r.desks}`;
        return { srvExtra: lifetime };
      });
    }
    await workers.all({ cmd: 'close' });
    return row;
  } finally {
    workers.stop();
  }
}

async function tokensFrom(port, n, prefix) {
  const r = await fetch(`http://127.0.0.1:${port}/_test/accounts?n=${n}&prefix=${prefix}`, { method: 'POST' });
  if (!r.ok) throw new Error('could not make accounts: ' + r.status);
  return (await r.json()).tokens;
}

// every client comes from 127.0.0.1 here: the door must let all of them in, guests and the
// not-yet-logged-in of a reconnect storm included (guests get half of it)
const PARK_COMMON = ['--quiet', '--test-hooks', '--max-per-address', String(4 * (N + GUESTS) + 1000)];
const rows = [];
const tmp = [];
let redis = null, pg = null;
const live = new Set();
const track = (c) => { live.add(c); c.once('exit', () => live.delete(c)); return c; };

// One store configuration: the bare server, then the park, under the same load.
async function pair(name) {
  const two = name.startsWith('redis-');
  const store = two ? name.slice(6) : name;
  const label = `${store === 'memory' ? 'memory' : store === 'sqlite' ? 'SQLite' : 'PostgreSQL'}, ${two ? '2 processes + Redis' : '1 process'}`;
  const restartable = store !== 'memory';
  const bareServer = track(await startServer(BARE, ['--port', '0', '--view', String(VIEW)]));
  try {
    const bareTokens = Array.from({ length: N }, (_, i) => `load${i}`);
    rows.push({ name, ...(await measure({ label, servers: [bareServer], tokens: bareTokens, restartable, bare: true })) });
  } finally {
    for (const c of [...live]) await stopServer(c, 2000);
  }
  let args;
  if (store === 'memory') args = ['--memory'];
  else if (store === 'sqlite') { const d = fs.mkdtempSync(path.join(os.tmpdir(), 'nv-bench-')); tmp.push(d); args = ['--data', d]; } else {
    pg ||= await startPostgres();
    args = ['--db', await pg.database(`park_bench_${rows.length}`)];
  }
  if (two) { redis ||= await startRedis(); args.push('--redis', redis.url); }
  const servers = [];
  try {
    for (let i = 0; i < (two ? 2 : 1); i++) servers.push(track(await startServer(PARK, ['--port', '0', ...args, ...PARK_COMMON])));
    const tokens = await tokensFrom(servers[0].port, N, `d${rows.length}x`);
    if (two) await pause(1000); // the tokens reach the other process over Redis
    rows.push({ name, ...(await measure({ label, servers, tokens, restartable, bare: false })) });
  } finally {
    for (const c of [...live]) await stopServer(c, 5000);
  }
}

const f = (v, d = 0) => (Number.isFinite(v) ? v.toFixed(d) : '-');
const timer = setTimeout(() => { console.error('park bench: over its time bound'); for (const c of live) c.kill('SIGKILL'); process.exit(1); }, BOUND_MIN * 60000);
console.log(`park bench: ${N} desks (${SLOW} of them slow readers, pausing 1 s every 3-6 s) and ${GUESTS} guests, `
  + `${RATE} lines/s room-wide and ${WHISPERS} whispers/s for ${SECONDS} s, then ${BURSTS} bursts of ${BURST} lines, then a restart; `
  + `${WORKERS} load processes; the bare server's view: ${VIEW || 'everyone'}; rows: ${ROWS.join(', ')}; `
  + `load average ${os.loadavg()[0].toFixed(2)} on ${os.cpus().length} cores`);
try {
  for (const name of ROWS) {
    if (!ALL_ROWS.includes(name)) { console.log(`unknown row ${name} (one of ${ALL_ROWS.join(', ')})`); continue; }
    try { await pair(name); } catch (e) { console.log(`${name}: failed: ${e.message}`); rows.push({ name, failed: e.message }); }
  }
} finally {
  for (const c of live) c.kill('SIGKILL');
  if (redis) await redis.stop();
  if (pg) await pg.stop();
  for (const d of tmp) fs.rmSync(d, { recursive: true, force: true });
  clearTimeout(timer);
}

// other work on the machine shows in every figure
console.log(`\nload average at the end: ${os.loadavg().map((x) => x.toFixed(2)).join(' ')} (1, 5, 15 min) on ${os.cpus().length} cores`);
// the bare row measured right before each park row is its yardstick
const done = rows.filter((r) => !r.failed);
const bareOf = (r) => (r.bare ? null : done[done.indexOf(r) - 1]);
console.log('\n| row | server | desks held | guests | ramp s | room deliveries/s | lost | room p50 ms | p95 ms | p99 ms | whisper ack p95 ms | burst deliveries/s (median) | × bare | back after restart s | RSS MB/1000 conns | limit notices / drops |');
console.log('|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|');
for (const r of done) {
  const vs = r.bare ? '' : f(r.burstPerS / bareOf(r).burstPerS, 2);
  const back = r.backOf === undefined ? 'n/a (kept nothing)' : Number.isFinite(r.backS) ? f(r.backS, 1) : `not within ${RESTART_BOUND_S} (${r.backOf})`;
  console.log(`| ${r.label} | ${r.bare ? 'bare ws, 1 process' : 'park'} | ${r.desks} | ${r.guests} | ${f(r.rampS, 1)} | ${f(r.roomPerS)} | ${r.lost} | ${f(r.p50, 1)} | ${f(r.p95, 1)} | ${f(r.p99, 1)} | `
    + `${f(r.ackP95, 1)} (${r.acks}/${r.whispers}) | ${f(r.burstPerS)} | ${vs} | ${back} | ${r.rssPer1000 > 0 ? f(r.rssPer1000, 1) : 'n/a'} | ${r.notices} / ${r.drops} |`);
}
console.log('\nCPU seconds (user+sys) per phase: wall / load generator (its processes) / server (its processes)\n');
console.log('| row | server | ramp | room | burst | restart | MB received in the ramp |');
console.log('|---|---|---|---|---|---|---|');
const cpuCell = (c) => (c ? `${f(c.wall, 1)} / ${f(c.gen, 1)} / ${f(c.srv, 1)}` : '-');
for (const r of done) console.log(`| ${r.label} | ${r.bare ? 'bare ws, 1 process' : 'park'} | ${cpuCell(r.cpu.ramp)} | ${cpuCell(r.cpu.room)} | ${cpuCell(r.cpu.burst)} | ${cpuCell(r.cpu.restart)} | ${f(r.rampMb, 1)} |`);
for (const r of rows.filter((x) => x.failed)) console.log(`${r.name}: failed: ${r.failed}`);

// aims, each from its constant
const word = (ok) => (ok ? 'met' : 'missed');
const park = (name) => done.find((r) => r.name === name && !r.bare);
const small = N < AIM_DESKS || RATE < AIM_RATE ? ` (this run: ${N} desks at ${RATE} lines/s, below the aim's load)` : '';
console.log('\naims:');
const sq = park('sqlite');
if (sq) {
  console.log(`- ${AIM_DESKS} desks held with room p95 <= ${AIM_P95_MS} ms at ${AIM_RATE} lines/s, SQLite, 1 process: `
    + `${sq.desks} held, p95 ${f(sq.p95, 1)} ms: ${word(sq.desks >= AIM_DESKS && RATE >= AIM_RATE && sq.p95 <= AIM_P95_MS)}${small}`);
  console.log(`- whisper ack p95 <= ${AIM_ACK_P95_MS} ms under that load: ${f(sq.ackP95, 1)} ms: ${word(sq.ackP95 <= AIM_ACK_P95_MS && N >= AIM_DESKS && RATE >= AIM_RATE)}${small}`);
  console.log(`- ${AIM_DESKS} desks back within ${AIM_BACK_S} s of a restart: ${Number.isFinite(sq.backS) ? f(sq.backS, 1) + ' s' : 'not back'}: `
    + `${word(sq.backS <= AIM_BACK_S && sq.desks >= AIM_DESKS)}${N < AIM_DESKS ? ` (this run: ${N} desks)` : ''}`);
} else console.log('- the SQLite one-process row did not run: its aims are missed');
for (const r of done.filter((x) => !x.bare)) {
  const vs = r.burstPerS / bareOf(r).burstPerS;
  console.log(`- delivered rate >= ${AIM_VS_BARE}x the bare server's, ${r.label}: ${f(vs, 2)}x: ${word(vs >= AIM_VS_BARE)}`);
}
for (const store of ['sqlite', 'memory']) {
  const one = park(store), two = park(`redis-${store}`);
  if (!one || !two) continue;
  console.log(`- 2 processes over Redis no slower than 1 at equal load, ${store}: p95 ${f(two.p95, 1)} vs ${f(one.p95, 1)} ms, `
    + `burst ${f(two.burstPerS)} vs ${f(one.burstPerS)} deliveries/s: ${word(two.p95 <= one.p95 && two.burstPerS >= one.burstPerS)}`);
}
process.exit(0);
