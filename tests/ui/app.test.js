// What the page does with the native side's events, and the two hooks that log uncaught errors.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { serveUi, launch, openPage, inApp, waitFor, calls, clearCalls, startPark } from './harness.js';

let ui, browser;
before(async () => { ui = await serveUi(); browser = await launch(); });
after(async () => { await browser?.close(); await ui?.close(); });

const DEAD = 'http://127.0.0.1:9/';
const notes = async (page) => (await calls(page, ['note'])).map((c) => c.args.msg);

test('events: rest on toasts and off only records; about opens its dialog; open-lan the LAN sheet', async () => {
  const page = await openPage(browser, ui.url, { server: DEAD, viewport: { width: 1100, height: 500 } });
  await inApp(page, (m) => m.modes.setMode('bar'));
  await page.evaluate(() => window.__emit('rest', true));
  assert.deepEqual(await page.evaluate(() => [document.getElementById('toast').textContent, document.getElementById('toast').hidden]), ['已藏起来，1 小时后自己回来', false]);
  assert.equal(await inApp(page, (m) => m.state.S.rest), true);
  await page.evaluate(() => { document.getElementById('toast').textContent = ''; window.__emit('rest', false); });
  assert.equal(await page.evaluate(() => document.getElementById('toast').textContent), '');
  assert.equal(await inApp(page, (m) => m.state.S.rest), false);

  await page.evaluate(() => window.__emit('about'));
  await waitFor(() => page.evaluate(() => !!document.querySelector('#sheet .ask')));
  assert.equal(await page.evaluate(() => document.querySelector('#sheet h2').textContent), 'Nookvale · 桌面小屋 v2.7.6');
  assert.equal(await page.evaluate(() => document.querySelector('#sheet p').textContent), '待在屏幕角上，也能和朋友待在一起。\n' + DEAD);
  await page.click('#sheet [data-i="0"]');
  await waitFor(() => inApp(page, (m) => m.state.S.sheet === null));
  await page.evaluate(() => window.__emit('open-lan'));
  await waitFor(() => inApp(page, (m) => m.state.S.sheet && m.state.S.sheet.kind === 'lan'));
  assert.deepEqual(page.errors, []);
  await page.ctx.close();
});

test('an error in a click handler and an unhandled rejection each leave one log line', async () => {
  const page = await openPage(browser, ui.url, { server: DEAD, viewport: { width: 1100, height: 600 } });
  await inApp(page, (m) => {
    m.session.handle({ t: 'welcome', me: { id: 'me', name: '我', friends: [{ id: 'f', name: '友' }] }, players: [], chat: [] });
    return m.modes.openSheet('settings', { tab: 'friends' });
  });
  await waitFor(() => page.evaluate(() => !!document.querySelector('#sheet [data-chat="0"]')));
  // state broken under a real control: the action itself throws
  await inApp(page, (m) => { m.state.S.friends = null; });
  await clearCalls(page);
  await page.click('#sheet [data-chat="0"]');
  await waitFor(async () => (await notes(page)).some((n) => n.startsWith('[ui] [js] ')));
  await page.evaluate(() => { Promise.reject(new Error('没人接')); Promise.reject('纯文本'); });
  await waitFor(async () => (await notes(page)).filter((n) => n.startsWith('[ui] [js] ')).length === 3);
  const js = (await notes(page)).filter((n) => n.startsWith('[ui] [js] '));
  assert.match(js[0], /^\[ui\] \[js\] (Uncaught )?TypeError: .* @actions\.js:\d+:\d+$/);
  assert.deepEqual(js.slice(1), ['[ui] [js] 未处理的 Promise 拒绝 没人接', '[ui] [js] 未处理的 Promise 拒绝 纯文本']);
  await page.ctx.close();
});

test('boot asks the web park for a token unless one issued by this server is stored', async () => {
  const cases = [
    [{}, true],
    [{ nookvale_token: '"T"', nookvale_tokenOrigin: '"http://127.0.0.1:9"' }, false],
    [{ nookvale_token: '"T"', nookvale_tokenOrigin: '"http://127.0.0.1:7"' }, true],
    [{ nookvale_token: '"T"' }, false], // stored before origins were kept: it is this server's
  ];
  for (const [storage, probes] of cases) {
    const page = await openPage(browser, ui.url, { server: DEAD, storage });
    await page.waitForTimeout(150);
    assert.equal((await calls(page, ['probe_token'])).length, probes ? 1 : 0, JSON.stringify(storage));
    await page.ctx.close();
  }
});

test('the page boots under its own policy, which refuses eval, inline script, frames and plugins', async () => {
  const park = await startPark();
  try {
    const page = await openPage(browser, ui.url, { server: park.url, keepCsp: true });
    await waitFor(() => page.evaluate(() => !document.body.classList.contains('need-login') || !!document.querySelector('#house svg')));
    assert.deepEqual(page.errors, [], 'the page booted without an error under the policy');
    const got = await page.evaluate(async () => {
      const seen = [];
      document.addEventListener('securitypolicyviolation', (e) => seen.push(e.effectiveDirective));
      window.__inline = 0;
      window.__timer = 0;
      const s = document.createElement('script');
      s.textContent = 'window.__inline = 1';
      document.body.appendChild(s);
      setTimeout('window.__timer = 1', 0); // a string run as code
      const f = document.createElement('iframe');
      f.src = 'http://127.0.0.1:9/';
      document.body.appendChild(f);
      const o = document.createElement('object');
      o.data = 'http://127.0.0.1:9/x.swf';
      document.body.appendChild(o);
      await new Promise((r) => setTimeout(r, 300));
      return { inline: window.__inline, timer: window.__timer, seen: [...new Set(seen)].sort() };
    });
    assert.deepEqual(got, { inline: 0, timer: 0, seen: ['frame-src', 'object-src', 'script-src', 'script-src-elem'] });
    // the socket to the chat server is allowed: the park sees the desk connected
    await waitFor(() => park.world.conns.size > 0);
    await page.ctx.close();
  } finally {
    await park.close();
  }
});
