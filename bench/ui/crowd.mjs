// The floor of the real program with a crowd and under floods, through its debugging port and a
// chat server of our own on 127.0.0.1. Prints figures only; nothing passes or fails.
// usage: NV_BIN=build/bin/nookvale node --experimental-websocket bench/ui/crowd.mjs
import { readFileSync, readdirSync } from 'node:fs';
import { WebSocketServer } from '../../server/node_modules/ws/wrapper.mjs';
import { startX, startApp, waitFor, sleep } from '../../tests/e2e/harness.mjs';

// Before the page's own scripts: every frame tagged "bench" is timed from the start of the
// page's handler to the next frame callback after it ("cb"), and to the first task after that
// frame's rendering ("painted").
const PROBE = `(() => {
  const desc = Object.getOwnPropertyDescriptor(WebSocket.prototype, 'onmessage');
  window.__lat = { cb: [], painted: [], last: 0 };
  const after = new MessageChannel();
  let pending = null;
  after.port1.onmessage = () => { if (pending) { pending(); pending = null; } };
  Object.defineProperty(WebSocket.prototype, 'onmessage', {
    configurable: true,
    get() { return desc.get.call(this); },
    set(fn) {
      desc.set.call(this, function (ev) {
        const t0 = performance.now();
        const r = fn.call(this, ev);
        window.__lat.last = performance.now();
        if (typeof ev.data === 'string' && ev.data.includes('"bench":1')) {
          requestAnimationFrame(() => {
            window.__lat.cb.push(performance.now() - t0);
            pending = () => window.__lat.painted.push(performance.now() - t0);
            after.port2.postMessage(0);
          });
        }
        return r;
      });
    },
  });
})();`;

const HAIR = ['short', 'long', 'pony', 'twin', 'bun', 'curly'];
const person = (i, extra = {}) => ({
  id: 'u' + i, name: i % 3 ? '访客' + i : 'tester' + i, at: 'desk', act: '', note: '',
  outfit: { hair: { id: HAIR[i % 6], color: '#2A2433' }, top: { color: '#B23A2C' }, face: { glasses: i % 3 === 0 } },
  ...extra,
});
const ME = { id: 'me', name: '我', uid: '100000', at: 'desk', act: '', note: '', friends: [] };

const pct = (a, p) => { const s = [...a].sort((x, y) => x - y); return s.length ? s[Math.min(s.length - 1, Math.floor(s.length * p))] : NaN; };
const f1 = (v) => (Number.isFinite(v) ? v.toFixed(1) : '-');

// The engine's renderer processes under the program: forked from its zygote they keep the
// zygote's command line, so they are the engine processes whose parent is one too. The page is
// the one with the most memory.
function rendererRss(rootPid) {
  const kids = new Map();
  const parent = new Map();
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const st = readFileSync(`/proc/${d}/stat`, 'utf8');
      const ppid = Number(st.slice(st.lastIndexOf(')') + 2).split(' ')[1]);
      (kids.get(ppid) || kids.set(ppid, []).get(ppid)).push(Number(d));
      parent.set(Number(d), ppid);
    } catch { /* gone */ }
  }
  const all = [];
  const walk = (p) => { for (const k of kids.get(p) || []) { all.push(k); walk(k); } };
  walk(rootPid);
  let best = 0;
  for (const p of all) {
    try {
      const engine = (q) => readFileSync(`/proc/${q}/cmdline`, 'utf8').includes('QtWebEngineProcess');
      if (!engine(p) || !engine(parent.get(p))) continue;
      const kb = Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${p}/status`, 'utf8'))[1]);
      best = Math.max(best, kb);
    } catch { /* gone */ }
  }
  return best / 1024;
}

const wss = new WebSocketServer({ host: '127.0.0.1', port: 0 });
await new Promise((r) => wss.once('listening', r));
let client = null;
wss.on('connection', (ws) => { client = ws; });
const push = (o) => client.send(typeof o === 'string' ? o : JSON.stringify(o));
const base = `http://127.0.0.1:${wss.address().port}/`;

const x = await startX();
const app = await startApp(x);
const ev = (s) => app.cdp.eval(s);
const rows = [];
try {
  await waitFor('the window', () => x.visible());
  await app.cdp.send('Page.enable');
  await app.cdp.send('Page.addScriptToEvaluateOnNewDocument', { source: PROBE });
  await ev(`localStorage.setItem('nookvale_server', ${JSON.stringify(base)}); location.hash = '#bar'; location.reload(); 1`);
  await waitFor('the page on our server', () => client && client.readyState === 1, { timeout: 30000 });
  await waitFor('bar mode', () => ev('document.body.classList.contains("mode-bar")'));
  await sleep(1500);
  const rssStart = rendererRss(app.proc.pid);

  const absorbed = (n) => waitFor(`${n} online`, () => ev(`import('/app/state.js').then((m) => m.S.online.length === ${n})`), { timeout: 120000, every: 100 });
  const settle = async () => { await sleep(700); };

  // one pupd at a time, 50 ms apart, alternating the look of drawn people
  async function pupds(label, n, drawn) {
    await ev('window.__lat.cb.length = 0; window.__lat.painted.length = 0; 1');
    for (let i = 0; i < n; i++) {
      const k = 1 + (i % drawn);
      push({ t: 'pupd', bench: 1, p: person(k, { outfit: { top: { color: i % 2 ? '#2E5A8E' : '#B23A2C' } } }) });
      await sleep(50);
    }
    await sleep(300);
    const lat = await ev('window.__lat');
    rows.push([label, `${n} pupd`, `p50 ${f1(pct(lat.cb, 0.5))} / p95 ${f1(pct(lat.cb, 0.95))} ms`, `p95 ${f1(pct(lat.painted, 0.95))} ms`]);
  }

  for (const n of [7, 60]) {
    push({ t: 'welcome', me: ME, players: Array.from({ length: n - 1 }, (_, i) => person(i + 1)), chat: [] });
    await absorbed(n - 1);
    await settle();
    await pupds(`${n} people`, 200, Math.min(n - 1, 40));
  }

  // 10,000 online in one welcome
  push({ t: 'welcome', me: ME, players: Array.from({ length: 9999 }, (_, i) => person(i + 1)), chat: [] });
  await absorbed(9999);
  await settle();
  const rss10k = rendererRss(app.proc.pid);
  await pupds('10,000 online', 200, 40);

  // 2,000 pjoin in one burst: from the first frame's handler to the frame after the last one
  await ev('window.__lat.cb.length = 0; 1');
  const t0 = Date.now();
  for (let i = 0; i < 2000; i++) push({ t: 'pjoin', ...(i === 1999 ? { bench: 1 } : {}), p: person(20000 + i) });
  await waitFor('the flood absorbed', () => ev('window.__lat.cb.length > 0'), { timeout: 300000, every: 50 });
  const floodMs = Date.now() - t0;
  rows.push(['10,000 online', '2,000 pjoin burst', `absorbed ${floodMs} ms (sent → frame after the last)`, '']);

  // 200,000 distinct whisper senders, in bursts of 5,000
  for (let b = 0; b < 40; b++) {
    for (let i = 0; i < 5000; i++) {
      const k = b * 5000 + i;
      push({ t: 'dwhisper', from: 'w' + k, fromName: 'w' + k, text: '你好，' + k, at: 1_700_000_000_000 + k });
    }
    await waitFor('whispers absorbed', () => ev(`import('/app/state.js').then((m) => !!m.S.dms['w${b * 5000 + 4999}'])`), { timeout: 120000, every: 100 });
  }
  await sleep(2000);
  await ev('window.gc ? gc() : 0').catch(() => {});
  const rssDm = rendererRss(app.proc.pid);
  const peers = await ev(`import('/app/state.js').then((m) => Object.keys(m.S.dms).length)`);

  console.log('Floor of the real program (1920 × 1080 under Xvfb): server frame → next frame callback after the handler');
  console.log('case            | load                | frame callback          | after that frame rendered');
  for (const r of rows) console.log(r.map((c, i) => String(c).padEnd([15, 19, 40, 10][i])).join(' | '));
  console.log(`page process memory: ${f1(rssStart)} MB at the start, ${f1(rss10k)} MB with 10,000 online (+${f1(rss10k - rssStart)}), `
    + `${f1(rssDm)} MB after 200,000 whisper senders (+${f1(rssDm - rssStart)}; conversations kept: ${peers})`);
  console.log('aims: one pupd ≤ 4 ms p95 at 60 people and at 10,000 online; 2,000 pjoin ≤ 2 s; memory growth ≤ 100 MB');
  console.log('before (issue 21): forced redraw at 60 people 170–840 ms; 200 pupd at 10,000 online 40 s (≈ 200 ms each); '
    + '2,000 pjoin 154 s; 200,000 whisper senders 282 → 390 MB');
} finally {
  await app.stop();
  x.stop();
  for (const c of wss.clients) c.terminate();
  wss.close();
}
