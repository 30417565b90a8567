// The live floor with a crowd and under a hostile server: readable names, work only for what
// changed, one paint per frame, and bounded state whatever the server sends.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { WebSocketServer } from '../../server/node_modules/ws/wrapper.mjs';
import { serveUi, launch, openPage, inApp, calls, clearCalls, waitFor, sleep, artifactPath } from './harness.js';
import { floorWidth } from '../../ui/floor.js';

let ui, browser;
const leftOpen = new Set();
before(async () => { ui = await serveUi(); browser = await launch(); });
after(async () => {
  for (const close of [...leftOpen]) await close().catch(() => {});
  await browser?.close();
  await ui?.close();
});

async function fakeServer() {
  const wss = new WebSocketServer({ host: '127.0.0.1', port: 0, maxPayload: 64 << 20 });
  await new Promise((r) => wss.once('listening', r));
  const got = [];
  wss.on('connection', (ws) => ws.on('message', (d) => { try { got.push(JSON.parse(String(d))); } catch { /* not ours */ } }));
  const close = async () => { leftOpen.delete(close); for (const c of wss.clients) c.terminate(); await new Promise((r) => wss.close(r)); };
  leftOpen.add(close);
  return {
    url: `http://127.0.0.1:${wss.address().port}/`,
    sent: (t) => got.filter((o) => o.t === t),
    push(o) { const s = typeof o === 'string' ? o : JSON.stringify(o); for (const c of wss.clients) c.send(s); },
    close,
  };
}

const ME = { id: 'me', name: '我自己', uid: '123456', at: 'desk', act: '', note: '', friends: [{ id: 'p9', name: '老友' }] };
const LONG = '一二三四五六七八九十'.repeat(2) + 'abcdefghijABCDEFGHIJ'; // 40 characters
const HAIR = ['short', 'long', 'pony', 'twin', 'bun', 'curly'];
const person = (i) => ({
  id: 'p' + i, name: i % 4 === 1 ? 'tester' + i : i % 4 === 2 ? '阿青' + i : i % 4 === 3 ? LONG : '访客' + i, at: 'desk', act: i % 6 === 5 ? 'away' : '',
  outfit: { hair: { id: HAIR[i % 6], color: '#2A2433' }, top: { color: i % 2 ? '#B23A2C' : '#2E5A8E' }, face: { glasses: i % 3 === 0 } },
});

// A page in bar mode as wide as the bar for n people on a 1920 screen, logged in, with n − 1 others.
async function floorPage(n, { players } = {}) {
  const srv = await fakeServer();
  const page = await openPage(browser, ui.url, { server: srv.url, hash: '#bar', viewport: { width: floorWidth(n, 1920) + 430, height: 156 } });
  const close = async () => { leftOpen.delete(close); await page.ctx.close(); };
  leftOpen.add(close);
  await waitFor(() => inApp(page, (m) => m.state.S.ws && m.state.S.ws.readyState === 1));
  srv.push({ t: 'welcome', me: ME, players: players || Array.from({ length: n - 1 }, (_, i) => person(i + 1)), chat: [] });
  await waitFor(() => srv.sent('mail').length > 0);
  await nextFrames(page);
  return { page, srv, async done() { assert.deepEqual(page.errors, []); await close(); await srv.close(); } };
}

const nextFrames = (page, k = 2) => page.evaluate((k) => new Promise((r) => {
  const step = (i) => (i ? requestAnimationFrame(() => step(i - 1)) : r());
  step(k);
}), k);

// Rectangles of the names drawn on the floor (hidden ones have no box).
const nameBoxes = (page) => page.evaluate(() => [...document.querySelectorAll('#floor .people .nm')]
  .map((t) => { const r = t.getBoundingClientRect(); return { text: t.textContent, l: r.left, r: r.right, t: r.top, b: r.bottom }; })
  .filter((b) => b.r > b.l));

test('names on the live floor never overlap, at 1, 7, 20 and 53 people and with 40-character names', async () => {
  for (const n of [1, 7, 20, 53]) {
    const { page, done } = await floorPage(n);
    const figs = await page.evaluate(() => document.querySelectorAll('#floor [data-pid]').length);
    assert.equal(figs, n, `${n}: everybody stands on the floor`);
    const boxes = await nameBoxes(page);
    for (let i = 0; i < boxes.length; i++) {
      for (let j = i + 1; j < boxes.length; j++) {
        const a = boxes[i], b = boxes[j];
        assert.ok(a.r <= b.l || b.r <= a.l || a.b <= b.t || b.b <= a.t, `${n}: "${a.text}" overlaps "${b.text}"`);
      }
    }
    for (const b of boxes) assert.ok(b.r - b.l <= 84.5, `${n}: "${b.text}" is ${b.r - b.l} wide`);
    const texts = boxes.map((b) => b.text);
    assert.ok(texts.includes('我自己'), `${n}: one's own name is shown`);
    if (n <= 20) assert.equal(boxes.length, n, `${n}: every name fits`);
    else assert.ok(boxes.length >= 12, `${n}: ${boxes.length} names shown`);
    if (n >= 7 && n <= 20) assert.ok(texts.some((t) => /^一二三.*…$/.test(t)), `${n}: a long name ends in an ellipsis`);
    await page.screenshot({ path: artifactPath(`crowd-${n}.png`) });

    if (n === 53) {
      // a hidden name appears in full over the crowd while its figure is hovered
      const hidden = await page.evaluate(() => {
        const g = document.querySelector('#floor .fig[data-hidden-name]');
        const r = g.querySelector('[data-pid]').getBoundingClientRect();
        return { id: g.querySelector('[data-pid]').getAttribute('data-pid'), x: r.x + r.width / 2, y: r.y + r.height - 12 };
      });
      await page.mouse.move(hidden.x, hidden.y);
      await waitFor(() => page.evaluate(() => document.querySelector('#floor .name-hover text')?.textContent || ''));
      const shown = await page.evaluate(() => document.querySelector('#floor .name-hover text').textContent);
      const want = await inApp(page, (m, id) => m.state.S.online.find((p) => p.id === id).name, hidden.id);
      assert.equal(shown, want);
      // the plate stands above the row of names: it covers none of them
      const over = await page.evaluate(() => {
        const r = document.querySelector('#floor .name-hover rect').getBoundingClientRect();
        return [...document.querySelectorAll('#floor .people .nm')].map((t) => ({ t: t.textContent, b: t.getBoundingClientRect() }))
          .filter(({ b }) => b.width && b.left < r.right && r.left < b.right && b.top < r.bottom && r.top < b.bottom).map((x) => x.t);
      });
      assert.deepEqual(over, [], 'names under the hover plate');
      await page.screenshot({ path: artifactPath('crowd-53-hover.png') });
    }
    await done();
  }
});

test('a friend and the last speakers get their names shown first in a crowd', async () => {
  const { page, srv, done } = await floorPage(53);
  const shown = async () => (await nameBoxes(page)).map((b) => b.text);
  // p9 is the friend: its name ('tester9') is shown even where neighbours compete
  assert.ok((await shown()).includes('tester9'), 'the friend');
  const quiet = await page.evaluate(() => [...document.querySelectorAll('#floor .fig[data-hidden-name] [data-pid]')].map((e) => e.getAttribute('data-pid')));
  assert.ok(quiet.length > 0);
  const speaker = quiet.find((id) => Number(id.slice(1)) > 20 && Number(id.slice(1)) % 4 !== 3);
  srv.push({ t: 'chat', msg: { from: speaker, name: 'x', text: '我来说一句' } });
  await waitFor(() => inApp(page, (m) => m.state.S.world.length === 1));
  await nextFrames(page, 3);
  const name = await inApp(page, (m, id) => m.state.S.online.find((p) => p.id === id).name, speaker);
  assert.ok((await shown()).includes(name), `the last speaker ${name} is named`);
  await done();
});

test('a pupd rebuilds only its own figure; the others keep their nodes', async () => {
  const { page, srv, done } = await floorPage(20);
  const mark = () => page.evaluate(() => { window.__figs = [...document.querySelectorAll('#floor .people .fig')]; return window.__figs.length; });
  const same = () => page.evaluate(() => {
    const now = [...document.querySelectorAll('#floor .people .fig')];
    return now.map((g, i) => (g === window.__figs[i] ? 'same' : g.querySelector('[data-pid]').getAttribute('data-pid')));
  });
  assert.equal(await mark(), 20);
  srv.push({ t: 'pupd', p: { ...person(5), outfit: { top: { color: '#123456' } } } });
  await waitFor(() => page.evaluate(() => !!document.querySelector('#floor .fig [fill="#123456"]')));
  const after = await same();
  assert.deepEqual(after.filter((x) => x !== 'same'), ['p5']);
  assert.equal(after.length, 20);

  // a change nothing on the floor shows (the note) touches no node; one leaving removes only theirs
  await mark();
  const built = await inApp(page, (m) => m.view.floorStats.built);
  srv.push({ t: 'pupd', p: { ...person(7), note: '新的签名' } });
  await waitFor(() => inApp(page, (m) => m.state.S.online.find((p) => p.id === 'p7').note === '新的签名'));
  await nextFrames(page);
  assert.deepEqual((await same()).filter((x) => x !== 'same'), []);
  assert.equal(await inApp(page, (m) => m.view.floorStats.built), built);
  const before = await page.evaluate(() => window.__figs.filter((g) => g.querySelector('[data-pid]').getAttribute('data-pid') !== 'p3'));
  srv.push({ t: 'pleave', id: 'p3' });
  await waitFor(() => page.evaluate(() => !document.querySelector('#floor [data-pid="p3"]')));
  const kept = await page.evaluate(() => {
    const now = [...document.querySelectorAll('#floor .people .fig')];
    const old = window.__figs.filter((g) => g.querySelector('[data-pid]').getAttribute('data-pid') !== 'p3');
    return now.length === old.length && now.every((g, i) => g === old[i]);
  });
  assert.equal(before.length, 19);
  assert.ok(kept, 'the 19 others are the same nodes');
  // a click on a figure still opens that person's card with the newest record
  await page.click('#floor [data-pid="p7"]');
  await waitFor(() => inApp(page, (m) => m.state.S.sheet && m.state.S.sheet.kind === 'card'));
  assert.equal(await inApp(page, (m) => m.state.S.card.note), '新的签名');
  await done();
});

test('a flood of frames paints once per frame; 10,000 online keeps the rest as data; the bar is asked per count', async () => {
  const players = Array.from({ length: 9999 }, (_, i) => person(i + 1));
  const { page, srv, done } = await floorPage(60, { players });
  assert.equal(await inApp(page, (m) => m.state.onlineCount()), 10000);
  assert.equal(await page.evaluate(() => document.querySelectorAll('#floor [data-pid]').length) > 0, true);
  assert.ok(await page.evaluate(() => document.querySelectorAll('#floor [data-pid]').length) < 200, 'only what the floor holds is drawn');
  await waitFor(async () => (await calls(page, ['sync_bar'])).length > 0);
  await sleep(300);
  await clearCalls(page);
  await page.evaluate(() => {
    window.__frames = 0;
    const tick = () => { window.__frames++; requestAnimationFrame(tick); };
    requestAnimationFrame(tick);
  });
  const paints0 = await inApp(page, (m) => m.view.floorStats.paints);
  for (let i = 0; i < 2000; i++) srv.push({ t: 'pjoin', p: person(20000 + i) });
  for (let i = 0; i < 200; i++) srv.push({ t: 'pupd', p: { ...person(1 + (i % 40)), act: i % 2 ? 'away' : '' } });
  await waitFor(() => inApp(page, (m) => m.state.S.online.length === 11999 && m.state.S.online[0].act === ''), { timeout: 30000 });
  await nextFrames(page);
  const { paints, frames } = await page.evaluate(async () => {
    const m = await import('/app/view.js');
    return { paints: m.floorStats.paints, frames: window.__frames };
  });
  assert.ok(paints - paints0 <= frames + 1, `${paints - paints0} paints in ${frames} frames`);
  await sleep(400);
  const sync = (await calls(page, ['sync_bar'])).map((c) => c.args.people);
  assert.ok(sync.length >= 1 && sync.length <= 10, `sync_bar asked ${sync.length} times`);
  assert.equal(sync.at(-1), 12000);
  await done();
});

test('hostile records: deep arrays, objects as names, huge lines, floods of bans and senders', async () => {
  const { page, srv, done } = await floorPage(7);
  const deep = '['.repeat(200000) + ']'.repeat(200000);
  srv.push(`{"t":"pjoin","p":{"id":"deep","name":${deep}}}`);
  srv.push(`{"t":"pjoin","p":{"id":"deep2","name":"深","outfit":{"top":${deep}}}}`);
  srv.push({ t: 'pjoin', p: { id: 'obj', name: { toString: 1 }, note: { toString: 1 }, outfit: { hair: { id: { toString: 1 } } } } });
  srv.push({ t: 'pjoin', p: { id: { toString: 1 }, name: '没有正经 id' } });
  srv.push({ t: 'pjoin', p: { id: 'xss', name: '<img src=x onerror="window.__pwn=1">' } });
  srv.push({ t: 'chat', msg: { from: 'obj', name: { toString: 1 }, text: 'x'.repeat(3 << 20) } });
  srv.push({ t: 'notice', text: { toString: 1 } });
  srv.push({ t: 'dwhisper', from: 'obj', fromName: { toString: 1 }, text: { toString: 1 } });
  for (let i = 0; i < 300; i++) srv.push({ t: 'banned', msg: '停用了' });
  for (let i = 0; i < 3000; i++) srv.push({ t: 'dwhisper', from: 'w' + i, fromName: 'w', text: 'y'.repeat(5000), at: i + 1 });
  await waitFor(() => inApp(page, (m) => !!m.state.S.dms.w2999), { timeout: 30000 });
  await sleep(1000);
  await nextFrames(page);
  const got = await inApp(page, (m) => ({
    ids: m.state.S.online.map((p) => p.id),
    names: m.state.S.online.map((p) => p.name),
    line: m.state.S.world.at(-1).text.length,
    peers: Object.keys(m.state.S.dms).length,
    longest: Math.max(...Object.values(m.state.S.dms).flat().map((l) => l.text.length)),
    sheet: m.state.S.sheet && m.state.S.sheet.kind,
    figs: document.querySelectorAll('#floor [data-pid]').length,
    xss: document.querySelector('#floor [data-pid="xss"]')?.parentNode.querySelector('.nm').textContent,
  }));
  assert.ok(got.ids.includes('obj') && got.ids.includes('xss'));
  assert.ok(!got.ids.includes('[object Object]'));
  assert.ok(got.names.every((n) => typeof n === 'string'));
  assert.equal(got.figs, got.ids.length + 1, 'everybody, the odd ones too, is drawn');
  assert.ok(got.xss.startsWith('<img'), 'the markup is shown as text');
  assert.ok(got.line <= 1000, `a room line is kept to ${got.line}`);
  assert.ok(got.peers <= 64, `${got.peers} conversations kept`);
  assert.ok(got.longest <= 1000);
  assert.equal(got.sheet, 'login');
  const opened = (await calls(page, ['note'])).filter((c) => /浮层 login/.test(c.args.msg));
  assert.ok(opened.length <= 2, `login sheet opened ${opened.length} times`);
  assert.equal(await page.evaluate(() => window.__pwn), undefined);
  await done();
});

// Where each figure stands, as distance from the floor's right end (the end the window keeps).
const standing = (page) => page.evaluate(() => {
  const right = document.getElementById('floor').getBoundingClientRect().right;
  return Object.fromEntries([...document.querySelectorAll('#floor [data-pid]')].map((e) => {
    const r = e.getBoundingClientRect();
    return [e.getAttribute('data-pid'), right - (r.left + r.width / 2)];
  }));
});

test('joins and leaves move nobody else: the figure under the pointer is still the same person', async () => {
  const { page, srv, done } = await floorPage(20);
  // the native side answers sync_bar by making the window the bar for that many people wide,
  // keeping its right end: the test's window does the same
  const resizeTo = async (n) => {
    await page.setViewportSize({ width: floorWidth(n, 1920) + 430, height: 156 });
    await nextFrames(page, 3);
  };
  const before = await standing(page);
  const steps = [
    ['a join', { t: 'pjoin', p: person(40) }, 21, (s) => s.p40 !== undefined],
    ['a leave', { t: 'pleave', id: 'p5' }, 20, (s) => s.p5 === undefined],
    ['a join and a leave at once', { t: 'pjoin', p: person(41) }, 21, (s) => s.p41 !== undefined],
  ];
  for (const [what, msg, n, seen] of steps) {
    srv.push(msg);
    await waitFor(async () => seen(await standing(page)));
    const mid = await standing(page); // drawn before the window follows the count
    await resizeTo(n);
    const after = await standing(page);
    for (const [id, d] of Object.entries(before)) {
      if (after[id] === undefined) continue;
      assert.ok(Math.abs(after[id] - d) < 0.6, `${what}: ${id} moved from ${d.toFixed(1)} to ${after[id].toFixed(1)} px`);
      assert.ok(Math.abs(mid[id] - d) < 0.6, `${what}: ${id} moved for a frame`);
    }
  }
  // aim where p12 stood at the start: that is p12's card
  const box = await page.evaluate(() => document.getElementById('floor').getBoundingClientRect().right);
  await page.mouse.click(box - before.p12, 156 - 20 - 20);
  await waitFor(() => inApp(page, (m) => m.state.S.sheet && m.state.S.sheet.kind === 'card'));
  assert.equal(await inApp(page, (m) => m.state.S.card.id), 'p12');
  await page.screenshot({ path: artifactPath('crowd-stable.png') });
  await done();
});

test('120 online on the widest bar: "+N" for those not drawn, a friend who came last is drawn', async () => {
  // the friend p9 arrives last; blocked people are not counted
  const others = Array.from({ length: 119 }, (_, i) => person(i + 1)).filter((p) => p.id !== 'p9');
  const { page, srv, done } = await floorPage(120, { players: [...others, person(9)] });
  const read = () => page.evaluate(() => ({
    drawn: [...document.querySelectorAll('#floor [data-pid]')].map((e) => e.getAttribute('data-pid')),
    more: document.querySelector('#floor .more text')?.textContent ?? null,
    tip: document.querySelector('#floor .more title')?.textContent ?? null,
  }));
  const got = await read();
  assert.ok(got.drawn.includes('p9'), 'the friend is drawn');
  assert.ok(got.drawn.includes('me'));
  assert.equal(got.more, '+' + (120 - got.drawn.length));
  assert.equal(got.tip, `还有 ${120 - got.drawn.length} 人在线，这里站不下`);
  // the plate sits between the last figure and the door
  const geo = await page.evaluate(() => {
    const plate = document.querySelector('#floor .more rect').getBoundingClientRect();
    const door = document.querySelector('#floor [data-door]').getBoundingClientRect();
    const figs = [...document.querySelectorAll('#floor .fig')].map((g) => g.getBoundingClientRect().right);
    return { plateL: plate.left, plateR: plate.right, door: door.left, lastFig: Math.max(...figs) };
  });
  assert.ok(geo.plateR <= geo.door && geo.plateL >= geo.lastFig - 1, JSON.stringify(geo));
  await page.screenshot({ path: artifactPath('crowd-120-more.png') });
  // one of those not drawn leaves: one fewer to count, nobody drawn goes
  const hiddenOne = others.map((p) => p.id).find((id) => !got.drawn.includes(id));
  srv.push({ t: 'pleave', id: hiddenOne });
  await waitFor(async () => (await read()).more === '+' + (119 - got.drawn.length));
  assert.deepEqual((await read()).drawn, got.drawn);
  // with everybody in view, no plate
  await inApp(page, (m) => { m.state.S.online = m.state.S.online.slice(0, 20); m.view.requestFloor(); });
  await waitFor(async () => (await read()).more === null);
  await done();
});

test('one blocked leaves one\'s own floor and the count and is drawn again when unblocked; nobody else moves', async () => {
  const { page, srv, done } = await floorPage(7);
  const drawn = () => page.evaluate(() => [...document.querySelectorAll('#floor [data-pid]')].map((e) => e.getAttribute('data-pid')));
  const before = await standing(page);
  assert.ok(before.p3 !== undefined);
  await inApp(page, (m) => m.session.doBlock(m.state.people.get('p3')));
  await waitFor(async () => !(await drawn()).includes('p3'));
  assert.deepEqual((await drawn()).sort(), ['me', 'p1', 'p2', 'p4', 'p5', 'p6']);
  assert.equal(await page.textContent('#bOnline'), '6');
  // news about them changes nothing on the floor
  srv.push({ t: 'pupd', p: { ...person(3), name: '改了名' } });
  await nextFrames(page, 3);
  assert.ok(!(await drawn()).includes('p3'));
  assert.equal(await page.evaluate(() => document.querySelector('#floor').textContent.includes('改了名')), false);

  await inApp(page, (m) => m.session.unblock(m.session.blockList()[0]));
  await waitFor(async () => (await drawn()).includes('p3'));
  assert.equal(await page.textContent('#bOnline'), '7');
  const after = await standing(page);
  for (const id of Object.keys(before)) if (id !== 'p3') assert.ok(Math.abs(after[id] - before[id]) < 1, `${id} stands where it stood`);
  await done();
});
