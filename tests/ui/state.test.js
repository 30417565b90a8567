// State, preferences, server address, badges and toast, in the browser against the real modules.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { serveUi, launch, openPage, inApp, waitFor } from './harness.js';

let ui, browser;
before(async () => { ui = await serveUi(); browser = await launch(); });
after(async () => { await browser?.close(); await ui?.close(); });

// nothing listens on port 9 of loopback: the socket just keeps retrying quietly
const DEAD = 'http://127.0.0.1:9/';

test('stored preferences: defaults, stored values, text that is not JSON', async () => {
  const page = await openPage(browser, ui.url, {
    server: DEAD,
    storage: {
      nookvale_dmAlert: 'false', nookvale_dmSound: 'nope{', nookvale_scale: '2', nookvale_locked: 'true',
      nookvale_block: '["x1","x2"]', nookvale_blockNames: '[1,2]', nookvale_token: 'not json',
    },
  });
  const got = await inApp(page, (m) => {
    const { S, LS } = m.state;
    localStorage.setItem('nookvale_bad', '{');
    LS.set('obj', { a: [1, '二'] });
    return {
      prefs: S.prefs, locked: S.locked, blocked: [...S.blocked], names: S.blockedNames, token: S.token,
      bad: LS.get('bad', 'dflt'), missing: LS.get('missing', 7), obj: LS.get('obj', null),
      raw: localStorage.getItem('nookvale_obj'),
      barh: document.documentElement.style.getPropertyValue('--barh'),
    };
  });
  assert.deepEqual(got.prefs, {
    scale: 2, officeMode: false, logHidden: false, dmAlert: false, dmSound: false,
    hideFullscreen: true, autoFiles: true, dnd: false, note: '', deskNotify: true,
  });
  assert.equal(got.locked, true);
  assert.deepEqual(got.blocked, ['x1', 'x2']);
  assert.deepEqual(got.names, {}, 'a list where an object belongs counts as empty');
  assert.equal(got.token, null, 'a token that is not JSON falls back to none');
  assert.equal(got.bad, 'dflt');
  assert.equal(got.missing, 7);
  assert.deepEqual(got.obj, { a: [1, '二'] });
  assert.equal(got.raw, '{"a":[1,"二"]}');
  assert.equal(got.barh, '184px', 'the stored size is applied at boot');
  await page.ctx.close();
});

test('server() and wsUrl(): default, trailing slash, https, and capitals left alone', async () => {
  const page = await openPage(browser, ui.url, { server: DEAD });
  const cases = [
    [null, 'http://127.0.0.1:8787/', 'ws://127.0.0.1:8787/'],
    ['', 'http://127.0.0.1:8787/', 'ws://127.0.0.1:8787/'],
    ['http://park.test:9000', 'http://park.test:9000/', 'ws://park.test:9000/'],
    ['https://park.test/base/', 'https://park.test/base/', 'wss://park.test/base/'],
    ['HTTP://127.0.0.1:9/', 'HTTP://127.0.0.1:9/', 'HTTP://127.0.0.1:9/'],
  ];
  for (const [stored, srv, ws] of cases) {
    const got = await inApp(page, (m, v) => {
      if (v == null) localStorage.removeItem('nookvale_server'); else localStorage.setItem('nookvale_server', v);
      return [m.state.server(), m.state.wsUrl()];
    }, stored);
    assert.deepEqual(got, [srv, ws], `stored ${JSON.stringify(stored)}`);
  }
  await page.ctx.close();
});

test('a capitalised scheme cannot become a socket: toast, and no retry', async () => {
  const page = await openPage(browser, ui.url, { server: 'HTTP://127.0.0.1:9/', hash: '#bar' });
  await waitFor(() => page.evaluate(() => !document.getElementById('toast').hidden));
  assert.equal(await page.textContent('#toast'), '服务器地址不对');
  await new Promise((r) => setTimeout(r, 900));
  assert.deepEqual(await inApp(page, (m) => [m.state.S.ws, m.state.S.retry]), [null, 0]);
  await page.ctx.close();
});

test('badges: hidden at 0 and while logged out, 99 and 99+, mail count', async () => {
  const page = await openPage(browser, ui.url, { server: DEAD });
  // badges are drawn with the next frame's paint
  const show = () => page.evaluate(async () => {
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    return ['bOnline', 'bMail'].map((id) => {
      const el = document.getElementById(id);
      return el.hidden ? null : el.textContent;
    });
  });
  const others = (n) => Array.from({ length: n }, (_, i) => ({ id: 'p' + i, name: 'P' + i }));
  const send = (o) => inApp(page, (m, o) => m.session.handle(o), o);

  await send({ t: 'welcome', players: others(5), chat: [] });
  assert.deepEqual(await show(), [null, null], 'logged out: no people badge even with people online');
  assert.ok(await page.evaluate(() => document.body.classList.contains('need-login')));

  await send({ t: 'welcome', me: { id: 'me', name: '我' }, players: [{ id: 'me' }, ...others(98)], chat: [] });
  assert.deepEqual(await show(), ['99', null], 'oneself counts, and is not listed twice');
  assert.ok(!(await page.evaluate(() => document.body.classList.contains('need-login'))));
  assert.ok(await page.evaluate(() => !!document.querySelector('#house .door-glow')));

  await send({ t: 'pjoin', p: { id: 'p98' } });
  await send({ t: 'pupd', p: { id: 'me', name: 'ignored' } });
  assert.deepEqual(await show(), ['99+', null]);
  await send({ t: 'dmail', list: Array.from({ length: 100 }, () => ({ k: 'dm', text: 'x' })) });
  assert.deepEqual(await show(), ['99+', '✉99+']);
  await send({ t: 'dmail', list: [{ k: 'dm' }, { k: 'file' }] });
  assert.deepEqual(await show(), ['99+', '✉2']);

  // blocked people drop out of the count
  await inApp(page, (m) => { m.state.S.blocked.add('p0'); m.view.renderBadges(); });
  assert.deepEqual(await show(), ['99', '✉2']);
  await send({ t: 'pleave', id: 'p1' });
  await send({ t: 'dmail', list: 'nope' });
  assert.deepEqual(await show(), ['98', null]);
  await page.ctx.close();
});

test('toast: a newer one replaces the text and restarts the 2600 ms', async () => {
  const ctx = await browser.newContext({ viewport: { width: 1100, height: 156 }, bypassCSP: true });
  await ctx.addInitScript(() => localStorage.setItem('nookvale_server', 'http://127.0.0.1:9/'));
  const page = await ctx.newPage();
  await page.clock.install();
  await page.goto(ui.url + 'index.html#bar');
  await page.waitForFunction(() => document.querySelector('#house svg'));
  const state = () => page.evaluate(() => { const t = document.getElementById('toast'); return t.hidden ? null : t.textContent; });
  await inApp(page, (m) => m.notify.toast('一'));
  await page.clock.runFor(1500);
  await inApp(page, (m) => m.notify.toast('二'));
  assert.equal(await state(), '二');
  await page.clock.runFor(1500); // 3000 ms after the first
  assert.equal(await state(), '二', 'the first timer no longer hides it');
  await page.clock.runFor(1200);
  assert.equal(await state(), null);
  await ctx.close();
});

test('without a bridge: calls fail at once, the page still renders, __dev is there', async () => {
  const page = await openPage(browser, ui.url, { server: DEAD, noBridge: true, hash: '#bar' });
  const got = await inApp(page, async (m) => ({
    dev: Object.keys(window.__dev || {}).sort(),
    invoke: await m.bridge.invoke('app_version').then(() => 'resolved', () => 'rejected'),
    mode: document.body.className,
    floor: !!document.querySelector('#floor svg'),
  }));
  assert.deepEqual(got.dev, ['S', 'api', 'closeSheet', 'openSheet', 'renderAll', 'renderFloorView', 'setMode']);
  assert.equal(got.invoke, 'rejected');
  assert.equal(got.mode, 'mode-bar');
  assert.ok(got.floor);
  assert.deepEqual(page.errors, []);
  await page.ctx.close();
});
