// The session model in the browser: what each server message does to the page, whispers and their
// duplicates, the login flows, the blacklist, hostile input, and which server gets the stored token.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { WebSocketServer } from '../../server/node_modules/ws/wrapper.mjs';
import { serveUi, launch, startPark, openPage, inApp, calls, waitFor, sleep } from './harness.js';

let ui, browser;
// servers and pages a failed test left open, so the run still ends
const leftOpen = new Set();
const keep = (close) => { const once = async () => { leftOpen.delete(once); await close(); }; leftOpen.add(once); return once; };
before(async () => { ui = await serveUi(); browser = await launch(); });
after(async () => {
  for (const close of [...leftOpen]) await close().catch(() => {});
  await browser?.close();
  await ui?.close();
});

// A hand-made server: keeps every frame the page sends and pushes whatever a test hands it.
async function fakeServer() {
  const wss = new WebSocketServer({ host: '127.0.0.1', port: 0 });
  await new Promise((r) => wss.once('listening', r));
  const got = [];
  wss.on('connection', (ws) => ws.on('message', (d) => { try { got.push(JSON.parse(String(d))); } catch { /* not ours */ } }));
  return {
    url: `http://127.0.0.1:${wss.address().port}/`,
    got,
    sent: (t) => got.filter((o) => o.t === t),
    push(o) { for (const c of wss.clients) c.send(JSON.stringify(o)); },
    close: keep(async () => { for (const c of wss.clients) c.terminate(); await new Promise((r) => wss.close(r)); }),
  };
}

// The sheet as it will stay: open, the socket up, and not drawn again for 600 ms (the server side
// redraws a sheet at most every 400 ms); typing before that can land in a sheet about to be replaced.
async function sheetSettled(page, kind) {
  await waitFor(() => S(page, (m, k) => m.state.S.sheet?.kind === k && m.state.S.link.up, kind));
  await page.evaluate(() => new Promise((resolve) => {
    const el = document.getElementById('sheet');
    const stop = () => { mo.disconnect(); clearTimeout(quiet); clearTimeout(cap); resolve(); };
    let quiet = setTimeout(stop, 600);
    const cap = setTimeout(stop, 10000);
    const mo = new MutationObserver(() => { clearTimeout(quiet); quiet = setTimeout(stop, 600); });
    mo.observe(el, { childList: true });
  }));
}

const ME = { id: 'me1', name: '我自己', uid: '123456', at: 'desk', act: '', note: '', coins: 3, friends: [] };
const handle = (page, o) => inApp(page, (m, o) => m.session.handle(o), o);
const S = (page, fn, arg) => inApp(page, fn, arg);

// Every toast text in order, even when the same text comes twice.
const watchToasts = (page) => page.evaluate(() => {
  window.__toasts = [];
  const el = document.getElementById('toast');
  // one text per batch: a toast drawn in parts (names in <bdi>) is still one toast
  new MutationObserver((recs) => { if (recs.some((r) => r.addedNodes.length)) window.__toasts.push(el.textContent); })
    .observe(el, { childList: true });
});
const toasts = (page) => page.evaluate(() => window.__toasts.slice());

// A silent audio context that counts the notes played.
const countPings = (page) => page.evaluate(() => {
  window.__pings = 0;
  const param = { setValueAtTime() {}, exponentialRampToValueAtTime() {} };
  window.AudioContext = class {
    constructor() { this.currentTime = 0; this.destination = {}; }
    createOscillator() { window.__pings += 1; return { type: '', frequency: param, connect() {}, start() {}, stop() {} }; }
    createGain() { return { gain: param, connect() {} }; }
  };
});

// A page on a fake server, after a welcome (logged in as ME unless welcome.me says otherwise).
async function session({ storage, hash = '#bar', welcome = {} } = {}) {
  const srv = await fakeServer();
  const page = await openPage(browser, ui.url, { server: srv.url, storage, hash });
  const closePage = keep(() => page.ctx.close());
  await waitFor(() => S(page, (m) => m.state.S.ws && m.state.S.ws.readyState === 1));
  await watchToasts(page);
  if (welcome) {
    const mails = srv.sent('mail').length;
    srv.push({ t: 'welcome', me: ME, players: [], chat: [], ...welcome });
    await waitFor(() => srv.sent('mail').length > mails);
  }
  return {
    page, srv,
    async done() {
      assert.deepEqual(page.errors, []);
      await closePage();
      await srv.close();
    },
  };
}

test('welcome: the last 300 of 350 lines less blocked senders; players, friends, mail asked; chat keeps 300', async () => {
  const chat = Array.from({ length: 350 }, (_, i) => ({ from: i % 7 === 0 ? 'bad' : 'p' + (i % 3), name: 'N', text: 'L' + i }));
  chat.splice(340, 0, 5, 'text', ['x'], null, { name: 'no sender' }); // none of these is a line
  const { page, srv, done } = await session({
    storage: { nookvale_block: '["bad"]', nookvale_blockNames: '{"bad":"坏人"}' },
    welcome: {
      chat,
      players: [ME, { id: 'p1', name: '一' }, null, { name: '没有 id' }, { id: 'bad', name: '坏人' }, { id: 'p2' }],
      me: { ...ME, friends: [{ id: 'f1', name: '', uid: '654321' }, { id: 'f2', name: '乙' }, null] },
    },
  });
  const want = chat.slice(-300).filter((m) => m && m.from && m.from !== 'bad').map((m) => m.text);
  const got = await S(page, (m) => {
    const s = m.state.S;
    return { world: s.world.map((x) => x.text), online: s.online.map((p) => p.id), count: m.state.onlineCount(), friends: s.friends };
  });
  assert.deepEqual(got.world, want);
  assert.deepEqual(got.online, ['p1', 'bad', 'p2'], 'oneself and entries without an id are left out');
  assert.equal(got.count, 3, 'oneself counts; the blocked one does not');
  assert.deepEqual(got.friends, [
    { id: 'f1', name: '朋友', uid: '654321', online: false },
    { id: 'f2', name: '乙', uid: '', online: false },
  ]);
  assert.deepEqual(srv.sent('mail'), [{ t: 'mail' }]);

  // a fresh welcome replaces the room; new lines push the oldest out past 300; blocked lines never land
  srv.push({ t: 'welcome', me: ME, players: [], chat: Array.from({ length: 300 }, (_, i) => ({ from: 'p1', text: 'W' + i })) });
  await waitFor(() => S(page, (m) => m.state.S.world[0].text === 'W0'));
  srv.push({ t: 'chat', msg: { from: 'bad', name: '坏人', text: 'blocked' } });
  srv.push({ t: 'chat', msg: { from: 'p1', name: '一', text: 'new' } });
  await waitFor(() => S(page, (m) => m.state.S.world.at(-1).text === 'new'));
  const w = await S(page, (m) => m.state.S.world.map((x) => x.text));
  assert.equal(w.length, 300);
  assert.equal(w[0], 'W1');
  assert.ok(!w.includes('blocked'));
  await done();
});

test('incoming whispers: copies within 2.5 s among the last 6 lines, or with the same stamp, are dropped and not announced', async () => {
  const { page, done } = await session({ welcome: null });
  const T = 1_700_000_000_000;
  const w = (text, dt, from = 'p1') => ({ t: 'dwhisper', from, fromName: '小一', text, at: T + dt });
  // [message, lines of p1 after it, toasts after it]
  const steps = [
    [w('hi', 0), 1, 1],
    [w('hi', 1000), 1, 1], // the same whisper through a second client of the sender
    [w('hi', 3000), 2, 2],
    [w('something else', 3000), 2, 2], // same stamp → same id
    [w('hi', 3000, 'p2'), 2, 3], // another sender has a list of its own
    ...['a', 'b', 'c', 'd', 'e', 'f'].map((t, i) => [w(t, 3100 + i), 3 + i, 4 + i]),
    [w('hi', 3500), 9, 10], // the last "hi" is now 7 lines back
    [w('edge', 10000), 10, 11],
    [w('edge', 12500), 11, 12], // exactly 2500 ms apart is not a copy
    [w('edge', 14999), 11, 12],
  ];
  for (const [msg, lines, n] of steps) {
    await handle(page, msg);
    const got = await S(page, (m) => (m.state.S.dms.p1 || []).length);
    assert.deepEqual([got, (await toasts(page)).length], [lines, n], `after ${msg.from} ${msg.text} @+${msg.at - T}`);
  }
  const first = await S(page, (m) => m.state.S.dms.p1[0]);
  assert.deepEqual(first, { id: 'in' + T, from: 'p1', name: '小一', text: 'hi', at: T, mine: false });

  // no stamp: the local clock; no name: "朋友"; the toast previews 20 characters
  const long = '一二三四五六七八九十一二三四五六七八九十多出来的';
  const before = Date.now();
  await handle(page, { t: 'dwhisper', from: 'p3', text: long });
  const line = await S(page, (m) => m.state.S.dms.p3[0]);
  assert.ok(line.at >= before && line.at <= Date.now() + 1000, `at ${line.at}`);
  assert.equal(line.id, 'in' + line.at);
  assert.equal((await toasts(page)).at(-1), '朋友：' + long.slice(0, 20));
  // the name and the words each in their own <bdi>: a right-to-left name cannot swap places with them
  await handle(page, { t: 'dwhisper', from: 'p4', fromName: '\u202Eאבג', text: '123 go', at: 7 });
  assert.deepEqual(await page.evaluate(() => [...document.getElementById('toast').childNodes].map((n) => [n.nodeName, n.textContent])),
    [['BDI', 'אבג'], ['#text', '：'], ['BDI', '123 go']]);
  await done();
});

test('own whispers: both frames go out, the cache keeps one; blocked or disconnected records nothing', async () => {
  const { page, srv } = await session({ storage: { nookvale_block: '["bad"]' } });
  await S(page, (m) => { m.state.S.dmWith = { id: 'p1', name: '小一' }; return m.modes.openSheet('whisper', { person: m.state.S.dmWith }); });
  await page.fill('#dmIn', '同一句');
  await page.press('#dmIn', 'Enter');
  await sleep(30); // a later millisecond, so only the text rule can tell them apart
  await page.fill('#dmIn', '同一句');
  await page.press('#dmIn', 'Enter');
  await waitFor(() => srv.sent('whisper').length === 2);
  assert.deepEqual(srv.sent('whisper'), [{ t: 'whisper', to: 'p1', text: '同一句' }, { t: 'whisper', to: 'p1', text: '同一句' }]);
  const cache = await S(page, (m) => m.state.S.dms.p1);
  assert.equal(cache.length, 1);
  assert.deepEqual({ ...cache[0], id: undefined, at: undefined }, { id: undefined, at: undefined, from: 'me', name: '我', text: '同一句', mine: true });
  assert.match(cache[0].id, /^me\d+$/);
  await waitFor(() => page.evaluate(() => document.querySelectorAll('#dmList .bub.me').length === 1));

  await S(page, (m) => m.session.whisperTo('bad', '你好'));
  assert.equal((await toasts(page)).at(-1), '你把 TA 拉黑了，先解除才能发消息');

  await srv.close();
  await waitFor(() => S(page, (m) => !m.state.S.ws || m.state.S.ws.readyState !== 1));
  await S(page, (m) => m.session.whisperTo('p1', '没发出去'));
  assert.equal((await toasts(page)).at(-1), '还没连上服务器，等一下再试');
  assert.deepEqual(await S(page, (m) => [m.state.S.dms.p1.length, m.state.S.dms.bad]), [1, undefined]);
  assert.equal(srv.sent('whisper').length, 2);
  assert.deepEqual(page.errors, []);
  await page.ctx.close();
});

test('whisper alerts follow the preferences; do-not-disturb still records and refreshes the open sheet', async () => {
  const { page, done } = await session({ storage: { nookvale_dnd: 'true', nookvale_dmSound: 'true' } });
  await countPings(page);
  await S(page, (m) => { m.state.S.dmWith = { id: 'p1', name: '小一' }; return m.modes.openSheet('whisper', { person: m.state.S.dmWith }); });
  const rows = [
    // prefs (the first row is what was stored), toast?, sound?
    [{}, false, false],
    [{ dnd: false, dmAlert: true, dmSound: false }, true, false],
    [{ dnd: false, dmAlert: false, dmSound: true }, false, true],
    [{ dnd: false, dmAlert: true, dmSound: true }, true, true],
    [{ dnd: true, dmAlert: true, dmSound: true }, false, false],
  ];
  let i = 0;
  for (const [prefs, toast, sound] of rows) {
    i += 1;
    await S(page, (m, p) => Object.assign(m.state.S.prefs, p), prefs);
    const t0 = (await toasts(page)).length;
    const p0 = await page.evaluate(() => window.__pings);
    await handle(page, { t: 'dwhisper', from: 'p1', fromName: '小一', text: 'msg' + i, at: 1000 * i });
    await waitFor(() => page.evaluate((t) => [...document.querySelectorAll('#dmList .bub.them')].some((b) => b.textContent === t), 'msg' + i));
    const got = [(await toasts(page)).length - t0, (await page.evaluate(() => window.__pings)) - p0];
    assert.deepEqual(got, [toast ? 1 : 0, sound ? 1 : 0], `prefs ${JSON.stringify(prefs)}`);
    if (toast) assert.equal((await toasts(page)).at(-1), '小一：msg' + i);
  }
  assert.equal(await S(page, (m) => m.state.S.dms.p1.length), rows.length);
  await done();
});

test('people: arrivals append, updates replace in place, oneself is never listed, an open card follows', async () => {
  const { page, srv, done } = await session({ welcome: { players: [{ id: 'p1', name: '一' }, { id: 'p2', name: '二' }] } });
  const online = () => S(page, (m) => m.state.S.online.map((p) => p.id + ':' + (p.name || '')));
  await handle(page, { t: 'pjoin', p: { id: 'p3', name: '三' } });
  await handle(page, { t: 'pupd', p: { id: 'p1', name: '一改' } });
  await handle(page, { t: 'pupd', p: { ...ME, name: '冒名' } });
  await handle(page, { t: 'pjoin', p: { ...ME, name: '冒名' } });
  assert.deepEqual(await online(), ['p1:一改', 'p2:二', 'p3:三']);
  assert.equal(await S(page, (m) => m.state.S.me.name), '我自己');
  assert.equal(await page.textContent('#bOnline'), '4');

  await S(page, (m) => m.modes.openCard(m.state.S.online[1]));
  await handle(page, { t: 'pupd', p: { id: 'p2', name: '二', at: 'desk', act: 'type', note: '开会' } });
  await waitFor(() => page.evaluate(() => document.querySelector('#sheet .pill')?.textContent === '二 · 在桌面打字中 · 开会'));
  await handle(page, { t: 'pleave', id: 'p2' });
  assert.deepEqual(await online(), ['p1:一改', 'p3:三']);
  assert.equal(await S(page, (m) => m.state.S.sheet && m.state.S.sheet.kind), 'card', 'a card stays open when its person leaves');

  // by id, whatever the ids have in common: the right ones leave, a leave of nobody changes nothing,
  // one who comes back stands last
  const long = 'u'.repeat(120);
  for (const i of [1, 2, 3]) await handle(page, { t: 'pjoin', p: { id: long + i, name: 'L' + i } });
  for (const id of [long + 2, long, long + 9, 'p9']) await handle(page, { t: 'pleave', id });
  await handle(page, { t: 'pleave', id: 'p1' });
  await handle(page, { t: 'pjoin', p: { id: 'p1', name: '一回来' } });
  assert.deepEqual(await online(), ['p3:三', long + '1:L1', long + '3:L3', 'p1:一回来']);

  // "me" replaces the own record and, when it carries one, the friend list (a friend just added);
  // one without a list keeps the list
  srv.push({ t: 'me', me: { ...ME, name: '新名字', friends: [{ id: 'fx', name: 'X' }] } });
  await waitFor(() => S(page, (m) => m.state.S.me.name === '新名字'));
  assert.deepEqual(await S(page, (m) => m.state.S.friends), [{ id: 'fx', name: 'X', uid: '', online: false }]);
  srv.push({ t: 'me', me: { ...ME, name: '又改了', friends: undefined } });
  await waitFor(() => S(page, (m) => m.state.S.me.name === '又改了'));
  assert.deepEqual(await S(page, (m) => m.state.S.friends.map((f) => f.id)), ['fx']);
  await done();
});

test('acctOk: anonymous → "login" with the new token; logged in → token kept and a toast only', async () => {
  const { page, srv, done } = await session({ welcome: null });
  await S(page, (m) => m.modes.openSheet('login', {}));
  srv.push({ t: 'acctOk' }); // no token: nothing to log in with
  srv.push({ t: 'acctOk', token: 'T1' });
  await waitFor(() => srv.sent('login').length === 1);
  assert.deepEqual(srv.sent('login'), [{ t: 'login', token: 'T1', desk: true }]);
  srv.push({ t: 'welcome', me: ME, players: [], chat: [] });
  await waitFor(() => S(page, (m) => !!m.state.S.me && !m.state.S.sheet));

  srv.push({ t: 'acctOk', token: 'T2' });
  await waitFor(async () => (await toasts(page)).includes('账号登记好了，下次用账号密码登'));
  await sleep(150);
  assert.equal(srv.sent('login').length, 1, 'no second login');
  assert.deepEqual(await S(page, (m) => [m.state.S.token, localStorage.getItem('nookvale_token')]), ['T2', '"T2"']);
  const saved = (await calls(page, ['save_token'])).map((c) => c.args);
  assert.deepEqual(saved, [{ server: srv.url, token: 'T1' }, { server: srv.url, token: 'T2' }]);
  await done();
});

test('login failures against the park: an expired token and a suspended account end in the login sheet; the sheet then logs in', async () => {
  const park = await startPark();
  try {
    const amy = park.world.createAccount('amy', 'secret1', { name: '阿美' });
    const banned = park.world.createAccount('zed', 'secret2');
    park.world.ban(banned, '违规发言，停用七天');
    const rows = [
      // stored token, text in the sheet, token kept afterwards
      ['expired', '登录态过期了，请重新登录', null],
      [park.world.issueToken(banned), '违规发言，停用七天', 'kept'],
    ];
    for (const [token, err, after] of rows) {
      const page = await openPage(browser, ui.url, { server: park.url, storage: { nookvale_token: JSON.stringify(token) } });
      await waitFor(() => page.evaluate(() => document.getElementById('lerr')?.textContent), { timeout: 5000 });
      await sleep(600); // the park follows with an anonymous welcome: the sheet must stay
      const got = await S(page, (m) => ({
        sheet: m.state.S.sheet && m.state.S.sheet.kind, lerr: document.getElementById('lerr')?.textContent,
        me: m.state.S.me, token: m.state.S.token, stored: localStorage.getItem('nookvale_token'),
      }));
      assert.deepEqual(got, {
        sheet: 'login', lerr: err, me: null,
        token: after ? token : null, stored: after ? JSON.stringify(token) : 'null',
      }, `token ${token}`);
      assert.deepEqual(page.errors, []);
      if (after) { await page.ctx.close(); continue; }

      // in the open sheet: a wrong password shows in its error line, the right one logs in
      await watchToasts(page);
      await sheetSettled(page, 'login');
      await page.fill('#acc', 'amy');
      await page.fill('#pass', 'wrong');
      await page.click('[data-act="login"]');
      await waitFor(() => page.evaluate(() => document.getElementById('lerr')?.textContent === '账号或密码不对'));
      await sheetSettled(page, 'login');
      await page.fill('#acc', ' amy ');
      await page.fill('#pass', 'secret1');
      await page.click('[data-act="login"]');
      await waitFor(() => S(page, (m, id) => m.state.S.me && m.state.S.me.id === id && !m.state.S.sheet, amy.id));
      assert.deepEqual(await toasts(page), []);
      // with the sheet closed a failure is a toast
      await handle(page, { t: 'acctFail' });
      assert.deepEqual(await toasts(page), ['登录失败']);
      assert.deepEqual(page.errors, []);
      await page.ctx.close();
    }
  } finally {
    await park.close();
  }
});

test('block drops the whisper cache and unblock from the blacklist dialog does not bring it back', async () => {
  const { page, srv, done } = await session({ welcome: { players: [{ id: 'p1', name: '小坏' }] } });
  for (const [text, at] of [['一', 1], ['二', 2]]) await handle(page, { t: 'dwhisper', from: 'p1', fromName: '小坏', text, at });
  await S(page, (m) => m.session.doBlock(m.state.S.online[0]));
  await waitFor(() => srv.sent('block').length === 1);
  assert.deepEqual(srv.sent('block'), [{ t: 'block', to: 'p1', on: true }]);
  assert.deepEqual(await S(page, (m) => ({
    dms: m.state.S.dms.p1, count: m.state.onlineCount(),
    block: localStorage.getItem('nookvale_block'), names: localStorage.getItem('nookvale_blockNames'),
  })), { dms: undefined, count: 1, block: '["p1"]', names: '{"p1":"小坏"}' });
  assert.equal((await toasts(page)).at(-1), '已拉黑 小坏，以后看不到 TA 说话了');

  // nothing of theirs comes in any more
  await handle(page, { t: 'dwhisper', from: 'p1', text: '还在吗', at: 5 });
  await handle(page, { t: 'chat', msg: { from: 'p1', name: '小坏', text: '喂' } });
  assert.deepEqual(await S(page, (m) => [m.state.S.dms.p1, m.state.S.world.length]), [undefined, 0]);

  await S(page, (m) => { m.actions.showBlacklist(); });
  await waitFor(() => page.evaluate(() => document.querySelector('#sheet [data-i="0"]')?.textContent === '解除 小坏'));
  await page.click('#sheet [data-i="0"]');
  await waitFor(() => srv.sent('block').length === 2);
  assert.deepEqual(srv.sent('block')[1], { t: 'block', to: 'p1', on: false });
  assert.deepEqual(await S(page, (m) => [m.state.S.dms.p1, m.session.blockList(), localStorage.getItem('nookvale_block'), m.state.onlineCount()]),
    [undefined, [], '[]', 2]);
  assert.equal((await toasts(page)).at(-1), '已把 小坏 移出黑名单');
  await handle(page, { t: 'dwhisper', from: 'p1', text: '又来了', at: 9 });
  assert.deepEqual(await S(page, (m) => m.state.S.dms.p1.map((l) => l.text)), ['又来了']);
  await done();
});

test('the blacklist names a nameless entry "已注销的账号" and is sorted by name', async () => {
  const names = { z: 'Zed', n: '', a: 'Amy', m: 'Mia' };
  const page = await openPage(browser, ui.url, { server: 'http://127.0.0.1:9/', storage: { nookvale_blockNames: JSON.stringify(names) } });
  const list = await S(page, (m) => m.session.blockList());
  assert.deepEqual(list.filter((e) => e.id !== 'n'), [{ id: 'a', name: 'Amy' }, { id: 'm', name: 'Mia' }, { id: 'z', name: 'Zed' }]);
  assert.deepEqual(list.find((e) => e.id === 'n'), { id: 'n', name: '已注销的账号' });
  await page.ctx.close();
});

test('markup in names from the server is shown as text: log, whisper sheet, card, mail, search hit, blacklist', async () => {
  const EVIL = '<img src=x onerror=window.__pwn=1>';
  const { page, done } = await session({ welcome: { players: [{ id: 'p1', name: EVIL }] } });
  const text = (sel) => page.evaluate((s) => document.querySelector(s)?.textContent, sel);
  const places = [
    ['log', (m, e) => m.session.handle({ t: 'chat', msg: { from: 'p1', name: e, text: e } }), '#log .who', EVIL],
    ['whisper', (m, e) => { m.state.S.dmWith = { id: 'p1', name: e }; return m.modes.openSheet('whisper', { person: m.state.S.dmWith }); },
      '#sheet h2', '悄悄话 · ' + EVIL],
    ['card', (m, e) => m.modes.openCard({ id: 'p1', name: e, at: 'desk', note: e }), '#sheet .pill', `${EVIL} · 在桌面 · ${EVIL}`],
    ['mail', (m, e) => { m.session.handle({ t: 'dmail', list: [{ k: 'dm', fromName: e, text: e, at: 1 }] }); return m.modes.openSheet('settings', { tab: 'mail' }); },
      '#sheet .mail b', EVIL],
    ['search', async (m, e) => { await m.modes.openSheet('settings', { tab: 'friends' }); m.session.handle({ t: 'fsearch', q: e, hit: { id: 'p1', name: e, uid: '1' } }); },
      '#sheet .fsearch + .row b', EVIL],
    ['blacklist', async (m, e) => { await m.session.doBlock({ id: 'p1', name: e }); m.actions.showBlacklist(); }, '#sheet [data-i="0"]', '解除 ' + EVIL],
  ];
  for (const [where, show, sel, want] of places) {
    await inApp(page, show, EVIL);
    await waitFor(() => text(sel).then((t) => t === want), { timeout: 3000 }).catch(() => {});
    assert.equal(await text(sel), want, where);
    assert.equal(await page.evaluate(() => document.querySelectorAll('#log img, #sheet img').length), 0, where);
  }
  await sleep(100);
  assert.equal(await page.evaluate(() => window.__pwn), undefined);
  await done();
});

test('hostile fields: "__proto__" ids, numbers for strings, lists that are not lists; nothing throws', async () => {
  const { page, done } = await session({ welcome: { players: [{ id: 'p1', name: '一' }] } });
  const frames = [
    { t: 'dwhisper', from: '__proto__', fromName: '原型', text: 'hi', at: 1 },
    { t: 'dwhisper', from: 5, fromName: 6, text: 7, at: '8' },
    { t: 'dwhisper', from: 'p1', text: { x: 1 }, at: 'soon' },
    { t: 'chat', msg: { from: 5, name: 6, text: 7 } },
    { t: 'chat', msg: 'text' },
    { t: 'pjoin', p: 5 },
    { t: 'pupd', p: { id: 'n1', name: 5, outfit: 'x', at: 3 } },
    { t: 'pupd', p: { id: '__proto__', name: [] } },
    { t: 'pleave', id: {} },
    { t: 'dmail', list: 'x' },
    { t: 'dmail', list: [null, 5, { k: 5, fromName: 7, text: 8, at: 'x' }] },
    { t: 'fsearch', q: 5, hit: 'x' },
    { t: 'fsearch', hit: { id: 9, name: 10, uid: 11 } },
    { t: 'dgInvite', from: 'x', title: 5 },
    { t: 'dgSent' },
    { t: 'acctFail', msg: 42 },
    { t: 'me', me: 5 },
    { t: '__proto__' }, { t: 'constructor' }, { t: 'hasOwnProperty' },
    { t: 'welcome', me: { ...ME, friends: 'x' }, players: { 0: { id: 'a' } }, chat: [null, 5, 'text', { from: 'p1', text: 'ok' }] },
    { t: 'welcome', me: 'str', players: 'x', chat: { length: 5 } },
  ];
  for (const f of frames) await handle(page, f);
  await S(page, async (m) => {
    m.view.renderAll();
    for (const tab of ['me', 'mail', 'friends']) await m.modes.openSheet('settings', { tab });
    await m.modes.openCard({ id: 5, name: 6, at: 7, act: 8, note: 9, outfit: 'x' });
  });
  const got = await S(page, (m) => ({
    proto: Object.getPrototypeOf(m.state.S.dms), dm: m.state.S.dms.__proto__, numeric: m.state.S.dms[5],
    me: m.state.S.me, online: m.state.S.online.length, world: m.state.S.world.length, polluted: ({}).length,
  }));
  assert.equal(got.proto, null);
  assert.deepEqual(got.dm.map((l) => [l.name, l.text]), [['原型', 'hi']]);
  assert.deepEqual(got.numeric.map((l) => [l.name, l.text]), [['6', '7']]);
  assert.deepEqual([got.me, got.online, got.world, got.polluted], [null, 0, 0, undefined]);

  // a blacklist entry with that id survives storage and a restart, and can be removed
  await S(page, (m) => m.session.doBlock({ id: '__proto__', name: '原型' }));
  await page.reload();
  await page.waitForFunction(() => document.querySelector('#house svg'));
  assert.deepEqual(await S(page, (m) => [m.session.blockList(), m.state.S.blocked.has('__proto__')]), [[{ id: '__proto__', name: '原型' }], true]);
  await S(page, (m) => m.session.unblock(m.session.blockList()[0]));
  assert.deepEqual(await S(page, (m) => [m.session.blockList(), localStorage.getItem('nookvale_blockNames')]), [[], '{}']);
  await done();
});

test('the stored token goes only to the server that issued it', async () => {
  const A = await startPark();
  const B = await startPark();
  const seen = { A: [], B: [] };
  for (const [k, park] of [['A', A], ['B', B]]) {
    const orig = park.world.handle.bind(park.world);
    park.world.handle = (conn, o) => { seen[k].push(o); return orig(conn, o); };
  }
  try {
    const amy = A.world.createAccount('amy', 'secret1');
    const tA = A.world.issueToken(amy);
    const bob = B.world.createAccount('bob', 'secret2');
    // a token stored before its origin was recorded belongs to the server in use
    const page = await openPage(browser, ui.url, { server: A.url, hash: '#bar', storage: { nookvale_token: JSON.stringify(tA) } });
    await waitFor(() => S(page, (m, id) => m.state.S.me && m.state.S.me.id === id, amy.id));
    const originA = A.url.replace(/\/$/, '');
    assert.equal(await page.evaluate(() => localStorage.getItem('nookvale_tokenOrigin')), JSON.stringify(originA));

    // a login sent before the new socket is open is refused with a toast, so wait for it
    const switchTo = async (url) => {
      await S(page, (m, u) => { m.state.setServer(u); m.net.restartSocket(); }, url);
      await waitFor(() => S(page, (m) => m.state.S.ws && m.state.S.ws.readyState === 1));
    };
    await switchTo(B.url);
    await waitFor(() => B.world.conns.size === 1);
    await waitFor(() => S(page, (m) => m.state.S.me === null));
    await sleep(300);
    assert.deepEqual(seen.B.map((o) => o.t).filter((t) => t === 'login'), [], 'B never sees A\'s token');
    assert.deepEqual(await S(page, (m) => [m.state.S.token, localStorage.getItem('nookvale_token')]), [tA, JSON.stringify(tA)]);
    await page.click('#loginBtn');
    await waitFor(() => S(page, (m) => m.state.S.sheet && m.state.S.sheet.kind === 'login'));
    await page.keyboard.press('Escape');
    await waitFor(() => S(page, (m) => !m.state.S.sheet));

    const loginsA = seen.A.filter((o) => o.t === 'login').length;
    await switchTo(A.url);
    await waitFor(() => S(page, (m, id) => m.state.S.me && m.state.S.me.id === id, amy.id));
    assert.deepEqual(seen.A.filter((o) => o.t === 'login').slice(loginsA), [{ t: 'login', token: tA, desk: true }]);

    // logging in on B through the sheet makes B's token the one kept; A then gets nothing
    await switchTo(B.url);
    await waitFor(() => S(page, (m) => m.state.S.me === null));
    await page.click('#loginBtn');
    await sheetSettled(page, 'login');
    await page.fill('#acc', 'bob');
    await page.fill('#pass', 'secret2');
    await page.click('[data-act="login"]');
    await waitFor(() => S(page, (m, id) => m.state.S.me && m.state.S.me.id === id, bob.id));
    assert.equal(await page.evaluate(() => localStorage.getItem('nookvale_tokenOrigin')), JSON.stringify(B.url.replace(/\/$/, '')));
    const before = seen.A.length;
    await switchTo(A.url);
    await waitFor(() => S(page, (m) => m.state.S.me === null));
    await sleep(300);
    assert.deepEqual(seen.A.slice(before).filter((o) => o.t === 'login'), []);
    assert.deepEqual(page.errors, []);
    await page.ctx.close();

    // at boot too: a token recorded for A is not sent to a stored server B
    const boot = await openPage(browser, ui.url, {
      server: B.url, storage: { nookvale_token: JSON.stringify(tA), nookvale_tokenOrigin: JSON.stringify(originA) },
    });
    const nB = seen.B.length;
    await waitFor(() => S(boot, (m) => m.state.S.ws && m.state.S.ws.readyState === 1));
    await sleep(400);
    assert.deepEqual(seen.B.slice(nB).filter((o) => o.t === 'login'), []);
    assert.equal(await S(boot, (m) => m.state.S.me), null);
    await boot.ctx.close();
  } finally {
    await A.close();
    await B.close();
  }
});

test('a token the web park gives for one server is not kept for the server switched to during the probe', async () => {
  const A = await fakeServer();
  const B = await fakeServer();
  const page = await openPage(browser, ui.url, { server: A.url, answers: { probe_token: 'TA' }, delay: { probe_token: 2500 } });
  const closePage = keep(() => page.ctx.close());
  await waitFor(() => calls(page, ['probe_token']).then((c) => c.length === 1));
  assert.equal((await calls(page, ['probe_token']))[0].args.server, A.url);
  await S(page, (m, u) => { m.state.setServer(u); m.net.restartSocket(); }, B.url);
  assert.equal((await calls(page, ['probe_token']))[0].done, undefined, 'switched while the probe runs');
  await waitFor(() => calls(page, ['probe_token']).then((c) => c[0].done));
  await sleep(400);
  assert.deepEqual([...A.sent('login'), ...B.sent('login')], []);
  assert.notEqual(await page.evaluate(() => localStorage.getItem('nookvale_token')), '"TA"');
  assert.equal(await S(page, (m) => m.state.tokenForServer()), null);
  assert.deepEqual(page.errors, []);
  await closePage();
  await A.close();
  await B.close();
});
