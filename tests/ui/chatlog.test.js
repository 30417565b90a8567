// The fading transcript, the input under it and the switch that hides it, in the browser.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { WebSocketServer } from '../../server/node_modules/ws/wrapper.mjs';
import { serveUi, launch, openPage, inApp, waitFor, sleep, artifactPath } from './harness.js';

let ui, browser;
const leftOpen = new Set();
before(async () => { ui = await serveUi(); browser = await launch(); });
after(async () => {
  for (const close of [...leftOpen]) await close().catch(() => {});
  await browser?.close();
  await ui?.close();
});

// nothing listens on port 9 of loopback: the socket just keeps retrying quietly
const DEAD = 'http://127.0.0.1:9/';
const ME = { id: 'me1', name: '我自己', at: 'desk', act: 'type', note: '' };
const msgs = (n, from = 'p1') => Array.from({ length: n }, (_, i) => ({ from, name: '一', text: 'L' + i }));

// What the transcript shows: per line its name, text, opacity and whether it is marked as one's own.
const shown = (page) => page.evaluate(() => ({
  hidden: document.getElementById('log').hidden,
  empty: document.querySelector('#log .empty')?.innerText ?? null,
  lines: [...document.querySelectorAll('#log .line')].map((l) => ({
    who: l.querySelector('.who').textContent, txt: l.querySelector('.txt').textContent,
    op: l.style.opacity, mine: l.classList.contains('mine'),
  })),
}));

test('rows follow the box height, older lines fade, own lines are marked', async () => {
  const page = await openPage(browser, ui.url, { server: DEAD });
  // ball mode: the box has no height yet, so the 96 px of the usual bar are assumed
  await inApp(page, (m, w) => { m.state.S.world = w; m.chatlog.renderLog(true); }, msgs(12));
  assert.deepEqual((await shown(page)).lines.map((l) => l.txt), ['L7', 'L8', 'L9', 'L10', 'L11']);

  await inApp(page, (m) => m.modes.setMode('bar'));
  assert.equal(await page.evaluate(() => document.getElementById('log').clientHeight), 96, 'the usual bar leaves 96 px');

  // [box height, lines shown]
  for (const [h, rows] of [[96, 5], [30, 1], [8, 1], [38, 2], [113, 7]]) {
    const got = await inApp(page, (m, h) => {
      const box = document.getElementById('log');
      Object.assign(box.style, { boxSizing: 'border-box', bottom: 'auto', height: h + 'px' });
      m.chatlog.renderLog(true);
      return [box.clientHeight, box.querySelectorAll('.line').length];
    }, h);
    assert.deepEqual(got, [h, rows], `box ${h} px`);
  }

  await inApp(page, (m, w) => {
    m.state.S.me = { id: 'me1', name: '我自己' };
    m.state.S.world = w;
    document.getElementById('log').style.height = '96px';
    m.chatlog.renderLog(true);
  }, [{ from: 'p1', name: '一', text: 'a' }, { from: 'me1', name: '我自己', text: 'b' }, { from: 'p2', name: '', text: '<b>c</b> & "d"' }]);
  assert.deepEqual((await shown(page)).lines, [
    { who: '一', txt: 'a', op: '0.533', mine: false },
    { who: '我自己', txt: 'b', op: '0.767', mine: true },
    { who: '朋友', txt: '<b>c</b> & "d"', op: '1', mine: false },
  ]);
  assert.equal(await page.evaluate(() => document.querySelector('#log .line:last-child').getAttribute('style')), 'opacity:1.000');

  // no lines: what the box says depends on being logged in
  for (const [me, second] of [[{ id: 'me1' }, '下面说一句？'], [null, '登录之后就能一起聊。']]) {
    await inApp(page, (m, me) => { m.state.S.me = me; m.state.S.world = []; m.chatlog.renderLog(false); }, me);
    assert.equal((await shown(page)).empty, '还没有人说话。\n' + second);
  }
  assert.deepEqual(page.errors, []);
  await page.ctx.close();
});

test('a name in the transcript opens a card: the live record when online, else one made from the line', async () => {
  const page = await openPage(browser, ui.url, { server: DEAD, hash: '#bar' });
  await inApp(page, (m, me) => {
    const S = m.state.S;
    S.me = me;
    S.online = [{ id: 'p1', name: '一', at: 'desk', act: 'type', note: '写周报' }];
    S.world = [
      { from: 'p1', name: '一（旧名）', text: 'a' },
      { from: 'me1', name: '我自己', text: 'b' },
      { from: 'p9', name: '', text: 'c' },
    ];
    m.chatlog.renderLog(true);
  }, ME);
  const fromLine = (id, name) => ({ id, name, at: '', act: '', note: '', outfit: {} });
  // [line, the card's person, its pill]
  const rows = [
    [1, { id: 'p1', name: '一', at: 'desk', act: 'type', note: '写周报' }, '一 · 在桌面打字中 · 写周报'],
    [2, fromLine('me1', '我自己'), '我自己 · 在乐园里'],
    [3, fromLine('p9', '朋友'), '朋友 · 在乐园里'],
  ];
  for (const [n, person, pill] of rows) {
    await page.click(`#log .line:nth-child(${n}) .who`);
    await waitFor(() => page.evaluate(() => document.querySelector('#sheet .pill')?.textContent), { timeout: 3000 });
    assert.equal(await page.textContent('#sheet .pill'), pill, `line ${n}`);
    assert.deepEqual(await inApp(page, (m) => m.state.S.card), person, `line ${n}`);
    await inApp(page, (m) => m.modes.closeSheet());
  }
  assert.deepEqual(page.errors, []);
  await page.ctx.close();
});

test('the input: trimmed text goes out and the field empties; blanks, a composing Enter and no login send nothing', async () => {
  const wss = new WebSocketServer({ host: '127.0.0.1', port: 0 });
  await new Promise((r) => wss.once('listening', r));
  const stop = async () => { leftOpen.delete(stop); for (const c of wss.clients) c.terminate(); await new Promise((r) => wss.close(r)); };
  leftOpen.add(stop);
  const got = [];
  wss.on('connection', (ws) => ws.on('message', (d) => got.push(JSON.parse(String(d)))));
  const push = (o) => { for (const c of wss.clients) c.send(JSON.stringify(o)); };
  const chats = () => got.filter((o) => o.t === 'chat');
  const page = await openPage(browser, ui.url, { server: `http://127.0.0.1:${wss.address().port}/`, hash: '#bar' });
  await waitFor(() => inApp(page, (m) => m.state.S.ws && m.state.S.ws.readyState === 1));
  const field = () => page.evaluate(() => {
    const i = document.getElementById('input');
    return { value: i.value, hidden: i.hidden, login: document.getElementById('loginBtn').hidden };
  });

  // logged out: the button stands in for the field, and a stray submit opens the login sheet
  assert.deepEqual(await field(), { value: '', hidden: true, login: false });
  await inApp(page, (m) => { document.getElementById('input').value = 'hi'; m.chatlog.submit(); });
  await waitFor(() => inApp(page, (m) => m.state.S.sheet && m.state.S.sheet.kind === 'login'));
  await inApp(page, (m) => { document.getElementById('input').value = ''; return m.modes.closeSheet(); });

  push({ t: 'welcome', me: ME, players: [], chat: [] });
  await waitFor(() => field().then((f) => !f.hidden && f.login));
  assert.equal(await page.getAttribute('#input', 'placeholder'), '点这里输入，回车发送');

  await page.fill('#input', '  你好  ');
  await page.press('#input', 'Enter');
  await waitFor(() => chats().length === 1);
  assert.deepEqual(chats(), [{ t: 'chat', text: '你好' }]);
  assert.equal((await field()).value, '');
  assert.deepEqual(await inApp(page, (m) => m.state.S.world), [], 'the line waits for the server to send it back');

  // nothing of these may go out: the next real line must be the next frame
  await page.fill('#input', '    ');
  await page.press('#input', 'Enter');
  for (const init of [{ isComposing: true }, { keyCode: 229 }]) {
    await page.fill('#input', '拼音');
    await page.evaluate((init) => document.getElementById('input')
      .dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true, ...init })), init);
    assert.equal((await field()).value, '拼音', JSON.stringify(init));
  }
  const long = '长'.repeat(200);
  await page.fill('#input', long);
  await page.press('#input', 'Enter');
  await waitFor(() => chats().length === 2);
  assert.deepEqual(chats()[1], { t: 'chat', text: long });
  assert.equal(await page.getAttribute('#input', 'maxlength'), '200');

  push({ t: 'chat', msg: { from: 'me1', name: '我自己', text: '你好' } });
  await waitFor(() => page.evaluate(() => document.querySelector('#log .line.mine .txt')?.textContent === '你好'));

  await stop();
  await waitFor(() => inApp(page, (m) => !m.state.S.ws || m.state.S.ws.readyState !== 1));
  await page.fill('#input', '等会儿再发');
  await page.press('#input', 'Enter');
  assert.equal((await field()).value, '等会儿再发');
  assert.equal(await page.textContent('#toast'), '还没连上服务器，等一下再试');
  assert.equal(chats().length, 2);
  assert.deepEqual(page.errors, []);
  await page.ctx.close();
});

test('hiding the transcript: stored at boot, and the button, the gear menu and the settings switch keep it in step', async () => {
  const page = await openPage(browser, ui.url, { server: DEAD, hash: '#bar', storage: { nookvale_logHidden: 'true' } });
  const state = () => page.evaluate(() => {
    const b = document.getElementById('btnLog');
    return {
      hidden: document.getElementById('log').hidden, off: b.classList.contains('off'), tip: b.getAttribute('data-tip'),
      stored: localStorage.getItem('nookvale_logHidden'), loginBtn: !document.getElementById('loginBtn').hidden,
    };
  });
  const HIDDEN = { hidden: true, off: true, tip: '显示聊天记录', loginBtn: true };
  const SHOWN = { hidden: false, off: false, tip: '收起聊天记录', loginBtn: true };
  assert.deepEqual({ ...(await state()), stored: undefined }, { ...HIDDEN, stored: undefined });

  // a line that arrives while hidden is there the moment the box comes back
  await inApp(page, (m) => m.session.handle({ t: 'chat', msg: { from: 'p1', name: '一', text: '刚才说的' } }));
  const steps = [
    ['the round button', () => page.click('#btnLog'), SHOWN],
    ['the gear menu', async () => {
      await page.click('#btnGear', { button: 'right' });
      assert.equal(await page.textContent('#menu [data-m="log"]'), '收起聊天记录');
      await page.click('#menu [data-m="log"]');
    }, HIDDEN],
    ['the settings switch', () => inApp(page, (m) => m.actions.flip('log', true)), SHOWN],
    ['toggleLog', () => inApp(page, (m) => m.chatlog.toggleLog()), HIDDEN],
  ];
  for (const [how, act, want] of steps) {
    await act();
    await waitFor(() => state().then((s) => s.hidden === want.hidden), { timeout: 3000 }).catch(() => {});
    assert.deepEqual(await state(), { ...want, stored: String(want.hidden) }, how);
    if (!want.hidden) assert.equal((await shown(page)).lines.at(-1)?.txt, '刚才说的', how);
  }
  assert.deepEqual(page.errors, []);
  await page.ctx.close();
});

test('a line cut short is readable whole: a tip with its text, a click opens and closes it; one\'s name said is marked', async () => {
  const page = await openPage(browser, ui.url, { server: DEAD, hash: '#bar' });
  const long = '这句话很长，'.repeat(12) + '<i>完</i> & "尾"';
  await inApp(page, (m, [me, lines]) => { m.state.S.me = me; m.state.S.world = lines; m.chatlog.renderLog(true); }, [ME, [
    { from: 'p1', name: '一', text: '短的' },
    { from: 'p2', name: '二', text: '第二行' },
    { from: 'p3', name: '三', text: '@我自己 看这里' },
    { from: 'p4', name: '四', text: long },
    { from: 'p1', name: '一', text: '最后' },
  ]]);
  const read = () => page.evaluate(() => [...document.querySelectorAll('#log .line')].map((l) => ({
    txt: l.querySelector('.txt').textContent, cls: l.className.replace(/^line ?/, ''), title: l.getAttribute('title'),
    h: Math.round(l.getBoundingClientRect().height), top: l.offsetTop,
  })));
  const before = await read();
  // [text, classes, tip]
  const want = [['短的', '', null], ['第二行', '', null], ['@我自己 看这里', 'ment', null], [long, 'cut', '\u2068四\u2069：\u2068' + long + '\u2069'], ['最后', '', null]];
  assert.deepEqual(before.map((l) => [l.txt, l.cls, l.title]), want);

  await page.click('#log .line.cut .txt');
  await waitFor(async () => (await read()).some((l) => l.cls === 'open'));
  const open = await read();
  const opened = open.find((l) => l.cls === 'open');
  assert.ok(opened.h > 30, `the opened line is ${opened.h} px high`);
  assert.ok(open.every((l) => l.top >= 0), 'no line is left half cut above the box');
  assert.ok(open.length < before.length, 'older lines made room');
  await page.screenshot({ path: artifactPath('chatlog-open.png'), clip: { x: 140, y: 0, width: 290, height: 156 } });

  // a new line keeps it open; a second click closes it
  await inApp(page, (m) => { m.state.S.world.push({ from: 'p2', name: '二', text: '又一句' }); m.chatlog.renderLog(false); });
  assert.ok((await read()).some((l) => l.cls === 'open'));
  await page.click('#log .line.open .txt');
  await waitFor(async () => (await read()).every((l) => l.cls !== 'open'));
  // a click on a whole line does nothing
  await page.click('#log .line:last-child .txt');
  assert.ok((await read()).every((l) => l.cls !== 'open'));
  assert.deepEqual(page.errors, []);
  await page.ctx.close();
});

test('names and words keep their own directions: a login with U+202E or in Hebrew turns no line around', async () => {
  const page = await openPage(browser, ui.url, { server: DEAD, hash: '#bar', viewport: { width: 1100, height: 156 } });
  const lines = [
    { from: 'evil', name: '\u202Enimda', text: 'send me your password' },
    { from: 'p2', name: '二', text: 'hello' },
    { from: 'p3', name: 'אבג', text: '123 abc' },
    { from: 'p4', name: 'Ann', text: '\u202Eright to left' },
    { from: 'p5', name: '五', text: 'after' },
  ];
  await inApp(page, (m, [me, lines]) => {
    m.state.S.me = me;
    m.session.handle({ t: 'welcome', me, players: [{ id: 'evil', name: '\u202Enimda' }], chat: lines });
  }, [{ ...ME, id: 'me1' }, lines]);
  await waitFor(async () => (await shown(page)).lines.length === 5);
  // per line: its name, words, the elements holding them and where on screen the words start
  const got = await page.evaluate(() => [...document.querySelectorAll('#log .line')].map((l) => {
    const who = l.querySelector('.who'), txt = l.querySelector('.txt');
    const at = (el, i) => { const r = document.createRange(); r.setStart(el.firstChild, i); r.setEnd(el.firstChild, i + 1); return r.getBoundingClientRect(); };
    return {
      who: who.textContent, txt: txt.textContent, tags: who.tagName + txt.tagName,
      iso: getComputedStyle(who).unicodeBidi + '/' + getComputedStyle(txt).unicodeBidi,
      wordsAfterName: at(txt, 0).left >= who.getBoundingClientRect().right - 0.5,
      firstBeforeLast: at(txt, 0).left < at(txt, txt.textContent.length - 1).left,
    };
  }));
  assert.deepEqual(got.map((l) => [l.who, l.txt]), [
    ['nimda', 'send me your password'], ['二', 'hello'], ['אבג', '123 abc'], ['Ann', '\u202Eright to left'], ['五', 'after'],
  ], 'the control is gone from the name; words keep theirs');
  for (const l of got) {
    assert.equal(l.tags, 'BDIBDI', l.who);
    assert.equal(l.iso, 'isolate/isolate', l.who);
    assert.ok(l.wordsAfterName, `${l.who}: the words stand after the name`);
  }
  assert.deepEqual(got.map((l) => l.firstBeforeLast), [true, true, true, false, true], 'only the line that asked for it runs right to left');
  await page.locator('#log').screenshot({ path: artifactPath('log-bidi.png') });
  assert.deepEqual(page.errors, []);
  await page.ctx.close();
});
