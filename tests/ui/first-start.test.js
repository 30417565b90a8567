// A first start as a new user meets it: a server that does not answer, the address changed from
// the login sheet, logins that end, friends seen on both sides, a kick; and the dialogs and
// badges drawn at their measured size.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { WebSocketServer } from '../../server/node_modules/ws/wrapper.mjs';
import { serveUi, launch, startPark, openPage, inApp, waitFor, calls, artifactPath } from './harness.js';

let ui, park, browser;
const pages = new Set();
before(async () => { ui = await serveUi(); park = await startPark(); browser = await launch(); });
after(async () => {
  for (const p of pages) await p.ctx.close().catch(() => {});
  await browser?.close(); await park?.close(); await ui?.close();
});

const DEAD = 'http://127.0.0.1:9/';
const host = (url) => new URL(url).host;
async function open(cfg) {
  const page = await openPage(browser, ui.url, cfg);
  pages.add(page);
  return page;
}
const settled = (page) => waitFor(() => page.evaluate(() => !document.body.classList.contains('geom-shift')));
const text = (page, sel) => page.evaluate((s) => document.querySelector(s)?.textContent ?? null, sel);
const kind = (page) => inApp(page, (m) => m.state.S.sheet && m.state.S.sheet.kind);
const linkUp = (page) => waitFor(() => inApp(page, (m) => m.state.S.link.up));
let n = 0;
const fresh = (who) => who + (++n) + '_' + process.pid;

// Registers through the login sheet of a page and waits for the welcome.
async function registerOn(page, login) {
  await inApp(page, (m, a) => m.actions.api.register(a, 'pass1234'), login);
  await waitFor(() => inApp(page, (m) => !!m.state.S.me));
  return inApp(page, (m) => ({ id: m.state.S.me.id, uid: m.state.S.me.uid, token: m.state.S.token }));
}

test('no server: the bar names the address and keeps trying; the login sheet says so, keeps the typing and changes the address', async () => {
  const page = await open({ server: DEAD, viewport: { width: 1100, height: 156 }, hash: '#bar' });
  await waitFor(() => text(page, '#linkState .linkState'), { timeout: 5000 });
  assert.match(await text(page, '#linkState'), /连不上服务器127\.0\.0\.1:9 没有回应 · 第 1 次重试/);
  await waitFor(async () => /第 2 次重试/.test(await text(page, '#linkState')), { timeout: 6000 });
  await page.screenshot({ path: artifactPath('first-start/bar-unreachable.png') });
  await page.setViewportSize({ width: 1100, height: 430 });

  await inApp(page, (m) => m.modes.openSheet('login', {}));
  await settled(page);
  assert.equal(await text(page, '#sheet .srv span'), '服务器 127.0.0.1:9（连不上，正在重试）');
  await page.fill('#acc', 'nina');
  await page.fill('#pass', 'secret1');
  await page.click('#sheet [data-act="reg"]');
  assert.equal(await text(page, '#lerr'), '连不上服务器 127.0.0.1:9，检查地址后再试', 'no waiting on a socket that is not open');
  assert.deepEqual([await page.inputValue('#acc'), await page.inputValue('#pass')], ['nina', 'secret1']);
  await page.screenshot({ path: artifactPath('first-start/login-unreachable.png') });

  await page.click('#sheet [data-act="server"]');
  await waitFor(async () => (await kind(page)) === 'prompt');
  await settled(page);
  assert.equal(await text(page, '#sheet [data-ok]'), '保存并连接');
  assert.equal(await page.inputValue('#pv'), DEAD);
  await page.screenshot({ path: artifactPath('first-start/prompt-server.png') });
  await page.fill('#pv', host(park.url));
  await page.click('#sheet [data-ok]');
  // the login sheet comes back, now on the park, and the bar's word goes
  await waitFor(async () => (await kind(page)) === 'login');
  await linkUp(page);
  await waitFor(async () => (await text(page, '#sheet .srv span')) === '服务器 ' + host(park.url));
  assert.equal(await text(page, '#linkState'), '');
  assert.deepEqual([await page.inputValue('#acc'), await page.inputValue('#pass')], ['nina', 'secret1']);
  await page.fill('#acc', fresh('nina'));
  await page.click('#sheet [data-act="reg"]');
  await waitFor(async () => !(await kind(page)) && (await inApp(page, (m) => !!m.state.S.me)));
  assert.equal(await inApp(page, (m) => m.state.S.loginPass), '', 'the password is forgotten once logged in');
  assert.deepEqual(page.errors, []);
});

test('a silent server: an attempt ends after its wait, at once when the link drops, and is forgotten on a switch', async () => {
  const wss = new WebSocketServer({ host: '127.0.0.1', port: 0 });
  await new Promise((r) => wss.once('listening', r));
  const silent = `http://127.0.0.1:${wss.address().port}/`;
  try {
    const page = await open({ server: silent, viewport: { width: 1100, height: 430 } });
    await linkUp(page);
    await page.clock.install();
    await inApp(page, (m) => m.modes.openSheet('login', {}));
    const lerr = () => text(page, '#lerr');
    const cases = [
      ['the wait runs out', async () => page.clock.fastForward(12500), '服务器没有回应，等一下再试'],
      ['the server drops the link', async () => { for (const c of wss.clients) c.terminate(); }, '和服务器断开了，再试一次'],
      ['the address is changed', async () => { await inApp(page, (m, s) => { m.state.setServer(s); m.net.restartSocket(); }, DEAD); }, ''],
    ];
    for (const [what, step, want] of cases) {
      await linkUp(page);
      await inApp(page, (m) => m.actions.api.register('nina', 'pass1234'));
      await waitFor(async () => (await lerr()) === '正在登记…');
      await step();
      await waitFor(async () => (await lerr()) === want, { timeout: 5000 }).catch(async () => assert.fail(`${what}: ${await lerr()}`));
      await inApp(page, (m, s) => { m.state.setServer(s); m.net.restartSocket(); }, silent);
    }
    assert.deepEqual(page.errors, []);
  } finally {
    for (const c of wss.clients) c.terminate();
    await new Promise((r) => wss.close(r));
  }
});

test('adding a friend: both friend lists show it at once and the search row says so', async () => {
  const a = await open({ server: park.url, viewport: { width: 1100, height: 716 } });
  const b = await open({ server: park.url, viewport: { width: 1100, height: 716 } });
  await linkUp(a); await linkUp(b);
  await registerOn(a, fresh('ann'));
  const bob = await registerOn(b, fresh('bob'));
  for (const p of [a, b]) await inApp(p, (m) => m.modes.openSheet('settings', { tab: 'friends' }));
  await inApp(a, (m, uid) => m.actions.api.searchFriend(uid), bob.uid);
  await waitFor(() => a.evaluate(() => document.querySelector('#sheet [data-act="addfriend"]')));
  await a.click('#sheet [data-act="addfriend"]');
  for (const p of [a, b]) await waitFor(() => p.evaluate(() => /我的好友（1）/.test(document.querySelector('#sheet .scroll').textContent)));
  await waitFor(() => a.evaluate(() => document.querySelector('#sheet .scroll').textContent.includes('已是好友')));
  assert.equal(await a.evaluate(() => document.querySelector('#sheet .scroll').textContent.includes('申请已发出')), false);
  await settled(a); await settled(b);
  await a.screenshot({ path: artifactPath('first-start/friends-adder.png') });
  await b.screenshot({ path: artifactPath('first-start/friends-added.png') });
  assert.deepEqual([...a.errors, ...b.errors], []);
});

test('kicked by a second desk: logged out at once, and no fight back on a reconnect', async () => {
  const a = await open({ server: park.url, hash: '#bar' });
  await linkUp(a);
  const me = await registerOn(a, fresh('kai'));
  const b = await open({ server: park.url, storage: { nookvale_token: JSON.stringify(me.token), nookvale_tokenOrigin: JSON.stringify(new URL(park.url).origin) } });
  await waitFor(() => inApp(b, (m) => !!m.state.S.me));
  await waitFor(() => inApp(a, (m) => !m.state.S.me));
  await waitFor(async () => (await text(a, '#toast')) === '这个账号在别处登录了');
  assert.equal(await a.evaluate(() => document.getElementById('loginBtn').hidden), false, 'the login button is back');
  // a reconnect of the kicked desk does not log in with its token and push the other desk out
  await inApp(a, (m) => m.net.restartSocket());
  await linkUp(a);
  await new Promise((r) => setTimeout(r, 600));
  assert.equal(await inApp(b, (m) => !!m.state.S.me), true);
  assert.equal(await inApp(a, (m) => !!m.state.S.me), false);
  await a.screenshot({ path: artifactPath('first-start/kicked.png') });
  assert.deepEqual([...a.errors, ...b.errors], []);
});

test('dialogs are as high as their drawn text: no scroll bar, and the sheet they stood in for comes back', async () => {
  const page = await open({ server: DEAD, viewport: { width: 1100, height: 760 } });
  // [name, the sheet under it or null, how it is opened]
  const cases = [
    ['about', null, (m) => { m.actions.showAbout(); }],
    ['guide', 'settings', (m) => { m.actions.showGuide(); }],
    ['logout', 'settings', (m) => { m.actions.rowAct('logout'); }],
    ['block', 'card', (m) => { m.actions.cardAct('block'); }],
    ['blacklist', 'settings', (m) => { m.actions.showBlacklist(); }],
    ['server', 'settings', (m) => { m.actions.changeServer(); }],
    ['pages', 'office', (m) => { m.dialogs.promptSheet({ title: '要留哪几页？', note: '比如 1-3,5 就是第 1 到 3 页再加第 5 页。留空就拆前一半。', placeholder: '1-3,5', ok: '拆分' }); }],
  ];
  for (const [name, under, show] of cases) {
    if (under === 'card') await inApp(page, (m) => m.modes.openCard({ id: 'p1', name: '阿青', at: 'desk' }));
    else if (under) await inApp(page, (m, k) => m.modes.openSheet(k, k === 'settings' ? { tab: 'settings' } : {}), under);
    await settled(page);
    await inApp(page, show);
    await waitFor(() => page.evaluate(() => document.querySelector('#sheet .paper.ask')));
    await settled(page);
    const look = await page.evaluate(() => {
      const paper = document.querySelector('#sheet .paper');
      const p = paper.querySelector('p');
      return { paper: paper.scrollHeight - paper.clientHeight, p: p ? p.scrollHeight - p.clientHeight : 0 };
    });
    assert.deepEqual(look, { paper: 0, p: 0 }, name);
    await page.waitForTimeout(250); // the sheet's fade-in
    await page.screenshot({ path: artifactPath(`first-start/dialog-${name}.png`) });
    await page.keyboard.press('Escape');
    await waitFor(async () => (await kind(page)) === under, { timeout: 3000 }).catch(async () => assert.fail(`${name}: back to ${await kind(page)}`));
    await settled(page);
    if (under) await inApp(page, (m) => m.modes.closeSheet());
  }
  assert.deepEqual(page.errors, []);
});

test('the mail badge is a pill of its own; a long link wraps inside its whisper bubble', async () => {
  const page = await open({ server: DEAD, viewport: { width: 1100, height: 440 } });
  await inApp(page, (m) => {
    m.state.S.mails = Array.from({ length: 12 }, (_, i) => ({ k: 'dm', fromName: 'x', text: 't' + i, at: 0 }));
    m.view.renderBadges();
  });
  const badge = await page.evaluate(() => {
    const el = document.getElementById('bMail');
    const r = el.getBoundingClientRect();
    const cs = getComputedStyle(el);
    return { h: r.height, w: Math.round(r.width), display: cs.display, padding: cs.padding, text: el.textContent, lines: Math.round(r.height / parseFloat(cs.lineHeight)) };
  });
  assert.deepEqual([badge.h, badge.display, badge.padding, badge.text, badge.lines], [14, 'block', '0px 4px', '✉12', 1]);
  assert.ok(badge.w < 40, JSON.stringify(badge));
  await page.setViewportSize({ width: 68, height: 68 }); // the window's size as a ball
  await page.waitForTimeout(100);
  await page.screenshot({ path: artifactPath('first-start/ball-mail-badge.png') });
  await page.setViewportSize({ width: 1100, height: 440 });

  const link = 'http://192.168.1.23:40123/f3/' + 'Ab9'.repeat(15) + '#k=' + 'Zq7_'.repeat(11);
  await inApp(page, (m, l) => {
    m.state.S.me = { id: 'me', name: '我' };
    m.state.S.dmWith = { id: 'p1', name: '阿青' };
    m.state.S.dms.p1 = [{ id: 'in1', from: 'p1', name: '阿青', text: '给你传了个文件：周报.docx\n' + l + '\n' + m.transfer.LINK_HOW, at: 1, mine: false }];
    return m.modes.openSheet('whisper', { person: m.state.S.dmWith });
  }, link);
  await settled(page);
  await page.waitForTimeout(250); // the sheet's fade-in
  const bub = await page.evaluate(() => {
    const b = document.querySelector('#sheet .bub');
    const list = document.getElementById('dmList').getBoundingClientRect();
    const r = b.getBoundingClientRect();
    return { over: b.scrollWidth - b.clientWidth, inside: r.right <= list.right && r.left >= list.left };
  });
  assert.deepEqual(bub, { over: 0, inside: true });
  await page.screenshot({ path: artifactPath('first-start/whisper-link.png') });
  assert.deepEqual(page.errors, []);
});
