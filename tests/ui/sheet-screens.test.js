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

test('a failure dialog of 40 files in a 1,024-px window scrolls inside its paper; its button always shows', async () => {
  const files = Array.from({ length: 40 }, (_, i) => `/home/u/文档/扫描件第${i + 1}份-季度报表.pdf`);
  // each with a reason of its own: alike reasons would be one entry
  const failed = files.map((f, i) => [f.split('/').pop(), `第 ${i + 1} 页坏了，打不开`]);
  const page = await openPage(browser, ui.url, {
    server: DEAD, viewport: { width: 1100, height: 1024 },
    answers: { pick_files: files, office_run: { done: [], failed, first: null, size: 0 } },
  });
  await page.addStyleTag({ content: DESKTOP });
  await inApp(page, (m) => { m.actions.api.officeRun('pdf2txt'); }); // it settles when the dialog is answered
  await waitFor(() => page.evaluate(() => document.querySelector('#sheet .paper.ask') && !document.body.classList.contains('geom-shift')));
  await page.evaluate(() => new Promise((r) => setTimeout(r, 250)));
  const look = () => page.evaluate(() => {
    const paper = document.querySelector('#sheet .paper').getBoundingClientRect();
    const btn = document.querySelector('#sheet .opts .btn').getBoundingClientRect();
    const p = document.querySelector('#sheet .ask p');
    return {
      paperTop: paper.top, paperBottom: paper.bottom, btnBottom: btn.bottom, btnTop: btn.top,
      inView: document.elementFromPoint(btn.left + btn.width / 2, btn.top + btn.height / 2)?.textContent,
      scrolls: p.scrollHeight > p.clientHeight + 1, barTop: document.getElementById('bar').getBoundingClientRect().top,
    };
  });
  const a = await look();
  await page.screenshot({ path: artifactPath('sheets/failures-40.png') });
  assert.ok(a.paperTop >= 6, 'the paper keeps its margin at the top');
  assert.ok(a.btnBottom <= a.paperBottom && a.paperBottom <= a.barTop - 8 + 0.5, JSON.stringify(a));
  assert.equal(a.inView, '知道了');
  assert.ok(a.scrolls, 'the list scrolls inside the paper');
  // the last file can be reached
  await page.evaluate(() => { const p = document.querySelector('#sheet .ask p'); p.scrollTop = p.scrollHeight; });
  const last = await page.evaluate(() => {
    const p = document.querySelector('#sheet .ask p');
    return p.scrollTop + p.clientHeight >= p.scrollHeight - 1 && p.textContent.includes('扫描件第40份');
  });
  assert.ok(last);
  await page.screenshot({ path: artifactPath('sheets/failures-40-end.png') });
  await page.click('#sheet .opts .btn');
  await waitFor(() => inApp(page, (m) => m.state.S.sheet && m.state.S.sheet.kind === 'office'), { timeout: 3000 });
  assert.deepEqual(page.errors, []);
  await page.ctx.close();
});

// A value made to break out of text and of attribute values; nothing of it may become markup.
const HOSTILE = '"\'><x-pwn data-pwn="1"></x-pwn><img src=x data-pwn=1 onerror="window.__pwn=1">';
test('every field the server sends, hostile, is shown as text in every sheet, the log and the floor', async () => {
  const page = await openPage(browser, ui.url, { server: DEAD, viewport: { width: 1100, height: 760 } });
  const H = HOSTILE;
  const person = (id) => ({ id: id + H, name: H, uid: H, coins: H, at: H, act: H, note: H,
    outfit: { skin: H, hair: { id: H, color: H }, top: { color: H }, bottom: { color: H }, shoes: { color: H }, acc: { head: { id: H } } } });
  const hostileMe = { ...person('me'), friends: [{ id: 'f' + H, name: H, uid: H, online: H }] };
  await inApp(page, (m, a) => {
    const { H } = a;
    m.session.handle({ t: 'welcome', me: a.me, players: [a.p], chat: [{ from: a.p.id, name: H, text: H, at: H }, { from: a.me.id, name: H, text: H }] });
    m.session.handle({ t: 'chat', msg: { from: a.p.id, name: H, text: H, at: H } });
    m.session.handle({ t: 'dmail', list: [{ k: H, fromName: H, text: H, at: H }, { k: 'file', fromName: H, text: H, at: H }] });
    m.session.handle({ t: 'fsearch', q: H, hit: { id: H, name: H, uid: H, online: true } });
    m.session.handle({ t: 'dwhisper', from: a.p.id, fromName: H, text: H, at: 5 });
    m.state.S.dmWith = { id: a.p.id, name: H };
    m.state.S.version = H;
    m.state.S.loginErr = H;
    Object.assign(m.state.S.lan, { shareName: H, link: H, status: H, shareStatus: H, paste: H });
    Object.assign(m.state.S.office, { status: H });
    m.state.S.blockedNames[H] = H;
    return m.modes.setMode('bar');
  }, { H, me: hostileMe, p: person('p') });
  const injected = () => page.evaluate(() => document.querySelectorAll('x-pwn, [data-pwn], [onerror]').length);
  assert.equal(await injected(), 0, 'bar, log and floor');
  const opens = [
    ...['me', 'mail', 'friends', 'rooms', 'settings'].map((tab) => [(m, t) => m.modes.openSheet('settings', { tab: t }), tab]),
    (m) => m.modes.openSheet('whisper', { person: m.state.S.dmWith }),
    (m) => m.modes.openCard(m.state.S.online[0]), (m) => m.modes.openCard(m.state.S.me),
    (m) => m.modes.openSheet('games', { person: m.state.S.online[0] }),
    (m) => m.modes.openSheet('login', {}), (m) => m.modes.openSheet('lan', {}), (m) => m.modes.openSheet('office', {}),
    (m) => { m.actions.showBlacklist(); }, (m) => { m.actions.showAbout(); },
  ];
  for (const [i, step] of opens.entries()) {
    const [open, arg] = Array.isArray(step) ? step : [step];
    await inApp(page, open, arg);
    await waitFor(() => page.evaluate(() => !!document.getElementById('sheet').innerHTML));
    assert.equal(await injected(), 0, `sheet ${i}: ${await page.evaluate(() => document.getElementById('sheet').innerHTML.slice(0, 80))}`);
    await inApp(page, (m) => (m.state.S.ask ? m.dialogs.dismiss() : m.modes.closeSheet()));
  }
  await page.evaluate(() => new Promise((r) => setTimeout(r, 100)));
  assert.equal(await page.evaluate(() => window.__pwn), undefined);
  await page.ctx.close();
});
