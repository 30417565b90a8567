// The social flows through the real program and the development park, clicked and typed as a
// person would: sign up, the room, whispers, blocking, logging out, and the web park's token.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { startX, startApp, waitFor, sleep } from './harness.mjs';
import { pageDriver, ARTIFACTS as ART } from './page.mjs';
import { Peer } from './peer.mjs';
import { createPark } from '../../server/park.js';


let x, park;
before(async () => {
  mkdirSync(ART, { recursive: true });
  x = await startX();
  park = createPark({ port: 0, quiet: true });
  await park.listen();
});
after(async () => {
  await park?.close();
  x?.stop();
});

const js = (v) => JSON.stringify(v);
const { place, shown, text, click, typeInto, shot } = pageDriver(() => x);

// The toast hides itself after a moment: keep every text it showed.
const recordToasts = (app) => app.cdp.eval(`(() => {
  window.__toasts = [];
  const t = document.getElementById('toast');
  new MutationObserver(() => { if (!t.hidden) window.__toasts.push(t.textContent); })
    .observe(t, { attributes: true, childList: true, characterData: true, subtree: true });
  return true;
})()`);
const toasts = (app) => app.cdp.eval('window.__toasts.slice()');
const toasted = (app, want) => waitFor(`the toast "${want}"`, async () => (await toasts(app)).includes(want), { timeout: 8000, every: 50 });

// Points the page at a park (this file's unless told), boots it again and opens the bar.
async function openBar(app, base = park.url) {
  await waitFor('the window', () => x.visible());
  await app.cdp.eval(`localStorage.setItem('nookvale_server', ${js(base)}); location.reload(); 1`);
  await waitFor('the page again', () => app.cdp.eval(`document.readyState === 'complete' && typeof window.nookvale === 'object'
    && !!document.querySelector('#ball svg')`));
  await recordToasts(app);
  await click(app, '#ball');
  await waitFor('bar mode', () => app.cdp.eval('document.body.classList.contains("mode-bar")'));
}

const figure = (id) => `#floor [data-pid="${id}"]`;

test('sign up, hear the room, whisper both ways, block someone, log out', async () => {
  const app = await startApp(x);
  const peer = await Peer.connect(park.url);
  try {
    await openBar(app);
    assert.equal(await shown(app, '#loginBtn'), true, 'logged out, the bar offers the login');
    await shot('social-01-bar-logged-out');

    // the login sheet: a short password is refused at once, a taken name by the server
    await peer.account('taken', 'pass1234');
    await click(app, '#loginBtn');
    await waitFor('the login sheet', () => shown(app, '#acc'));
    await typeInto(app, '#acc', 'nina');
    await typeInto(app, '#pass', 'abc');
    await click(app, '[data-act="reg"]');
    await waitFor('the short password line', async () => (await text(app, '#lerr')) === '密码至少 4 位');
    await shot('social-02-login-error');
    await typeInto(app, '#acc', 'taken');
    await typeInto(app, '#pass', 'secret-42');
    await click(app, '[data-act="reg"]');
    await waitFor('the taken name line', async () => (await text(app, '#lerr')) === '这个账号已经有人用了');

    await typeInto(app, '#acc', 'nina');
    await typeInto(app, '#pass', 'secret-42');
    await click(app, '[data-act="reg"]');
    const me = await waitFor('the account', () => park.world.find('nina'));
    await waitFor('oneself on the floor', () => shown(app, figure(me.id)));
    await waitFor('the login sheet closed', async () => !(await shown(app, '#acc')));
    assert.equal(await shown(app, '#loginBtn'), false);
    assert.equal(await shown(app, '#input'), true, 'the chat input replaces the login button');
    assert.equal(park.world.connsOf(me.id)[0]?.desk, true, 'logged in as a desk');
    await shot('social-03-logged-in');

    // someone arrives and talks; the name is shown as text, never as markup
    const token = await peer.account('岛<i>主</i>', 'pass1234');
    const other = await peer.login(token);
    await waitFor('the other person on the floor', () => shown(app, figure(other.id)));
    peer.send({ t: 'chat', text: '大家好 <b>呀</b>' });
    await waitFor('the line in the log', async () => ((await text(app, '#log')) || '').includes('大家好 <b>呀</b>'));
    assert.equal(await app.cdp.eval(`!!document.querySelector('#log i, #log b')`), false);
    assert.ok((await text(app, '#log')).includes('岛<i>主</i>'));
    await shot('social-04-room');

    // a whisper: the toast, then the whisper sheet from the person's card, and an answer back
    peer.send({ t: 'whisper', to: me.id, text: '在吗？下班一起走' });
    await toasted(app, '岛<i>主</i>：在吗？下班一起走');
    await shot('social-05-whisper-toast');
    await click(app, figure(other.id));
    await waitFor('the card', () => shown(app, '.cardSheet'));
    await shot('social-06-card');
    await click(app, '.cardSheet [data-k="dm"]');
    await waitFor('the whisper in the sheet', async () => (await text(app, '.bub.them')) === '在吗？下班一起走');
    const answer = peer.next('dwhisper');
    await typeInto(app, '#dmIn', 'ok see you');
    x.run('xdotool', ['key', 'Return']);
    const got = await answer;
    assert.deepEqual([got.from, got.fromName, got.text], [me.id, 'nina', 'ok see you']);
    await waitFor('the own line in the sheet', async () => (await text(app, '.bub.me')) === 'ok see you');
    await shot('social-07-whisper-sheet');
    await click(app, '[data-x]');
    await waitFor('the sheet closed', async () => !(await shown(app, '.whisper')));

    // block: card → 拉黑/举报 → 拉黑; the person leaves the floor and goes quiet
    await click(app, figure(other.id));
    await click(app, '.cardSheet [data-k="block"]');
    await waitFor('the block dialog', () => shown(app, '.paper.ask'));
    assert.equal(await text(app, '.paper.ask [data-i="0"]'), '拉黑');
    await shot('social-08-block-dialog');
    const hidden = peer.next('pleave', (o) => o.id === me.id);
    await click(app, '.paper.ask [data-i="0"]');
    await waitFor('the person gone from the floor', async () => !(await shown(app, figure(other.id))));
    await hidden; // and the blocked one no longer sees us
    assert.ok(park.world.find('nina').blocked.has(other.id));
    assert.ok((await toasts(app)).some((t) => t.startsWith('已拉黑 ')));
    const before = await toasts(app);
    peer.send({ t: 'chat', text: '还能看见我吗' });
    peer.send({ t: 'whisper', to: me.id, text: '喂？' });
    await sleep(1500);
    assert.ok(!(await text(app, '#log')).includes('还能看见我吗'));
    assert.deepEqual(await toasts(app), before, 'no toast for a blocked whisper');
    assert.ok(await shown(app, figure(me.id)), 'oneself stays');
    await shot('social-09-blocked');

    // logout: settings → 我 → 退出登录 → 退出; the web park is logged out too
    const own = await app.cdp.eval(`JSON.parse(localStorage.getItem('nookvale_token'))`);
    assert.ok(own && park.world.tokens.get(own) === me.id);
    assert.deepEqual(await app.cdp.invoke('probe_token', { server: park.url }), { ok: true, value: own },
      'the token was handed to the web park');
    await click(app, '#btnGear');
    await waitFor('the settings sheet', () => shown(app, '[data-act="logout"]'));
    await shot('social-10-settings');
    await click(app, '[data-act="logout"]');
    await waitFor('the confirmation', () => shown(app, '.paper.ask [data-i="1"]'));
    assert.equal(await text(app, '.paper.ask [data-i="1"]'), '退出');
    await click(app, '.paper.ask [data-i="1"]');
    await toasted(app, '已退出登录');
    await waitFor('the login button back', () => shown(app, '#loginBtn'));
    await waitFor('offline at the park', () => !park.world.isOnline(me.id));
    assert.equal(await shown(app, figure(me.id)), false);
    assert.equal(await app.cdp.eval(`localStorage.getItem('nookvale_token')`), 'null');
    await shot('social-11-logged-out');
    assert.deepEqual(await app.cdp.invoke('probe_token', { server: park.url }), { ok: true, value: null },
      'the web park forgot the token');
    const blocked = await app.cdp.eval(`JSON.parse(localStorage.getItem('nookvale_block'))`);
    assert.deepEqual(blocked, [other.id], 'the blacklist outlives the session');
  } finally {
    peer.close();
    await app.stop();
  }
});

test('a token the web park keeps logs the program in at its next start', async () => {
  const peer = await Peer.connect(park.url);
  const token = await peer.account('olli', 'pass1234');
  peer.close();
  const id = park.world.find('olli').id;

  const first = await startApp(x);
  const home = first.home;
  try {
    await openBar(first);
    assert.equal(await shown(first, '#loginBtn'), true);
    // the web park logs in on this machine
    assert.deepEqual(await first.cdp.invoke('save_token', { server: park.url, token }), { ok: true, value: null });
    // local storage reaches the disk a few seconds after a change; SIGTERM gives it no time
    await sleep(6000);
  } finally {
    await first.stop({ keepHome: true });
  }
  const again = await startApp(x, { home });
  try {
    await waitFor('the window', () => x.visible());
    await waitFor('logged in at the park', () => park.world.connsOf(id).some((c) => c.desk), { timeout: 30000, every: 200 });
    await recordToasts(again);
    await click(again, '#ball');
    await waitFor('oneself on the floor', () => shown(again, figure(id)));
    assert.equal(await shown(again, '#loginBtn'), false);
    assert.equal(await again.cdp.eval(`JSON.parse(localStorage.getItem('nookvale_token'))`), token);
    await shot('social-12-token-from-park');
  } finally {
    await again.stop();
  }
});

test('a bot answers a greeting, says no to a game and becomes a friend', async () => {
  const bots = createPark({ port: 0, quiet: true, bots: 1, botPresent: 1, botTickMs: 0, botReplyMs: [300, 400] });
  await bots.listen();
  const peer = await Peer.connect(bots.url);
  await peer.account('pia', 'pass1234');
  peer.close();
  const bot = bots.world.find('bot0');
  const app = await startApp(x);
  try {
    await openBar(app, bots.url);
    await click(app, '#loginBtn');
    await typeInto(app, '#acc', 'pia');
    await typeInto(app, '#pass', 'pass1234');
    await click(app, '[data-act="login"]');
    await waitFor('the bot on the floor', () => shown(app, figure(bot.id)));

    await click(app, figure(bot.id));
    await click(app, '.cardSheet [data-k="greet"]');
    await toasted(app, `已跟 ${bot.name} 打招呼`);
    await toasted(app, `${bot.name}：收到～我在摸鱼`);

    await click(app, figure(bot.id));
    await click(app, '.cardSheet [data-k="game"]');
    await waitFor('the games sheet', () => shown(app, '[data-g="gomoku"]'));
    await shot('social-13-games');
    await click(app, '[data-g="gomoku"]');
    await toasted(app, `已约 ${bot.name} 玩「五子棋」，TA 在网页上就能接`);
    await toasted(app, `${bot.name} 这次没空`);

    await click(app, '#btnGear');
    await click(app, '[data-tab="friends"]');
    await typeInto(app, '#fq', bot.uid);
    await click(app, '[data-act="find"]');
    await waitFor('the search hit', () => shown(app, '[data-act="addfriend"]'));
    await shot('social-14-friend-search');
    await click(app, '[data-act="addfriend"]');
    await toasted(app, '好友申请已发出，对方同意后就是好友');

    // the next welcome brings the new friend
    await openBar(app, bots.url);
    await waitFor('logged in again', () => shown(app, figure(bot.id)));
    await click(app, '#btnGear');
    await click(app, '[data-tab="friends"]');
    await waitFor('the friend listed', async () => ((await text(app, '.settings')) || '').includes('我的好友（1）'));
    assert.ok((await text(app, '.settings')).includes(bot.name));
    await shot('social-15-friends');
  } finally {
    await app.stop();
    await bots.close();
  }
});
