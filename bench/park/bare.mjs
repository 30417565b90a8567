// The yardstick: a bare `ws` server doing the park's visible work and nothing else (no store, no
// limits, no pings). A token logs in as the person it names and gets a welcome with `me`, everyone
// online and the last lines; the others get a `pjoin`; a silent connection gets a guest's welcome
// after 250 ms; a room line goes to every connection; a whisper goes to the peer's connections and
// is answered with `dwhisperOk`; SIGTERM closes everyone with 1012, as the park does. With
// `--view N` each connection holds a view of at most N people: the welcome lists that many, a
// `pjoin` goes only to views with room, a `pleave` only to views holding the person, refilled from
// the floor (0: everyone sees everyone).
//   node bench/park/bare.mjs [--port P] [--view N]
import crypto from 'node:crypto';
import { WebSocketServer } from '../../server/node_modules/ws/wrapper.mjs';

const arg = (k, d) => { const i = process.argv.indexOf(k); return i > 0 ? Number(process.argv[i + 1]) : d; };
const port = arg('--port', 0);
const VIEW = arg('--view', 0) || Infinity;
const wss = new WebSocketServer({ host: '127.0.0.1', port, maxPayload: 16 * 1024 });
const people = new Map(); // id → { rec, json, conns:Set }
const room = [];
let roomJson = null;

// the same record a park person has, so that welcomes weigh the same
function personOf(token) {
  const h = crypto.createHash('sha256').update(token).digest();
  const id = 'u' + h.subarray(0, 6).toString('hex');
  const name = token.slice(0, 24);
  const uid = String(100000 + (h.readUInt32BE(8) % 900000));
  return { id, name, uid, at: 'desk', act: '', note: '' };
}

const send = (ws, s) => { if (ws.readyState === ws.OPEN) ws.send(s); };
const toAll = (s, except = null) => { for (const c of wss.clients) if (c !== except) send(c, s); };

// the viewer first, then the floor in order, up to the view's size
function fillView(ws) {
  ws.view = new Set();
  if (ws.me) ws.view.add(ws.me.id);
  for (const id of people.keys()) { if (ws.view.size >= VIEW) break; ws.view.add(id); }
  return '[' + [...ws.view].map((id) => people.get(id).json).join(',') + ']';
}
const chatJson = () => (roomJson ??= JSON.stringify(room.slice(-100)));

function welcome(ws, me) {
  send(ws, '{"t":"welcome"' + (me ? ',"me":' + JSON.stringify({ ...me, coins: 20, friends: [] }) : '')
    + ',"players":' + fillView(ws) + ',"chat":' + chatJson() + '}');
}

function leave(ws) {
  const me = ws.me;
  if (!me) return;
  ws.me = null;
  const p = people.get(me.id);
  p.conns.delete(ws);
  if (p.conns.size) return;
  people.delete(me.id);
  const gone = JSON.stringify({ t: 'pleave', id: me.id });
  for (const c of wss.clients) {
    if (!c.view || !c.view.delete(me.id)) continue;
    send(c, gone);
    if (VIEW === Infinity) continue;
    for (const [id, q] of people) if (!c.view.has(id)) { c.view.add(id); send(c, JSON.stringify({ t: 'pjoin', p: q.rec })); break; }
  }
}

// news of a person to the views that hold them, or that have room for a newcomer
function announce(ws, p, fresh) {
  const s = JSON.stringify({ t: fresh ? 'pjoin' : 'pupd', p: p.rec });
  for (const c of wss.clients) {
    if (c === ws || !c.view) continue;
    if (c.view.has(p.rec.id)) { if (!fresh) send(c, s); } else if (c.view.size < VIEW) { c.view.add(p.rec.id); send(c, s); }
  }
}

wss.on('connection', (ws) => {
  ws.me = null;
  ws.anonTimer = setTimeout(() => { if (!ws.me) welcome(ws, null); }, 250);
  ws.on('message', (data) => {
    let o;
    try { o = JSON.parse(data.toString('utf8')); } catch { return; }
    if (!o || typeof o.t !== 'string') return;
    if (o.t === 'login' && typeof o.token === 'string' && o.token) {
      clearTimeout(ws.anonTimer);
      leave(ws);
      const rec = personOf(o.token);
      const had = people.get(rec.id);
      const p = had || { rec, json: JSON.stringify(rec), conns: new Set() };
      p.conns.add(ws);
      people.set(rec.id, p);
      ws.me = rec;
      welcome(ws, rec);
      announce(ws, p, !had);
    } else if (o.t === 'chat' && ws.me && typeof o.text === 'string') {
      const msg = { from: ws.me.id, name: ws.me.name, text: o.text.slice(0, 200), at: Date.now() };
      room.push(msg);
      if (room.length > 300) room.splice(0, room.length - 300);
      roomJson = null;
      toAll(JSON.stringify({ t: 'chat', msg }));
    } else if (o.t === 'whisper' && ws.me && typeof o.text === 'string') {
      const to = people.get(String(o.to));
      const s = JSON.stringify({ t: 'dwhisper', from: ws.me.id, fromName: ws.me.name, text: o.text, at: Date.now() });
      if (to) for (const c of to.conns) send(c, s);
      send(ws, JSON.stringify({ t: 'dwhisperOk', delivered: !!to }));
    }
  });
  ws.on('close', () => { clearTimeout(ws.anonTimer); leave(ws); });
  ws.on('error', () => {});
});

process.on('SIGTERM', () => {
  for (const c of wss.clients) c.close(1012, 'restarting');
  setTimeout(() => process.exit(0), 200);
});
wss.on('listening', () => console.log(`bare: listening (port ${wss.address().port})`));
