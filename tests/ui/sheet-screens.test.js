// Every social sheet drawn in a window of the size the native side gives it (the sheet, 8 px, the
// bar), at the three bar sizes. Screenshots go to artifacts/ui/sheets/; each is checked for content
// that leaves its paper or the window.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { serveUi, launch, openPage, inApp, waitFor, artifactPath } from './harness.js';

let ui, browser;
before(async () => { ui = await serveUi(); browser = await launch(); });
after(async () => { await browser?.close(); await ui?.close(); });

const DEAD = 'http://127.0.0.1:9/';
const DESKTOP = 'html { background: #5b7a99 !important; }';
const EVIL = '<img src=x onerror="window.__pwn=1">"\'&';
const me = { id: 'me', name: '我自己', uid: '123456', coins: 42, at: 'desk', outfit: { hair: { id: 'bun', color: '#6B3E26' }, top: { color: '#2E6B5E' } },
  friends: [{ id: 'f1', name: '小满', uid: '100001' }, { id: 'f2', name: EVIL, uid: '100002' }, { id: 'f3', name: '', uid: '' }] };
const peer = { id: 'p1', name: '阿青' + EVIL, at: 'desk', act: 'type', note: '赶稿中', outfit: { top: { color: '#7A4F9A' } } };
const now = Date.UTC(2026, 11, 13, 6, 30);
const mails = [
  { k: 'dm', fromName: '小满', text: '晚上一起吃饭吗', at: now },
  { k: 'file', fromName: '阿青', text: '周报.docx', at: now + 60000 },
  { k: 'letter', fromName: '', text: '欢迎来到乐园，每天登录领鱼币', at: now + 120000 },
  { k: 'dm', fromName: EVIL, text: EVIL, at: now + 180000 },
];

// name → how to open it, given the page's modules
const SHEETS = [
  ['settings-me', (m) => m.modes.openSheet('settings', { tab: 'me' })],
  ['settings-mail', (m) => m.modes.openSheet('settings', { tab: 'mail' })],
  ['settings-friends', (m) => { m.state.S.search = { q: '100002', hit: { id: 'f9', name: '<b>搜到</b>', uid: '100009', online: true, isFriend: false }, done: true }; return m.modes.openSheet('settings', { tab: 'friends' }); }],
  ['settings-rooms', (m) => m.modes.openSheet('settings', { tab: 'rooms' })],
  ['settings-settings', (m) => m.modes.openSheet('settings', { tab: 'settings' })],
  ['whisper', (m, a) => {
    m.state.S.dmWith = { id: a.peer.id, name: a.peer.name };
    m.session.pushDM(a.peer.id, { id: 'in1', from: a.peer.id, name: a.peer.name, text: '在吗？' + a.evil, at: 1, mine: false });
    m.session.pushDM(a.peer.id, { id: 'me2', from: 'me', name: '我', text: '在的，刚开完会。这条写得长一点，看看气泡里会不会换行。', at: 5000, mine: true });
    return m.modes.openSheet('whisper', { person: m.state.S.dmWith });
  }],
  ['card', (m, a) => m.modes.openCard(a.peer)],
  ['games', (m, a) => m.modes.openSheet('games', { person: a.peer })],
  ['ask', (m) => { m.dialogs.ask({ title: '退出登录？', message: '退出后桌面上就看不到朋友了，网页那边也会一起退出。', options: [{ title: '取消' }, { title: '退出', primary: true }] }); }],
  ['ask-vertical', (m) => { m.dialogs.ask({ title: '举报 阿青', message: '选一个原因。我们会看 TA 最近的发言和发给你的悄悄话。', options: ['骂人骚扰', '色情低俗', '广告诈骗', '其他', '取消'].map((title) => ({ title })), vertical: true }); }],
  ['prompt', (m) => { m.dialogs.promptSheet({ title: '服务器地址', note: '填乐园的地址，改完会重新连接。\n默认：http://127.0.0.1:8787/', placeholder: 'http://127.0.0.1:8787/', value: 'http://127.0.0.1:8787/' }); }],
  ['login', (m) => { m.state.S.loginErr = '密码不对'; return m.modes.openSheet('login', {}); }],
];

// The window while a sheet is open: the native side sizes it to the sheet + 8 + the bar.
async function sheetPage(scale) {
  const barh = [140, 156, 184][scale];
  const page = await openPage(browser, ui.url, { server: DEAD, viewport: { width: 1100, height: 600 }, storage: { nookvale_scale: String(scale) } });
  await page.addStyleTag({ content: DESKTOP });
  await inApp(page, (m, a) => {
    m.session.handle({ t: 'welcome', me: a.me, players: [a.peer], chat: [{ from: 'p1', name: a.peer.name, text: '大家好' }] });
    m.session.handle({ t: 'dmail', list: a.mails });
    m.state.S.blockedNames.x1 = '糯米';
    m.state.S.blocked.add('x1');
  }, { me, peer, mails });
  return { page, barh };
}

for (const scale of [0, 1, 2]) {
  test(`sheets at bar size ${scale}: drawn inside their paper and the window`, async () => {
    const { page, barh } = await sheetPage(scale);
    for (const [name, open] of SHEETS) {
      await inApp(page, open, { peer, evil: EVIL });
      await waitFor(() => page.evaluate(() => document.body.classList.contains('mode-sheet') && !document.body.classList.contains('geom-shift')));
      const size = await page.evaluate(() => {
        const st = document.documentElement.style;
        return [parseFloat(st.getPropertyValue('--sw')), parseFloat(st.getPropertyValue('--sh'))];
      });
      await page.setViewportSize({ width: 1100, height: size[1] + 8 + barh });
      await page.evaluate(() => { document.getElementById('toast').hidden = true; });
      await page.evaluate(() => new Promise((r) => setTimeout(r, 250))); // entry animation
      await page.screenshot({ path: artifactPath(`sheets/${name}-${scale}.png`) });
      const bad = await page.evaluate(() => {
        const sheet = document.getElementById('sheet').getBoundingClientRect();
        const box = (document.querySelector('#sheet .paper') || document.querySelector('#sheet .cardSheet')).getBoundingClientRect();
        const out = [];
        if (sheet.top < 0 || sheet.bottom > innerHeight - 8) out.push('sheet leaves its place above the bar');
        for (const el of document.querySelectorAll('#sheet button, #sheet input, #sheet h2')) {
          if (el.closest('.scroll, .dmList, .glist')) continue; // scrolling areas may hold more than they show
          const r = el.getBoundingClientRect();
          if (r.width === 0) continue;
          if (r.bottom > box.bottom + 0.5 || r.right > box.right + 0.5 || r.left < box.left - 0.5) out.push(el.outerHTML.slice(0, 60));
        }
        return out;
      });
      assert.deepEqual(bad, [], name);
      if (name === 'games') {
        const [sh, ch] = await page.evaluate(() => { const g = document.querySelector('.glist'); return [g.scrollHeight, g.clientHeight]; });
        assert.ok(sh <= ch, `all games fit without a scroll bar (${sh} > ${ch})`);
      }
      const bar = await page.evaluate(() => document.getElementById('bar').getBoundingClientRect().height);
      assert.equal(bar, barh, `${name}: the bar keeps its height under the sheet`);
      await inApp(page, (m) => (m.state.S.ask ? m.dialogs.dismiss() : m.modes.closeSheet()));
      await page.setViewportSize({ width: 1100, height: 600 });
    }
    assert.equal(await page.evaluate(() => window.__pwn), undefined, 'no markup from a person ever ran');
    assert.deepEqual(page.errors, []);
    await page.ctx.close();
  });
}
