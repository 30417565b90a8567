// The page under a hostile chat server, in Debian's Chromium: floods of joins and leaves with ids
// that share a long prefix, and the heap the page keeps after huge names and lines were cut.
// Prints figures only; nothing passes or fails.
// usage: node bench/ui/people.mjs [ui folder, default ui/ of this tree]
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import { loadavg } from 'node:os';
const load0 = loadavg()[0];
import { launch, openPage, startPeer, waitFor, sleep, UI } from '../../tests/ui/harness.js';

const root = path.resolve(process.argv[2] || UI);
const MIME = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8' };

// the pages of the given folder over loopback (one folder level below it, nothing above)
function serve(dir) {
  const srv = http.createServer((req, res) => {
    const name = decodeURIComponent(new URL(req.url, 'http://x').pathname.slice(1)) || 'index.html';
    if (name.split('/').length > 2 || name.split('/').some((p) => !p || p === '.' || p === '..')) { res.writeHead(404); return res.end(); }
    fs.readFile(path.join(dir, name), (err, data) => {
      if (err) { res.writeHead(404); return res.end(); }
      res.writeHead(200, { 'content-type': MIME[path.extname(name)] || 'application/octet-stream', 'cache-control': 'no-store' });
      return res.end(data);
    });
  });
  return new Promise((r) => srv.listen(0, '127.0.0.1', () => r({ url: `http://127.0.0.1:${srv.address().port}/`, close: () => srv.close() })));
}

const ME = { id: 'me', name: '我', uid: '100000', at: 'desk', act: '', note: '', friends: [] };
const PREFIX = 'u'.repeat(120);
const N = 20000;
const mb = (b) => (b / 1048576).toFixed(1);

const ui = await serve(root);
const browser = await launch();
const peer = await startPeer();
const rows = [];
try {
  const page = await openPage(browser, ui.url, { server: peer.url(), hash: '#bar' });
  const cdp = await page.context().newCDPSession(page);
  const heap = async () => {
    for (let i = 0; i < 3; i++) await cdp.send('HeapProfiler.collectGarbage');
    return (await cdp.send('Runtime.getHeapUsage')).usedSize;
  };
  const state = (expr) => page.evaluate(`import('/app/state.js').then((m) => ${expr})`);
  await waitFor(() => state('!!(m.S.ws && m.S.ws.readyState === 1)'), { timeout: 20000 });
  // the page's longest task while a flood is taken in
  await page.evaluate(() => {
    window.__long = [];
    new PerformanceObserver((l) => { for (const e of l.getEntries()) window.__long.push(e.duration); }).observe({ type: 'longtask' });
  });
  const longest = () => page.evaluate(() => { const m = Math.max(0, ...window.__long); window.__long.length = 0; return m; });
  const person = (id, name = 'p') => ({ id, name, at: 'desk', act: '', note: '' });
  const welcome = () => {
    peer.push({ t: 'welcome', me: ME, players: Array.from({ length: N }, (_, i) => person(PREFIX + i)), chat: [] });
    return waitFor(() => state(`m.S.online.length === ${N}`), { timeout: 120000, step: 100 });
  };
  // a burst of frames, then a room line whose arrival says the burst is taken in
  async function flood(label, frames) {
    await longest();
    const mark = 'end ' + label;
    const t0 = Date.now();
    for (const f of frames) peer.push(f);
    peer.push({ t: 'chat', msg: { from: 'x', name: 'x', text: mark } });
    await waitFor(() => state(`m.S.world.some((l) => l.text === ${JSON.stringify(mark)})`), { timeout: 300000, step: 100 });
    rows.push([label, `${Date.now() - t0} ms`, `longest task ${(await longest()).toFixed(0)} ms`, `${await state('m.S.online.length')} held`]);
  }

  await welcome();
  // what the socket and the frame parsing alone cost: frames no handler takes
  await flood(`${N} frames of no known type`, Array.from({ length: N }, (_, i) => ({ t: 'nothing', id: PREFIX + i })));
  await flood(`${N} pleave, ids sharing 120 chars`, Array.from({ length: N }, (_, i) => ({ t: 'pleave', id: PREFIX + (N - 1 - (i * 7919) % N) })));
  await welcome();
  await flood(`${N} pjoin of newcomers, list full`, Array.from({ length: N }, (_, i) => ({ t: 'pjoin', p: person(PREFIX + 'new' + i) })));
  await flood(`${N} pupd of those held`, Array.from({ length: N }, (_, i) => ({ t: 'pupd', p: person(PREFIX + ((i * 7919) % N), 'q') })));
  peer.push({ t: 'welcome', me: ME, players: [], chat: [] });
  await waitFor(() => state('m.S.online.length === 0'), { timeout: 60000 });

  // memory: what stays after 2,000 people with 100,000-character names and ten 30 MB room lines
  await sleep(500);
  const h0 = await heap();
  const NAME = '名'.repeat(100000);
  for (let i = 0; i < 2000; i++) peer.push({ t: 'pjoin', p: person('big' + i, NAME + i) });
  await waitFor(() => state('m.S.online.length === 2000'), { timeout: 300000, step: 200 });
  const h1 = await heap();
  const LINE = 'x'.repeat(30 * 1048576);
  for (let i = 0; i < 10; i++) {
    peer.push({ t: 'chat', msg: { from: 'big' + i, name: 'n' + i, text: i + LINE } });
    await waitFor(() => state(`m.S.world.length >= ${i + 1}`), { timeout: 60000, step: 100 });
  }
  const h2 = await heap();
  const kept = await state('[m.S.online[0].name.length, m.S.world.at(-1).text.length]');

  console.log(`Page in Chromium, pages from ${root}; load average (1 min) at the start ${load0.toFixed(2)}, at the end ${loadavg()[0].toFixed(2)}`);
  for (const r of rows) console.log(r.map((c, i) => String(c).padEnd([40, 10, 22, 0][i])).join(' | '));
  console.log(`heap after GC: ${mb(h0)} MB empty; ${mb(h1)} MB with 2,000 people named by 100,000 characters (+${mb(h1 - h0)}; names kept at ${kept[0]}); `
    + `${mb(h2)} MB after ten 30 MB room lines (+${mb(h2 - h1)}; lines kept at ${kept[1]})`);
  const heapMet = h1 - h0 <= 5 * 1024 * 1024 && h2 - h1 <= 5 * 1024 * 1024;
  console.log(`aims: each flood close to the frames-alone row, no task over 200 ms; the names and lines add ≤ 5 MB: ${heapMet ? 'met' : 'missed'}`);
  console.log('before (people in a list, cuts by slice): 20,000 pleave 12.8 s (longest task 287 ms), 20,000 pjoin 10.8 s, '
    + '20,000 pupd 20.5 s (436 ms); heap +379 MB for the names, +300 MB for the lines');
  await page.ctx.close();
} finally {
  await peer.close();
  await browser.close();
  ui.close();
}
