// What one flooding member costs everyone else: room lines timed from sending to their arrival at
// every listener, first in a quiet room, then while one account on ten sockets sends looks and
// reports as fast as the frame limit lets its sockets send. Per store (SQLite on disk, PostgreSQL), loopback only,
// every phase bounded in time. Figures are printed, nothing is asserted.
//   PARK_FLOOD_LISTENERS (30), PARK_FLOOD_SECONDS (8), PARK_FLOOD_RATE lines/s (8)
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import WebSocket from '../../server/node_modules/ws/wrapper.mjs';
import { startPostgres } from '../../tests/server/services.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const PARK = path.join(here, '../../server/park.js');
const LISTENERS = Number(process.env.PARK_FLOOD_LISTENERS || 30);
const SECONDS = Number(process.env.PARK_FLOOD_SECONDS || 8);
// lines a second, each speaker saying one a second (the room's own limit per person)
const SPEAKERS = Number(process.env.PARK_FLOOD_RATE || 8);
const FLOOD_SOCKETS = 10;
const pause = (ms) => new Promise((r) => setTimeout(r, ms));
const pct = (a, p) => (a.length ? a[Math.min(a.length - 1, Math.floor(a.length * p))] : NaN);

function startPark(args) {
  const child = spawn(process.execPath, [PARK, '--port', '0', '--quiet', '--test-hooks', '--max-per-address', '1000', ...args], { stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    let out = '';
    const t = setTimeout(() => reject(new Error('park did not start')), 60000);
    child.stdout.on('data', (d) => {
      out += d;
      const m = /port (\d+)\)/.exec(out);
      if (m && !child.port) { child.port = Number(m[1]); clearTimeout(t); resolve(child); }
    });
    child.once('exit', (code) => { clearTimeout(t); reject(new Error('park exited ' + code)); });
  });
}

function connect(port, token, onMsg) {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(`ws://127.0.0.1:${port}/`);
    const t = setTimeout(() => reject(new Error('no welcome')), 20000);
    ws.on('open', () => ws.send(JSON.stringify({ t: 'login', token, desk: false })));
    ws.on('message', (d) => {
      const o = JSON.parse(String(d));
      if (o.t === 'welcome' && o.me) { clearTimeout(t); resolve(ws); }
      onMsg?.(o);
    });
    ws.on('error', reject);
  });
}

// Lines said for `ms`, each timed to its arrival at every listener.
async function speak(phase, speakers, arrivals, ms) {
  const sentAt = new Map();
  const end = Date.now() + ms;
  let k = 0;
  while (Date.now() < end) {
    const id = `${phase}-${k}`;
    sentAt.set(id, performance.now());
    speakers[k % speakers.length].send(JSON.stringify({ t: 'chat', text: id }));
    k++;
    await pause(1000 / speakers.length);
  }
  await pause(1500);
  const lat = [];
  for (const [id, at] of sentAt) for (const t of arrivals.get(id) || []) lat.push(t - at);
  return { lines: sentAt.size, lat: lat.sort((a, b) => a - b), expected: sentAt.size * LISTENERS };
}

async function row(label, args) {
  const park = await startPark(args);
  try {
    const r = await fetch(`http://127.0.0.1:${park.port}/_test/accounts?n=${LISTENERS + 1}&prefix=flood`, { method: 'POST' });
    const { tokens } = await r.json();
    const arrivals = new Map();
    const listeners = await Promise.all(tokens.slice(0, LISTENERS).map((tk) => connect(park.port, tk, (o) => {
      if (o.t !== 'chat') return;
      const list = arrivals.get(o.msg.text) || [];
      list.push(performance.now());
      arrivals.set(o.msg.text, list);
    })));
    const speakers = listeners.slice(0, SPEAKERS);
    const quiet = await speak('quiet', speakers, arrivals, SECONDS * 1000);

    let floodSent = 0, stop = false;
    const socks = await Promise.all(Array.from({ length: FLOOD_SOCKETS }, () => connect(park.port, tokens[LISTENERS])));
    // paced just under the park's frame limit (20 a second a socket), the most it takes from a
    // socket without closing it; every frame a write if no other limit held it
    const flood = (async () => {
      while (!stop) {
        for (const s of socks) {
          s.send(JSON.stringify(floodSent % 2 ? { t: 'report', to: 'nobody', reason: '其他' } : { t: 'setLook', note: `n${floodSent}` }));
          floodSent++;
        }
        await pause(55);
      }
    })();
    const loud = await speak('loud', speakers, arrivals, SECONDS * 1000);
    stop = true;
    await flood;
    for (const s of [...listeners, ...socks]) s.terminate();
    const f = (x) => x.toFixed(1).padStart(8);
    console.log(`${label.padEnd(10)} quiet room: p50 ${f(pct(quiet.lat, 0.5))} ms  p95 ${f(pct(quiet.lat, 0.95))} ms  (${quiet.lat.length}/${quiet.expected} arrived)`);
    console.log(`${''.padEnd(10)} one member flooding (${(floodSent / SECONDS).toFixed(0)} looks+reports/s offered on ${FLOOD_SOCKETS} sockets): p50 ${f(pct(loud.lat, 0.5))} ms  p95 ${f(pct(loud.lat, 0.95))} ms  (${loud.lat.length}/${loud.expected} arrived)`);
    console.log(`${''.padEnd(10)} p95 with the flood / without: ${(pct(loud.lat, 0.95) / pct(quiet.lat, 0.95)).toFixed(2)}×`);
  } finally {
    park.kill('SIGKILL');
  }
}

const timer = setTimeout(() => { console.error('flood bench: over its time bound'); process.exit(1); }, 6 * 60000);
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'nv-flood-'));
let pg = null;
try {
  console.log(`flood bench: ${LISTENERS} listeners, ${SPEAKERS} lines/s, ${SECONDS} s a phase`);
  await row('sqlite', ['--data', dir]);
  pg = await startPostgres();
  await row('postgres', ['--db', await pg.database('flood_bench')]);
} finally {
  clearTimeout(timer);
  if (pg) await pg.stop();
  fs.rmSync(dir, { recursive: true, force: true });
}
