// The pages with the keyboard and for assistive technology: every control reachable by Tab and
// named, switches and pressed states exposed, the focus given back to whatever opened a sheet or
// the menu, the menu's arrow keys, a focus ring that shows on paper, and no motion for those who
// asked for less. Screenshots go to artifacts/ui/a11y/.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { serveUi, launch, openPage, inApp, waitFor, artifactPath } from './harness.js';

let ui, browser;
before(async () => { ui = await serveUi(); browser = await launch(); });
after(async () => { await browser?.close(); await ui?.close(); });

const DEAD = 'http://127.0.0.1:9/';
const DESKTOP = 'html { background: #5b7a99 !important; }';
const me = { id: 'me', name: '我自己', uid: '123456', coins: 3, at: 'desk', outfit: {}, friends: [{ id: 'f1', name: '小满', uid: '100001', online: true }] };
const peer = { id: 'p1', name: '阿青', at: 'desk', outfit: {} };

async function loggedIn(cfg = {}) {
  const page = await openPage(browser, ui.url, { server: DEAD, viewport: { width: 1100, height: 720 }, ...cfg });
  await page.addStyleTag({ content: DESKTOP });
  await inApp(page, (m, a) => {
    m.session.handle({ t: 'welcome', me: a.me, players: [a.peer], chat: [{ from: 'p1', name: '阿青', text: '大家好' }] });
    m.session.handle({ t: 'dmail', list: [{ k: 'dm', fromName: '小满', text: '在吗', at: 1 }] });
  }, { me, peer });
  await inApp(page, (m) => m.modes.setMode('bar'));
  await settled(page);
  await focusedIs(page, '#input'); // the bar gives the chat line the focus a moment after it opens
  return page;
}

const settled = (page) => waitFor(() => page.evaluate(() => !document.body.classList.contains('geom-shift')));
const sheetNow = (page) => page.evaluate(async () => {
  const { S } = await import('/app/state.js');
  return S.sheet && !document.getElementById('sheet').hidden && !document.body.classList.contains('geom-shift') ? S.sheet : null;
});
const sheetOpen = (page, kind) => waitFor(async () => (await sheetNow(page))?.kind === kind);
const sheetClosed = (page) => waitFor(() => page.evaluate(async () => {
  const { S } = await import('/app/state.js');
  return !S.sheet && !document.body.classList.contains('geom-shift');
}));
const focused = (page) => page.evaluate(() => {
  const a = document.activeElement;
  if (!a || a === document.body) return 'BODY';
  return a.id ? '#' + a.id : [...a.attributes].filter((x) => x.name.startsWith('data-')).map((x) => `[${x.name}="${x.value}"]`).join('') || a.tagName;
});
const focusedIs = (page, want) => waitFor(async () => (await focused(page)) === want, { timeout: 3000 }).catch(async () => {
  assert.equal(await focused(page), want);
});

// Whatever can be clicked, in the part of the page that is on screen.
const CLICKABLE = 'button, input, a[href], [role="button"], [role="switch"], [data-act], [data-k], [data-tab], [data-flip], '
  + '[data-g], [data-x], [data-chat], [data-i], [data-ok], [data-cancel], [data-more], .row.click';

const SCREENS = [
  ['bar', null],
  ['settings me', (m) => m.modes.openSheet('settings', { tab: 'me' }), 'settings'],
  ['settings mail', (m) => m.modes.openSheet('settings', { tab: 'mail' }), 'settings'],
  ['settings friends', (m) => m.modes.openSheet('settings', { tab: 'friends' }), 'settings'],
  ['settings rooms', (m) => m.modes.openSheet('settings', { tab: 'rooms' }), 'settings'],
  ['settings settings', (m) => m.modes.openSheet('settings', { tab: 'settings' }), 'settings'],
  ['own card', (m) => m.modes.openCard(m.state.S.me), 'card'],
  ['card', (m, a) => m.modes.openCard(a.peer), 'card'],
  ['games', (m, a) => m.modes.openSheet('games', { person: a.peer }), 'games'],
  ['whisper', (m, a) => { m.state.S.dmWith = { id: a.peer.id, name: a.peer.name }; return m.modes.openSheet('whisper', {}); }, 'whisper'],
  ['ask', (m) => { m.dialogs.ask({ title: '退出登录？', message: '网页那边也会一起退出。', options: [{ title: '取消' }, { title: '退出', primary: true }] }); }, 'ask'],
  ['prompt', (m) => { m.dialogs.promptSheet({ title: '服务器地址', note: '改完会重新连接', value: 'http://127.0.0.1:8787/' }); }, 'prompt'],
  ['login', (m) => m.modes.openSheet('login', {}), 'login'],
];

test('every control of every screen is reached by Tab and has a role and a name', async () => {
  const page = await loggedIn();
  for (const [name, open, kind] of SCREENS) {
    if (open) {
      await inApp(page, open, { peer });
      await sheetOpen(page, kind);
    }
    // the controls on screen, by a key that survives a redraw (the link retrying redraws settings);
    // Tab from nowhere must come round to each
    const keys = await page.evaluate(async (sel) => {
      const { S } = await import('/app/state.js');
      const root = S.sheet ? document.getElementById('sheet') : document.getElementById('bar');
      window.__a11yKeys = (el) => {
        const own = el.id ? '#' + CSS.escape(el.id)
          : el.tagName.toLowerCase() + [...el.attributes].filter((x) => x.name.startsWith('data-')).map((x) => `[${x.name}="${CSS.escape(x.value)}"]`).join('');
        return own + '@' + [...root.querySelectorAll(own)].indexOf(el);
      };
      // the menu has its own keys (below); the chat log's names open cards by pointer only
      const list = [...root.querySelectorAll(sel)].filter((el) => el.getClientRects().length && !el.disabled && !el.closest('[hidden], .menu, #log'));
      document.activeElement?.blur();
      return list.map(window.__a11yKeys);
    }, CLICKABLE);
    assert.ok(keys.length > 0, name);
    const reached = new Set();
    for (let i = 0; i < keys.length + 12 && !keys.every((k) => reached.has(k)); i++) {
      await page.keyboard.press('Tab');
      reached.add(await page.evaluate(() => window.__a11yKeys(document.activeElement)));
    }
    assert.deepEqual(keys.filter((k) => !reached.has(k)), [], name + ': not reached by Tab');
    // role and accessible name as the browser computes them
    const scope = open ? '#sheet ' : '#bar ';
    for (const k of keys) {
      const [css, nth] = k.split('@');
      const snap = await page.locator(scope + css).nth(Number(nth)).ariaSnapshot({ timeout: 5000 });
      const first = snap.split('\n')[0];
      assert.match(first, /^- (button|switch|textbox|link) "[^"]+"/, `${name}: ${k} has a role and a name: ${first}`);
    }
    if (open) {
      await page.keyboard.press('Escape');
      await sheetClosed(page);
    }
  }
  assert.deepEqual(page.errors, []);
  await page.ctx.close();
});

test('switches: role switch, named by their setting, checked state follows a click and Space', async () => {
  const page = await loggedIn();
  await inApp(page, (m) => m.modes.openSheet('settings', { tab: 'settings' }));
  await sheetOpen(page, 'settings');
  const names = await page.evaluate(() => [...document.querySelectorAll('#sheet [role="switch"]')].map((b) => b.getAttribute('aria-label')));
  assert.deepEqual(names, ['显示聊天记录', '私聊提醒', '提示音', '桌面通知', '全屏或共享屏幕时藏起来', '自动接收好友的文件', '开机自动启动']);
  for (const label of names) {
    const sw = () => page.getByRole('switch', { name: label, exact: true });
    const was = await sw().isChecked();
    await sw().click();
    await waitFor(async () => (await sw().isChecked()) !== was, { timeout: 3000 });
    // redrawn, the switch keeps the focus, so Space flips it straight back
    await focusedIs(page, await sw().evaluate((b) => `[data-flip="${b.dataset.flip}"]`));
    await page.keyboard.press('Space');
    await waitFor(async () => (await sw().isChecked()) === was, { timeout: 3000 });
  }
  await page.screenshot({ path: artifactPath('a11y-settings-switches.png') });
  assert.deepEqual(page.errors, []);
  await page.ctx.close();
});

test('pressed states: the segmented choices and the lock, whose tip says what a press does', async () => {
  const page = await loggedIn();
  await inApp(page, (m) => m.modes.openSheet('settings', { tab: 'me' }));
  await sheetOpen(page, 'settings');
  const pressed = () => page.evaluate(() => [...document.querySelectorAll('#sheet [data-seg="dnd"] button')].map((b) => b.getAttribute('aria-pressed')));
  assert.deepEqual(await pressed(), ['true', 'false']);
  await page.getByRole('button', { name: '勿扰', exact: true }).click();
  await waitFor(async () => (await pressed())[1] === 'true', { timeout: 3000 });
  assert.deepEqual(await pressed(), ['false', 'true']);
  assert.equal(await page.getAttribute('#sheet [data-seg="dnd"]', 'aria-label'), '状态');
  await page.keyboard.press('Escape');
  await sheetClosed(page);

  const lock = () => page.evaluate(() => {
    const b = document.getElementById('btnLock');
    return [b.getAttribute('aria-pressed'), b.getAttribute('aria-label'), b.getAttribute('data-tip')];
  });
  assert.deepEqual(await lock(), ['false', '锁定长条位置', '锁定：固定长条位置']);
  await page.click('#btnLock');
  assert.deepEqual(await lock(), ['true', '锁定长条位置', '解锁：可以拖动长条']);
  await page.hover('#btnLock');
  await page.waitForTimeout(200);
  await page.screenshot({ path: artifactPath('a11y-lock-tip.png'), clip: { x: 0, y: 0, width: 460, height: 200 } });
  await page.keyboard.press('Enter'); // the lock kept the focus
  assert.deepEqual(await lock(), ['false', '锁定长条位置', '锁定：固定长条位置']);
  await page.ctx.close();
});

// [what, steps] — each step: a key, a click, or an expectation of where the focus is
const RETURNS = [
  ['Esc on settings gives the focus back to the gear', async (page) => {
    await page.focus('#btnGear');
    await page.keyboard.press('Enter');
    await sheetOpen(page, 'settings');
    await page.keyboard.press('Escape');
    await sheetClosed(page);
    await focusedIs(page, '#btnGear');
  }],
  ['the close button gives it back too', async (page) => {
    await page.focus('#btnOffice');
    await page.keyboard.press('Enter');
    await sheetOpen(page, 'office');
    await page.click('#sheet [data-x]');
    await sheetClosed(page);
    await focusedIs(page, '#btnOffice');
  }],
  ['a dialog from a settings row gives the focus back to that row', async (page) => {
    await page.focus('#btnGear');
    await page.keyboard.press('Enter');
    await sheetOpen(page, 'settings');
    await page.focus('#sheet [data-act="logout"]');
    await page.keyboard.press('Enter');
    await sheetOpen(page, 'ask');
    await focusedIs(page, '[data-i="1"]'); // the suggested answer
    await page.keyboard.press('Escape');
    await sheetOpen(page, 'settings');
    await focusedIs(page, '[data-act="logout"]');
    await page.keyboard.press('Escape');
    await sheetClosed(page);
    await focusedIs(page, '#btnGear');
  }],
  ['a tab chosen with the keyboard keeps the focus on its button', async (page) => {
    await page.focus('#btnGear');
    await page.keyboard.press('Enter');
    await sheetOpen(page, 'settings');
    await page.focus('#sheet [data-tab="rooms"]');
    await page.keyboard.press('Enter');
    await waitFor(async () => (await sheetNow(page))?.tab === 'rooms');
    await focusedIs(page, '[data-tab="rooms"]');
    for (let i = 0; i < 3; i++) await page.keyboard.press('Tab'); // the last tab, the close button, the first room
    await focusedIs(page, '[data-act="room"][data-g="gomoku"]');
  }],
  ['a menu item that opens a dialog gives the focus back to the gear', async (page) => {
    await page.focus('#btnGear');
    await page.keyboard.press('Shift+F10');
    await focusedIs(page, '[data-m="park"]');
    for (let i = 0; i < 3; i++) await page.keyboard.press('ArrowDown');
    await focusedIs(page, '[data-m="blocked"]');
    await page.keyboard.press('Enter');
    await sheetOpen(page, 'ask');
    await page.keyboard.press('Escape');
    await sheetClosed(page);
    await focusedIs(page, '#btnGear');
  }],
];

for (const [what, run] of RETURNS) {
  test('focus: ' + what, async () => {
    const page = await loggedIn();
    await run(page);
    assert.deepEqual(page.errors, []);
    await page.ctx.close();
  });
}

test('gear menu: arrows, Home and End move through the items, Esc closes it onto the gear', async () => {
  const page = await loggedIn({ viewport: { width: 1100, height: 380 } });
  await page.focus('#btnGear');
  await page.keyboard.press('Shift+F10');
  await waitFor(() => page.evaluate(() => !document.getElementById('menu').hidden));
  const order = await page.evaluate(() => [...document.querySelectorAll('#menu [role="menuitem"]')].map((b) => `[data-m="${b.dataset.m}"]`));
  assert.equal(order.length, 9);
  assert.equal(await focused(page), order[0]);
  // [key, index focused after it]
  const KEYS = [['ArrowDown', 1], ['ArrowDown', 2], ['ArrowUp', 1], ['End', 8], ['ArrowDown', 0], ['ArrowUp', 8], ['Home', 0], ['ArrowRight', 1]];
  for (const [key, at] of KEYS) {
    await page.keyboard.press(key);
    assert.equal(await focused(page), order[at], key);
  }
  await page.screenshot({ path: artifactPath('a11y-menu-focus.png') });
  // the items are one Tab stop: Tab leaves the menu and closes it
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#menu [role="menuitem"]')].map((b) => b.tabIndex)), Array(9).fill(-1));
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => document.getElementById('menu').hidden), true);
  await focusedIs(page, '#btnGear');
  // Esc on the menu over an open sheet closes the menu only
  await page.keyboard.press('Enter');
  await sheetOpen(page, 'settings');
  await page.focus('#btnGear');
  await page.keyboard.press('Shift+F10');
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => document.getElementById('menu').hidden), true);
  assert.equal((await sheetNow(page))?.kind, 'settings');
  await page.ctx.close();
});

// WCAG relative luminance and contrast of two CSS colours ("rgb(…)" or "#rrggbb")
function rgb(c) {
  const m = c.match(/^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i);
  if (m) return m.slice(1).map((h) => parseInt(h, 16));
  return c.match(/[\d.]+/g).slice(0, 3).map(Number);
}
function lum(c) {
  const [r, g, b] = rgb(c).map((v) => v / 255).map((v) => (v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4));
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}
const contrast = (a, b) => { const [x, y] = [lum(a), lum(b)].sort((p, q) => q - p); return (x + 0.05) / (y + 0.05); };

test('the focus ring stands out 3:1 from every paper colour it is drawn on', async () => {
  const page = await loggedIn();
  await inApp(page, (m) => m.modes.openSheet('settings', { tab: 'settings' }));
  await sheetOpen(page, 'settings');
  await page.focus('#sheet [data-act="decorate"]');
  await page.keyboard.press('Shift+Tab');
  await page.keyboard.press('Tab'); // a keyboard move: the ring is :focus-visible
  const got = await page.evaluate(() => {
    const a = document.activeElement;
    const cs = getComputedStyle(a);
    const root = getComputedStyle(document.documentElement);
    const rowBg = getComputedStyle(document.querySelector('#sheet .row')).backgroundColor;
    return { style: cs.outlineStyle, width: parseFloat(cs.outlineWidth), ring: cs.outlineColor,
      papers: [root.getPropertyValue('--paper').trim(), root.getPropertyValue('--paper2').trim(), rowBg] };
  });
  assert.equal(got.style, 'solid');
  assert.ok(got.width >= 2);
  for (const p of got.papers) assert.ok(contrast(got.ring, p) >= 3, `ring ${got.ring} on ${p}: ${contrast(got.ring, p).toFixed(2)}:1`);
  await page.screenshot({ path: artifactPath('a11y-focus-ring-settings.png') });
  await page.ctx.close();
});

// Screens with every kind of motion at once: the login nudge on the house, a sheet coming in, a
// toast, the office spinner.
async function busyWithMotion(page) {
  await inApp(page, (m) => m.modes.openSheet('settings', { tab: 'me' }));
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(r)));
  await inApp(page, (m) => { m.notify.toast('有动静'); m.state.S.office = { busy: true, status: '正在转换' }; return m.modes.openSheet('office', {}); });
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(r)));
}
const running = (page) => page.evaluate(() => document.getAnimations().filter((a) => a.playState === 'running').map((a) => a.animationName || a.transitionProperty || 'js'));

test('less motion: asked for by the media query or by the desktop, nothing moves', async () => {
  const plain = await openPage(browser, ui.url, { server: DEAD, viewport: { width: 1100, height: 900 } });
  await busyWithMotion(plain);
  assert.ok((await running(plain)).length > 0, 'the same screens move when nobody asked for less');
  await plain.ctx.close();

  const reduced = await openPage(browser, ui.url, { server: DEAD, viewport: { width: 1100, height: 900 } });
  await reduced.emulateMedia({ reducedMotion: 'reduce' });
  await busyWithMotion(reduced);
  assert.deepEqual(await running(reduced), []);
  await reduced.ctx.close();

  const told = await openPage(browser, ui.url, { server: DEAD, viewport: { width: 1100, height: 900 } });
  await told.evaluate(() => window.__emit('reduce-motion', true));
  await busyWithMotion(told);
  assert.deepEqual(await running(told), []);
  await told.evaluate(() => window.__emit('reduce-motion', false));
  assert.equal(await told.evaluate(() => document.documentElement.classList.contains('reduce-motion')), false);
  await told.ctx.close();
});

test('headings: Latin and CJK in one serif face', async () => {
  const page = await openPage(browser, ui.url, { server: DEAD, viewport: { width: 1100, height: 560 } });
  await page.addStyleTag({ content: DESKTOP });
  await inApp(page, (m) => m.modes.openSheet('login', {}));
  await sheetOpen(page, 'login');
  // the fonts the engine used for the heading's glyphs
  const cdp = await page.ctx.newCDPSession(page);
  await cdp.send('DOM.enable');
  await cdp.send('CSS.enable');
  const { root } = await cdp.send('DOM.getDocument');
  const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector: '.loginCard h2' });
  const { fonts } = await cdp.send('CSS.getPlatformFontsForNode', { nodeId });
  const used = fonts.map((f) => f.familyName);
  await page.screenshot({ path: artifactPath('a11y-login-heading.png') });
  const installed = fs.existsSync('/usr/share/fonts/opentype/noto/NotoSerifCJK-Regular.ttc');
  if (installed) assert.deepEqual(used, ['Noto Serif CJK SC'], '登录Nookvale in one face');
  else assert.equal(used.length, 1, `one face for the heading: ${used}`);
  await page.ctx.close();
});
