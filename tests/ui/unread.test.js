// Nothing said while folded is lost: the unread mark on the house, what a click on it opens, the
// desktop notifications while the bar is out of sight and the switch that turns them off.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { serveUi, launch, startPeer, openPage, inApp, calls, clearCalls, waitFor, sleep, artifactPath } from './harness.js';

let ui, browser, peer;
before(async () => { ui = await serveUi(); browser = await launch(); peer = await startPeer(); });
after(async () => { await peer?.close(); await browser?.close(); await ui?.close(); });

const server = () => peer.url();
const push = (o) => peer.push(o);
const ME = { id: 'me1', name: '小满', uid: '123456', at: 'desk', act: '', friends: [] };
const whisper = (from, fromName, text, at) => ({ t: 'dwhisper', from, fromName, text, at });
const letter = (at, fromName = '阿青', text = '周末来玩') => ({ k: 'dm', fromName, text, at });

// A logged-in page in its 68 × 68 ball, with a mailbox of two letters already read once.
async function folded(cfg = {}) {
  const page = await openPage(browser, ui.url, { server: server(), viewport: { width: 68, height: 68 }, ...cfg });
  await waitFor(() => inApp(page, (m) => !!m.state.S.ws && m.state.S.ws.readyState === 1));
  push({ t: 'welcome', me: ME, players: [{ id: 'p2', name: '阿青', at: 'desk' }], chat: [] });
  await waitFor(() => inApp(page, (m) => !!m.state.S.me));
  push({ t: 'dmail', list: [letter(1000), letter(2000)] });
  await waitFor(() => inApp(page, (m) => m.state.S.mails.length === 2));
  await clearCalls(page);
  return page;
}

const mark = (page) => page.evaluate(() => {
  const el = document.getElementById('bUnread');
  return { text: el.hidden ? '' : el.textContent, label: el.getAttribute('aria-label'), tip: document.getElementById('ball').title };
});
const notes = async (page) => (await calls(page, ['notify'])).map((c) => c.args);

test('folded: whispers, letters, invitations and one\'s name leave a mark and reach the desktop', async () => {
  const page = await folded();
  assert.equal((await mark(page)).text, '', 'the mailbox seen at the first login is read');

  push(whisper('p2', '阿青', '在吗？<b>急</b>', 5));
  push({ t: 'dgInvite', from: { name: '老王' }, title: '五子棋' });
  push({ t: 'chat', msg: { from: 'p3', name: '路人', text: '@小满 晚上开会吗' } });
  push({ t: 'chat', msg: { from: 'p3', name: '路人', text: '小满不在吧' } });
  push({ t: 'chat', msg: { from: 'me1', name: '小满', text: '我是小满' } }); // one's own line names nobody
  push({ t: 'chat', msg: { from: 'p3', name: '路人', text: '今天天气不错' } });
  push({ t: 'dmail', list: [letter(1000), letter(2000), letter(3000, '', '你的文件到了')] });
  await waitFor(async () => (await mark(page)).text === '5');
  const m = await mark(page);
  assert.equal(m.label, '没看的：1 条悄悄话、1 封新信、1 个游戏邀请、2 次有人提到你');
  assert.equal(m.tip, '点一下看 阿青 的悄悄话\n' + m.label);
  await page.screenshot({ path: artifactPath('unread-ball.png') });

  // the first goes out at once, the rest of the burst as one summary a few seconds later
  const first = await notes(page);
  assert.deepEqual(first, [{ title: '阿青 的悄悄话', body: '在吗？<b>急</b>' }]);
  await waitFor(async () => (await notes(page)).length === 2, { timeout: 8000 });
  assert.deepEqual((await notes(page))[1], { title: 'Nookvale', body: '又来了 4 条消息：老王、路人、乐园' });

  // a click on the house opens the whispers it marks
  await page.setViewportSize({ width: 1100, height: 700 });
  await page.click('#ball');
  await waitFor(() => inApp(page, (m) => m.state.S.sheet && m.state.S.sheet.kind === 'whisper'));
  assert.equal(await inApp(page, (m) => m.state.S.dmWith.id), 'p2');
  // the bar is in view: what came meanwhile is told once, the whispers are read
  await waitFor(() => page.evaluate(() => !document.getElementById('toast').hidden));
  assert.equal(await page.textContent('#toast'), '你不在的时候：1 个游戏邀请 · 2 次有人提到你');
  assert.equal(await inApp(page, (m) => m.unread.unreadCount()), 1, 'the letter is still unread');
  // the mailbox tab is what reads the letter, also across a restart of the page
  await inApp(page, (m) => m.actions.api.switchTab('mail'));
  await waitFor(() => inApp(page, (m) => m.unread.unreadCount() === 0));
  assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem('nookvale_mailSeen'))), { me1: 3000 });

  // while the bar is in view nothing goes to the desktop; the open conversation is read as it comes
  await inApp(page, (m) => m.modes.openSheet('whisper', { person: m.state.S.dmWith }));
  await clearCalls(page);
  push(whisper('p2', '阿青', '好的', 6));
  await waitFor(() => inApp(page, (m) => m.state.S.dms.p2.length === 2));
  await sleep(200);
  assert.deepEqual(await notes(page), []);
  assert.equal(await inApp(page, (m) => m.unread.unreadCount()), 0);
  assert.deepEqual(page.errors, []);
  await page.ctx.close();
});

test('no desktop notification in do-not-disturb, with the switch off, or when the command fails', async () => {
  const cases = [
    // [what, stored preferences, bridge failure, notifications expected]
    ['do not disturb', { nookvale_dnd: 'true' }, null, 0],
    ['switch off', { nookvale_deskNotify: 'false' }, null, 0],
    ['switch unreadable: on', { nookvale_deskNotify: 'nope' }, null, 1],
    ['no such command yet', {}, '没有这个命令', 1],
  ];
  for (const [what, storage, fail, want] of cases) {
    const page = await folded({ storage, fail: fail ? { notify: fail } : {} });
    push(whisper('p2', '阿青', '在吗', 7));
    await waitFor(async () => (await mark(page)).text === '1');
    await sleep(150);
    assert.equal((await notes(page)).length, want, what);
    assert.deepEqual(page.errors, [], what);
    await page.ctx.close();
  }
});

test('the settings switch stores the preference; with nothing waiting the house opens the bar', async () => {
  const page = await folded({ viewport: { width: 1100, height: 700 } });
  await inApp(page, (m) => m.modes.openSheet('settings', { tab: 'settings' }));
  const sw = '#sheet [data-flip="deskNotify"]';
  await page.waitForSelector(sw);
  assert.equal(await page.evaluate((s) => document.querySelector(s).classList.contains('on'), sw), true, 'on by default');
  await page.click(sw);
  await waitFor(() => page.evaluate((s) => !document.querySelector(s).classList.contains('on'), sw));
  assert.equal(await page.evaluate(() => localStorage.getItem('nookvale_deskNotify')), 'false');
  await page.screenshot({ path: artifactPath('unread-settings.png') });
  await inApp(page, (m) => m.modes.collapse());
  await page.setViewportSize({ width: 68, height: 68 });
  push(whisper('p2', '阿青', '在吗', 8));
  await waitFor(async () => (await mark(page)).text === '1');
  await sleep(150);
  assert.deepEqual(await notes(page), []);
  // the whisper read through the person's card, the house opens the bar again
  await page.setViewportSize({ width: 1100, height: 700 });
  await inApp(page, (m) => { m.state.S.dmWith = { id: 'p2', name: '阿青' }; return m.modes.openSheet('whisper', { person: m.state.S.dmWith }); });
  await inApp(page, (m) => m.modes.collapse());
  assert.equal((await mark(page)).text, '');
  await page.click('#ball');
  await waitFor(() => inApp(page, (m) => m.state.S.mode === 'bar'));
  assert.equal(await inApp(page, (m) => m.state.S.sheet), null);
  assert.deepEqual(page.errors, []);
  await page.ctx.close();
});
