// The actions behind the sheets, the two dialogs and the gear menu, in the browser against the
// real modules and a fake native side.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { serveUi, launch, openPage, startPark, inApp, waitFor, calls, clearCalls, artifactPath } from './harness.js';

let ui, browser;
before(async () => { ui = await serveUi(); browser = await launch(); });
after(async () => { await browser?.close(); await ui?.close(); });

const DEAD = 'http://127.0.0.1:9/';
const me = { id: 'me', name: '我自己', uid: '123456' };
const peer = { id: 'p1', name: '阿青', at: 'desk', act: '', note: '' };

async function loggedIn(cfg = {}) {
  const page = await openPage(browser, ui.url, { server: DEAD, viewport: { width: 1100, height: 720 }, ...cfg });
  await inApp(page, (m, a) => m.session.handle({ t: 'welcome', me: a.me, players: [a.peer], chat: [] }), { me, peer });
  await clearCalls(page);
  return page;
}

const settled = (page) => waitFor(() => page.evaluate(() => !document.body.classList.contains('geom-shift')));
const toastText = (page) => page.evaluate(() => document.getElementById('toast').textContent);
const sheetState = (page) => inApp(page, (m) => ({
  kind: m.state.S.sheet && m.state.S.sheet.kind, card: m.state.S.card && m.state.S.card.id,
  html: document.getElementById('sheet').innerHTML.length, visible: !document.getElementById('sheet').hidden,
}));

test('card → games and card → whisper: the new sheet is drawn and keeps its person', async () => {
  const page = await loggedIn();
  for (const [act, kind, sel] of [['game', 'games', '[data-g="gomoku"]'], ['dm', 'whisper', '#dmIn']]) {
    await inApp(page, (m, p) => m.modes.openCard(p), peer);
    await waitFor(async () => (await sheetState(page)).kind === 'card');
    await page.click(`#sheet [data-k="${act}"]`);
    await waitFor(async () => (await sheetState(page)).kind === kind);
    await settled(page);
    await page.waitForTimeout(100);
    const st = await sheetState(page);
    assert.equal(st.card, 'p1', `${kind}: S.card is the person`);
    assert.ok(st.visible && st.html > 0, `${kind}: the sheet is shown with content`);
    assert.equal(await page.locator('#sheet ' + sel).count(), 1);
    await inApp(page, (m) => m.modes.closeSheet());
  }
  assert.equal((await sheetState(page)).card, 'p1', 'closing a whisper or games sheet keeps S.card');
  const log = (await calls(page, ['note'])).map((c) => c.args.msg).filter((s) => s.includes('[card]'));
  assert.match(log[0], /^\[ui\] \[card\] act=game card=阿青 sheet=card ws=\d me=true$/);
  assert.deepEqual(page.errors, []);
  await page.ctx.close();
});

test('dialogs answer after their sheet closed; Escape answers null; the answer may open a sheet', async () => {
  const page = await loggedIn();
  const got = await inApp(page, async (m) => {
    const out = [];
    const p = m.dialogs.ask({ title: 't', message: 'm', options: [{ title: 'a' }, { title: 'b', primary: true }] })
      .then((i) => { out.push(['ask', i, m.state.S.sheet]); return m.modes.openSheet('login', {}); });
    await new Promise((r) => setTimeout(r, 50));
    document.querySelector('#sheet [data-i="1"]').click();
    await p;
    out.push(['after', m.state.S.sheet.kind]);
    const q = m.dialogs.promptSheet({ title: 'p', placeholder: 'x' });
    await new Promise((r) => setTimeout(r, 120));
    document.getElementById('pv').value = '  hello  ';
    document.querySelector('#sheet [data-ok]').click();
    out.push(['prompt', await q, m.state.S.sheet.kind]);
    const e = m.dialogs.promptSheet({ title: 'p' });
    await new Promise((r) => setTimeout(r, 50));
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    out.push(['escape', await e, m.state.S.sheet.kind, m.state.S.ask]);
    return out;
  });
  // a dialog over the login sheet gives it back after its answer
  assert.deepEqual(got, [['ask', 1, null], ['after', 'login'], ['prompt', 'hello', 'login'], ['escape', null, 'login', null]]);
  await page.ctx.close();
});

test('settings switches: autostart failing leaves everything as it was; others store and refresh', async () => {
  const page = await loggedIn({ fail: { autostart_set: '拒绝' } });
  await inApp(page, (m) => m.modes.openSheet('settings', { tab: 'settings' }));
  await settled(page);
  const on = () => page.evaluate(() => document.querySelector('#sheet [data-flip="autostart"]').classList.contains('on'));
  assert.equal(await on(), false);
  await page.click('#sheet [data-flip="autostart"]');
  await waitFor(async () => (await toastText(page)) === '改不了自启设置');
  assert.equal(await on(), false);
  assert.equal(await inApp(page, (m) => m.state.S.autostart), false);
  await page.evaluate(() => { delete window.__fail.autostart_set; });
  await page.click('#sheet [data-flip="autostart"]');
  await waitFor(async () => (await toastText(page)) === '开机后会在右下角等你');
  await waitFor(on);

  await page.click('#sheet [data-flip="hideFullscreen"]');
  await waitFor(async () => (await calls(page, ['set_flag'])).length === 1);
  assert.deepEqual((await calls(page, ['set_flag']))[0].args, { name: 'noHideFullscreen', on: true });
  assert.equal(await page.evaluate(() => localStorage.getItem('nookvale_hideFullscreen')), 'false');

  await page.click('#sheet [data-flip="log"]');
  await waitFor(() => page.evaluate(() => document.getElementById('log').hidden));
  assert.deepEqual(await page.evaluate(() => [document.getElementById('btnLog').className, document.getElementById('btnLog').dataset.tip]), ['rbtn off', '显示聊天记录']);

  await page.click('#sheet [data-seg="scale"] [data-v="2"]');
  await waitFor(async () => (await calls(page, ['set_scale'])).length === 1);
  assert.deepEqual((await calls(page, ['set_scale']))[0].args, { scale: 2 });
  await page.click('#sheet [data-seg="office"] [data-v="1"]');
  await waitFor(async () => (await toastText(page)) === '已切到办公模式，鼠标走开 12 秒会自动收起');
  assert.equal(await inApp(page, (m) => m.state.S.sheet.tab), 'settings', 'the sheet stays on its tab');
  assert.deepEqual(page.errors, []);
  await page.ctx.close();
});

test('rows: copy the friend ID or the invite text; the clipboard failing says so', async () => {
  const cases = [
    [true, 'copyid', '123456', '已复制'],
    [true, 'invite', DEAD + ' 我的好友 ID：123456', '已复制'],
    [false, 'invite', DEAD + ' 我的好友 ID：（先登录）', '已复制'],
    [false, 'copyid', null, '先登录才有好友 ID'],
  ];
  for (const [logged, act, clip, msg] of cases) {
    const page = logged ? await loggedIn() : await openPage(browser, ui.url, { server: DEAD });
    await clearCalls(page);
    await inApp(page, (m, a) => m.actions.rowAct(a), act);
    await waitFor(async () => (await toastText(page)) === msg);
    const c = await calls(page, ['clip']);
    assert.deepEqual(c.map((x) => x.args.text), clip == null ? [] : [clip], `${act} logged=${logged}`);
    await page.ctx.close();
  }
  const page = await loggedIn({ fail: { clip: 'busy' } });
  await inApp(page, (m) => m.actions.copy('x'));
  await waitFor(async () => (await toastText(page)) === '复制失败');
  await page.ctx.close();
});

test('version texts compare part by part', async () => {
  const page = await openPage(browser, ui.url, { server: DEAD });
  const table = [
    ['2.10', '2.9', true], ['2.7.6', '2.7.6.0', false], ['3', '2.9.9', true], ['2.7.6-beta', '2.7.6', false],
    ['2.7.7', '2.7.6', true], ['2.7', '2.7.1', false], ['x.1', '0.0', true], ['', '0', false],
  ];
  const got = await inApp(page, (m, t) => t.map(([a, b]) => m.actions.isNewer(a, b)), table);
  assert.deepEqual(got, table.map((r) => r[2]));
  await page.ctx.close();
});

test('update check: newer → dialog whose download opens the park; same → toast; no answer → toast', async () => {
  for (const [answer, expect] of [[['2.8.0', ''], 'dialog'], [['2.7.6', 'x'], '已经是最新的 v2.7.6'], [null, '连不上服务器，等会儿再试']]) {
    const page = await loggedIn({ answers: { check_update: answer } });
    const done = inApp(page, (m) => m.actions.checkUpdate());
    if (expect === 'dialog') {
      await waitFor(() => page.evaluate(() => !!document.querySelector('#sheet [data-i="1"]')));
      assert.match(await page.evaluate(() => document.getElementById('sheet').textContent), /有新版本 2\.8\.0去网页下载新的安装包，覆盖安装就行。/);
      await page.click('#sheet [data-i="1"]');
      await done;
      await waitFor(async () => (await calls(page, ['open_web'])).length === 1);
    } else {
      await done;
      assert.equal(await toastText(page), expect);
    }
    await page.ctx.close();
  }
});

test('server address: typed text normalised, stored, and the socket restarted at once', async () => {
  const page = await openPage(browser, ui.url, { server: DEAD });
  const norm = await inApp(page, (m) => ['127.0.0.1:9', ' HTTPS://a.b/x ', '', 'http://h', 'Http:/odd'].map(m.state.normalizeServer));
  assert.deepEqual(norm, ['http://127.0.0.1:9/', 'HTTPS://a.b/x/', 'http://127.0.0.1:8787/', 'http://h/', 'Http:/odd/']);
  const before = await page.evaluate(() => window.__sockets.length);
  const p = inApp(page, (m) => m.actions.changeServer());
  await waitFor(() => page.evaluate(() => !!document.getElementById('pv')));
  assert.equal(await page.inputValue('#pv'), DEAD, 'the current address is preset');
  await page.fill('#pv', '127.0.0.1:9/ws');
  await page.press('#pv', 'Enter');
  await p;
  assert.equal(await page.evaluate(() => localStorage.getItem('nookvale_server')), 'http://127.0.0.1:9/ws/');
  // the dead port closes every socket at once, so retries to the old address may come while the
  // prompt is open; once the new address is used, nothing goes to the old one again
  const socks = await page.evaluate((n) => window.__sockets.slice(n).map((s) => s.url), before);
  const first = socks.indexOf('ws://127.0.0.1:9/ws/');
  assert.ok(first >= 0, socks.join(' '));
  assert.deepEqual([...new Set(socks.slice(first))], ['ws://127.0.0.1:9/ws/']);
  assert.equal(await toastText(page), '换好了，正在重连…');
  await page.ctx.close();
});

// Every item of the gear menu inside the window and the topmost thing at its own centre.
const menuReach = (page) => page.evaluate(() => {
  const out = [];
  for (const b of document.querySelectorAll('#menu [data-m]')) {
    const r = b.getBoundingClientRect();
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    if (r.top < 0 || r.left < 0 || r.bottom > innerHeight || r.right > innerWidth || hit !== b) out.push(b.dataset.m);
  }
  return out;
});

test('gear menu: every item inside the bar at every size, from the gear and the house', async () => {
  for (const scale of [0, 1, 2]) {
    const barh = [140, 156, 184][scale];
    for (const from of ['gear', 'house']) {
      const page = await loggedIn({ viewport: { width: 1100, height: barh }, storage: { nookvale_scale: String(scale) } });
      if (from === 'gear') {
        await inApp(page, (m) => m.modes.setMode('bar'));
        await settled(page);
        await page.hover('#bar');
        await page.click('#btnGear', { button: 'right' });
      } else {
        await page.click('#ball', { button: 'right' });
        await waitFor(() => page.evaluate(() => !document.getElementById('menu').hidden));
        await settled(page);
      }
      const items = await page.evaluate(() => [...document.querySelectorAll('#menu [data-m]')].map((b) => b.dataset.m));
      assert.deepEqual(items, ['park', 'log', 'server', 'blocked', 'lan', 'rest', 'openlog', 'about', 'quit']);
      assert.deepEqual(await menuReach(page), [], `bar size ${scale} from the ${from}: items cut off or covered`);
      await page.screenshot({ path: artifactPath(`menu-${from}-${scale}.png`) });
      await page.ctx.close();
    }
  }
});

test('gear menu: items run, the tray entries too; a press outside or Escape hides it', async () => {
  const page = await loggedIn({ viewport: { width: 1100, height: 156 } });
  await inApp(page, (m) => m.modes.setMode('bar'));
  await settled(page);
  const open = async () => { await page.hover('#bar'); await page.click('#btnGear', { button: 'right' }); };
  const hidden = () => page.evaluate(() => document.getElementById('menu').hidden);
  await open();
  assert.equal(await page.evaluate(() => document.querySelector('#menu [data-m="log"]').textContent), '收起聊天记录');
  await page.mouse.click(700, 100);
  assert.equal(await hidden(), true);
  await open();
  await page.keyboard.press('Escape');
  assert.equal(await hidden(), true);
  for (const [item, cmd] of [['rest', 'hide_for_hour'], ['openlog', 'open_log'], ['park', 'open_web'], ['quit', 'quit']]) {
    await open();
    await page.click(`#menu [data-m="${item}"]`);
    assert.equal(await hidden(), true);
    await waitFor(async () => (await calls(page, [cmd])).length === 1);
  }
  assert.deepEqual((await calls(page, ['open_web']))[0].args, { server: DEAD }, 'the park of the server in use');
  await open();
  await page.click('#menu [data-m="lan"]');
  await waitFor(async () => (await sheetState(page)).kind === 'lan');
  await inApp(page, (m) => m.modes.closeSheet());
  await open();
  await page.click('#menu [data-m="about"]');
  await waitFor(async () => (await sheetState(page)).kind === 'ask');
  assert.match(await page.evaluate(() => document.querySelector('#sheet h2').textContent), /^Nookvale · 桌面小屋 v2\.7\.6$/);
  assert.match(await page.evaluate(() => document.querySelector('#sheet p').textContent), /127\.0\.0\.1:9\/$/);
  await inApp(page, (m) => m.dialogs.dismiss());
  await settled(page);
  await open();
  await page.click('#menu [data-m="log"]');
  assert.equal(await page.evaluate(() => document.getElementById('log').hidden), true);
  await open();
  assert.equal(await page.evaluate(() => document.querySelector('#menu [data-m="log"]').textContent), '显示聊天记录');
  assert.deepEqual(page.errors, []);
  await page.ctx.close();
});

test('blacklist dialog: empty note, then one button per entry that unblocks it', async () => {
  const page = await loggedIn();
  const p = inApp(page, (m) => m.actions.showBlacklist());
  await waitFor(() => page.evaluate(() => !!document.querySelector('#sheet .ask')));
  assert.match(await page.evaluate(() => document.getElementById('sheet').textContent), /^黑名单还没有拉黑谁。/);
  await page.keyboard.press('Escape');
  await p;
  await inApp(page, (m) => { m.state.S.blocked.add('b1'); m.state.S.blockedNames.b1 = '糯米'; m.state.S.blocked.add('b2'); m.state.S.blockedNames.b2 = ''; });
  const q = inApp(page, (m) => m.actions.showBlacklist());
  await waitFor(() => page.evaluate(() => !!document.querySelector('#sheet .opts.vert')));
  const buttons = await page.evaluate(() => [...document.querySelectorAll('#sheet .opts button')].map((b) => b.textContent));
  assert.deepEqual(buttons.slice(-1), ['关闭']);
  assert.equal(buttons.length, 3);
  assert.ok(buttons.includes('解除 糯米') && buttons.includes('解除 已注销的账号'));
  await page.click(`#sheet [data-i="${buttons.indexOf('解除 糯米')}"]`);
  await q;
  assert.deepEqual(await inApp(page, (m) => [...m.state.S.blocked]), ['b2']);
  assert.equal(await page.evaluate(() => localStorage.getItem('nookvale_block')), '["b2"]');
  assert.equal(await toastText(page), '已把 糯米 移出黑名单');
  await page.ctx.close();
});

test('login sheet: a refused attempt keeps the account and the password; no server, no waiting', async () => {
  const page = await openPage(browser, ui.url, { server: DEAD, viewport: { width: 1100, height: 430 } });
  await inApp(page, (m) => m.modes.openSheet('login', {}));
  await waitFor(() => page.evaluate(() => document.activeElement && document.activeElement.id === 'acc'));
  await page.fill('#acc', '  <b>nina</b> ');
  await page.fill('#pass', 'abc');
  await page.click('#sheet [data-act="reg"]');
  await waitFor(async () => (await page.textContent('#lerr')) === '密码至少 4 位');
  await waitFor(() => page.evaluate(() => document.activeElement && document.activeElement.id === 'pass'));
  assert.deepEqual([await page.inputValue('#acc'), await page.inputValue('#pass')], ['<b>nina</b>', 'abc']);
  await page.click('#sheet [data-act="login"]');
  await waitFor(async () => (await page.textContent('#lerr')) === '连不上服务器 127.0.0.1:9，检查地址后再试');
  assert.deepEqual([await page.inputValue('#acc'), await page.inputValue('#pass')], ['<b>nina</b>', 'abc']);
  await page.ctx.close();
});

test('a slow window resize: the prompt field still takes the focus once the sheet shows', async () => {
  const page = await openPage(browser, ui.url, { server: DEAD, viewport: { width: 1100, height: 400 }, delay: { open_sheet: 400 } });
  const answer = inApp(page, (m) => m.dialogs.promptSheet({ title: '要留哪几页？', placeholder: '1-3,5' }));
  await page.waitForTimeout(150);
  assert.equal(await page.evaluate(() => document.body.classList.contains('geom-shift')), true, 'still resizing after the 70 ms');
  await waitFor(() => page.evaluate(() => document.activeElement && document.activeElement.id === 'pv'), { timeout: 3000 });
  await page.keyboard.type('2-3');
  await page.keyboard.press('Enter');
  assert.equal(await answer, '2-3');
  await page.ctx.close();
});

test("one's own card offers only what fits oneself", async () => {
  const page = await loggedIn({ viewport: { width: 1100, height: 264 } });
  await inApp(page, (m, me) => m.modes.openCard({ ...me, at: 'desk' }), me);
  await settled(page);
  const keys = () => page.evaluate(() => [...document.querySelectorAll('#sheet [data-k]')].map((b) => [b.dataset.k, b.textContent]));
  assert.deepEqual(await keys(page), [['dress', '换装'], ['decorate', '布置小屋'], ['me', '我的资料']]);
  await page.screenshot({ path: artifactPath('card-own.png') });
  // the others' actions do nothing on oneself, whoever calls them
  for (const k of ['block', 'greet', 'tea', 'dm', 'game', 'file']) await inApp(page, (m, k) => m.actions.api.cardAct(k), k);
  assert.equal((await sheetState(page)).kind, 'card');
  assert.deepEqual(await calls(page, ['pick_files']), []);
  assert.deepEqual(await inApp(page, (m) => [...m.state.S.blocked]), []);
  await page.click('#sheet [data-k="me"]');
  await waitFor(async () => (await sheetState(page)).kind === 'settings');
  // someone else's card keeps all six
  await inApp(page, (m, p) => m.modes.openCard(p), peer);
  await waitFor(async () => (await sheetState(page)).kind === 'card');
  assert.deepEqual((await keys(page)).map(([k]) => k), ['greet', 'dm', 'file', 'tea', 'game', 'block']);
  assert.deepEqual(page.errors, []);
  await page.ctx.close();
});

test('logged out: a greeting, a tea or a file is not drawn as sent', async () => {
  const park = await startPark();
  try {
    const page = await openPage(browser, ui.url, { server: park.url, viewport: { width: 1100, height: 264 } });
    await waitFor(() => inApp(page, (m) => !!m.state.S.ws && m.state.S.ws.readyState === 1));
    for (const k of ['greet', 'tea', 'file']) {
      await inApp(page, (m, p) => m.modes.openCard(p), peer);
      await inApp(page, (m, k) => m.actions.api.cardAct(k), k);
      await waitFor(async () => (await toastText(page)) === '先登录才能这样做');
      await inApp(page, (m) => { document.getElementById('toast').textContent = ''; });
    }
    assert.deepEqual(await inApp(page, (m) => Object.keys(m.state.S.dms)), [], 'no whisper drawn as sent');
    assert.deepEqual(await calls(page, ['pick_files', 'lan_share']), [], 'nothing shared for a whisper that cannot go');
    assert.deepEqual(page.errors, []);
    await page.ctx.close();
  } finally {
    await park.close();
  }
});

test('adding a friend shows the request as sent at once, and sends it once', async () => {
  const page = await loggedIn();
  await inApp(page, (m) => {
    window.__sent = [];
    m.state.S.ws = { readyState: 1, send: (t) => window.__sent.push(JSON.parse(t)), close() {} };
    m.state.S.search = { q: '100009', hit: { id: 'f9', name: '小雨', uid: '100009', online: true, isFriend: false }, done: true };
    return m.modes.openSheet('settings', { tab: 'friends' });
  });
  await settled(page);
  await page.click('#sheet [data-act="addfriend"]');
  await waitFor(async () => !(await page.evaluate(() => document.querySelector('#sheet [data-act="addfriend"]'))));
  assert.match(await page.evaluate(() => document.getElementById('sheet').textContent), /小雨ID 100009 · 在线申请已发出/);
  await inApp(page, (m) => m.actions.api.rowAct('addfriend'));
  assert.deepEqual(await page.evaluate(() => window.__sent.filter((o) => o.t === 'fadd')), [{ t: 'fadd', to: 'f9' }]);
  await page.ctx.close();
});

test('web links open the park of the server in use, the browser when the native side cannot', async () => {
  const other = 'http://park.example.test:9000/';
  const page = await loggedIn({ server: other });
  const opens = [
    (m) => m.actions.api.rowAct('dress'), (m) => m.actions.api.rowAct('decorate'), (m) => m.actions.api.rowAct('room'),
    (m) => m.actions.api.openWeb(), (m) => m.actions.openPark(),
  ];
  for (const f of opens) await inApp(page, f);
  const args = (await calls(page, ['open_web'])).map((c) => c.args);
  assert.deepEqual(args, opens.map(() => ({ server: other })));
  await page.evaluate(() => { window.__fail.open_web = '没有浏览器'; window.__opened = []; window.open = (u) => window.__opened.push(u); });
  await inApp(page, (m) => m.actions.openPark());
  assert.deepEqual(await page.evaluate(() => window.__opened), [other]);
  await page.ctx.close();
});
