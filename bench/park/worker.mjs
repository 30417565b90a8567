// One load-generator process: holds its share of the clients, sends the lines it is told to, and
// times every line from its sending to its arrival here.
import WebSocket from '../../server/node_modules/ws/wrapper.mjs';

const now = () => performance.timeOrigin + performance.now();
let clients = [];
let lat = new Float64Array(1 << 16);
let nLat = 0;
let minSeq = 0; // lines of an earlier phase that arrive late are not counted in this one
let bytes = 0;
let frames = 0;
const WELCOME = '{"t":"welcome"';
const CHAT = '{"t":"chat"';

function record(ms) {
  if (nLat === lat.length) { const b = new Float64Array(lat.length * 2); b.set(lat); lat = b; }
  lat[nLat++] = ms;
}

function open(url, token, bare) {
  return new Promise((resolve) => {
    const ws = new WebSocket(url, { perMessageDeflate: false });
    const c = { ws, ready: false };
    const done = (ok) => { if (!c.settled) { c.settled = true; resolve(ok ? c : null); } };
    ws.on('open', () => {
      if (bare) { c.ready = true; done(true); } else ws.send(JSON.stringify({ t: 'login', token, desk: true }));
    });
    ws.on('message', (data) => {
      bytes += data.length; frames++;
      const head = data.toString('latin1', 0, 14);
      if (head.startsWith(CHAT)) {
        const o = JSON.parse(data.toString('utf8'));
        const m = /^b\|(\d+)\|([\d.]+)$/.exec(o.msg.text);
        if (m && Number(m[1]) >= minSeq) record(now() - Number(m[2]));
      } else if (!c.ready && head === WELCOME) { c.ready = true; done(true); }
    });
    ws.on('error', () => done(false));
    ws.on('close', () => done(false));
    setTimeout(() => done(false), 60000);
  });
}

process.on('message', async (m) => {
  if (m.cmd === 'connect') {
    const batch = 100;
    let ok = 0;
    for (let i = 0; i < m.tokens.length; i += batch) {
      const got = await Promise.all(m.tokens.slice(i, i + batch).map((t, j) => open(m.urls[(i + j) % m.urls.length], t, m.bare)));
      for (const c of got) if (c) { clients.push(c); ok++; }
    }
    process.send({ cmd: 'connected', ok });
  } else if (m.cmd === 'send') {
    const c = clients[m.idx % clients.length];
    if (c) c.ws.send(m.bare ? `b|${m.seq}|${now()}` : JSON.stringify({ t: 'chat', text: `b|${m.seq}|${now()}` }));
  } else if (m.cmd === 'stats') {
    process.send({ cmd: 'stats', bytes, frames, deliveries: nLat });
  } else if (m.cmd === 'take') {
    // latencies since the last take, and a fresh count
    const out = Array.from(lat.subarray(0, nLat));
    nLat = 0;
    if (typeof m.minSeq === 'number') minSeq = m.minSeq;
    process.send({ cmd: 'taken', lat: out });
  } else if (m.cmd === 'close') {
    for (const c of clients) c.ws.terminate();
    clients = [];
    process.send({ cmd: 'closed' });
  }
});
