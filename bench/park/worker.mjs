// One load-generator process: holds its share of the clients (desks that log in with a token, slow
// readers that are desks pausing their reading now and then, guests that never log in), sends the
// lines and whispers it is told to, and times every line from its sending to its arrival here and
// every whisper to its `dwhisperOk`. Closed clients come back as the desk page does.
import WebSocket from '../../server/node_modules/ws/wrapper.mjs';

const now = () => performance.timeOrigin + performance.now();
const CONNECT_WAIT_MS = 120000; // one client's first welcome
const SLOW_PAUSE_MS = 1000;

let clients = [];
let desks = [];          // regular desks: they speak, whisper and are whispered to
let urls = [];
let bare = false;
let reconnect = false;   // only while the bench wants clients to come back by themselves
let minSeq = 0;          // lines of an earlier phase that arrive late are not counted in this one
// `fast` and `lastAt` leave out the slow readers, whose own pauses would decide a rate
const st = { bytes: 0, frames: 0, deliveries: 0, fast: 0, notices: 0, closes: 0, mail: 0, lastAt: 0 };
class Samples {
  constructor() { this.a = new Float64Array(1 << 16); this.n = 0; }
  add(v) { if (this.n === this.a.length) { const b = new Float64Array(this.a.length * 2); b.set(this.a); this.a = b; } this.a[this.n++] = v; }
  take() { const out = Array.from(this.a.subarray(0, this.n)); this.n = 0; return out; }
}
const lat = new Samples();     // room lines at regular desks and guests
const slowLat = new Samples(); // room lines at slow readers (their own pauses are in it)
const ackLat = new Samples();  // whisper → dwhisperOk

const WELCOME = '{"t":"welcome"';
const WELCOME_ME = /^\{"t":"welcome","me":\{"id":"([^"]+)"/;
const CHAT = '{"t":"chat"';
const ACK = '{"t":"dwhisperOk"';
const NOTICE = '{"t":"notice"';
const LINE = /^b\|(\d+)\|([\d.]+)$/;

// The welcome's `me`, read from the head when it comes first (both servers put it there),
// else from the whole frame.
function welcomeOf(data, head) {
  const m = WELCOME_ME.exec(head);
  if (m) return { me: m[1] };
  if (head.startsWith('{"t":"welcome","players"')) return { me: null };
  try { const o = JSON.parse(data.toString('utf8')); return { me: o.me ? o.me.id : null }; } catch { return { me: null }; }
}

function onFrame(c, data) {
  st.bytes += data.length; st.frames++;
  const head = data.toString('latin1', 0, 96);
  if (head.startsWith(CHAT)) {
    let o;
    try { o = JSON.parse(data.toString('utf8')); } catch { return; }
    const m = LINE.exec(o.msg && o.msg.text);
    if (m && Number(m[1]) >= minSeq) {
      st.deliveries++;
      const t = now();
      if (c.kind === 'slow') slowLat.add(t - Number(m[2]));
      else { st.fast++; st.lastAt = t; lat.add(t - Number(m[2])); }
    }
  } else if (head.startsWith(WELCOME)) {
    const w = welcomeOf(data, head);
    if (c.kind === 'guest' || w.me) {
      if (w.me) c.id = w.me;
      c.back = true;
      if (c.onWelcome) { c.onWelcome(true); c.onWelcome = null; }
    }
  } else if (head.startsWith(ACK)) {
    const at = c.wq.shift();
    if (at !== undefined) ackLat.add(now() - at);
    if (head.includes('"delivered":false')) st.mail++;
  } else if (head.startsWith(NOTICE)) st.notices++;
}

function open(c) {
  const ws = new WebSocket(c.url, { perMessageDeflate: false });
  c.ws = ws; c.wq = [];
  ws.on('open', () => {
    c.attempt = 0; // as the page does
    if (c.kind !== 'guest') ws.send(JSON.stringify({ t: 'login', token: c.token, desk: true }));
  });
  ws.on('message', (data) => onFrame(c, data));
  ws.on('error', () => {});
  ws.on('close', () => {
    if (c.ws !== ws) return;
    if (c.onWelcome) { c.onWelcome(false); c.onWelcome = null; }
    if (!reconnect || c.gone) return;
    st.closes++;
    c.attempt++;
    const wait = Math.min(8000, 700 * c.attempt) * (1 + Math.random() * 0.3);
    c.timer = setTimeout(() => { if (!c.gone) open(c); }, wait);
  });
}

function first(c) {
  return new Promise((resolve) => {
    const t = setTimeout(() => { c.onWelcome = null; resolve(false); }, CONNECT_WAIT_MS);
    c.onWelcome = (ok) => { clearTimeout(t); resolve(ok); };
    open(c);
  });
}

// A slow reader stops reading for a second every 3 to 6 s.
function slowly(c) {
  const next = () => {
    c.slowTimer = setTimeout(() => {
      if (c.gone) return;
      const ws = c.ws;
      try { ws.pause(); } catch { /* closing */ }
      c.slowTimer = setTimeout(() => { if (c.gone) return; try { ws.resume(); } catch { /* closing */ } next(); }, SLOW_PAUSE_MS);
    }, 3000 + Math.random() * 3000);
  };
  next();
}

const handlers = {
  async connect(m) {
    urls = m.urls; bare = m.bare;
    const made = [
      ...m.desks.map((token) => ({ kind: 'desk', token })),
      ...m.slow.map((token) => ({ kind: 'slow', token })),
      ...Array.from({ length: m.guests }, () => ({ kind: 'guest', token: null })),
    ];
    made.forEach((c, i) => { c.url = urls[i % urls.length]; c.attempt = 0; c.back = false; });
    const ok = { desk: 0, slow: 0, guest: 0 };
    const batch = 100;
    for (let i = 0; i < made.length; i += batch) {
      const got = await Promise.all(made.slice(i, i + batch).map(first));
      got.forEach((g, j) => { if (g) ok[made[i + j].kind]++; });
    }
    clients = made;
    desks = made.filter((c) => c.kind === 'desk' && c.back);
    for (const c of made) if (c.kind === 'slow') slowly(c);
    reconnect = true;
    return { ok, ids: desks.map((c) => c.id) };
  },
  stats() {
    let open = 0, back = 0, desksBack = 0;
    for (const c of clients) {
      if (c.ws && c.ws.readyState === WebSocket.OPEN) open++;
      if (c.back) { back++; if (c.kind !== 'guest') desksBack++; }
    }
    return { ...st, open, back, desksBack, desks: clients.filter((c) => c.kind !== 'guest').length };
  },
  send(m) {
    const c = desks[m.idx % desks.length];
    if (c && c.ws.readyState === WebSocket.OPEN) c.ws.send(JSON.stringify({ t: 'chat', text: `b|${m.seq}|${now()}` }));
  },
  whisper(m) {
    const c = desks[m.idx % desks.length];
    if (!c || c.ws.readyState !== WebSocket.OPEN || c.id === m.to) return;
    c.wq.push(now());
    c.ws.send(JSON.stringify({ t: 'whisper', to: m.to, text: 'w' }));
  },
  take(m) {
    if (typeof m.minSeq === 'number') minSeq = m.minSeq;
    const out = { lat: lat.take(), slowLat: slowLat.take(), ack: ackLat.take(), deliveries: st.deliveries };
    st.deliveries = 0; st.fast = 0;
    return out;
  },
  // from now on every client counts as back only after its next welcome
  rewatch() { for (const c of clients) c.back = false; return {}; },
  cpu() { const u = process.cpuUsage(); return { s: (u.user + u.system) / 1e6 }; },
  close() {
    reconnect = false;
    for (const c of clients) { c.gone = true; clearTimeout(c.timer); clearTimeout(c.slowTimer); c.ws?.terminate(); }
    clients = []; desks = [];
    return {};
  },
};

process.on('message', async (m) => {
  const h = handlers[m.cmd];
  const r = h ? await h(m) : { error: 'unknown ' + m.cmd };
  if (m.id !== undefined) process.send({ id: m.id, ...r });
});
// the bench went away: nothing is left running
process.on('disconnect', () => process.exit(0));
