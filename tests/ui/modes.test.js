// Display modes in a real browser: the order of native calls against the page's own classes.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { serveUi, launch, startPark, openPage, inApp, calls, clearCalls, waitFor, quiet, artifactPath } from './harness.js';

let ui, park, browser;
before(async () => { ui = await serveUi(); park = await startPark(); browser = await launch(); });
after(async () => { await browser?.close(); await park?.close(); await ui?.close(); });

const GEOM = ['set_mode', 'open_sheet', 'close_sheet', 'sync_bar', 'set_scale'];
const has = (cls, name) => cls.split(/\s+/).includes(name);

async function fresh(cfg = {}) {
  const page = await openPage(browser, ui.url, { server: park.url, ...cfg });
  // the park's guest welcome (a quarter second after the socket opens) redraws an open sheet and
  // re-sizes the bar: it must come, and boot's own set_scale shift be over, before we count
  if (!cfg.server) await waitFor(() => page.evaluate(() => window.__heard > 0));
  await quiet(page);
  await inApp(page, (m) => {
    const paper = (kind, w, h) => () => ({ html: `<div class="paper" id="p-${kind}">${kind}</div>`, w, h, bind() {} });
    m.modes.initSheets({ ...m.sheets.RENDERERS, card: paper('card', 396, 100), games: paper('games', 364, 452), settings: paper('settings', 460, 552) }, m.actions.api);
  });
  await clearCalls(page);
  return page;
}

test('growing: window first; shrinking: page first; same mode: no call', async () => {
  const page = await fresh({ delay: { set_mode: 60 } });
  await page.click('#ball');
  await waitFor(() => page.evaluate(() => document.body.classList.contains('mode-bar') && !document.body.classList.contains('geom-shift')));
  let [up] = await calls(page, GEOM);
  assert.equal(up.cmd, 'set_mode');
  assert.deepEqual(up.args, { mode: 'bar', people: 0 });
  assert.ok(has(up.body, 'geom-shift') && has(up.body, 'mode-ball'), `frozen ball at the call: ${up.body}`);
  assert.ok(has(up.bodyAfter, 'mode-ball'), 'the page waits for the window before switching');
  assert.equal(await page.evaluate(() => document.getElementById('bar').hidden), false);
  assert.equal(await page.evaluate(() => document.getElementById('ball').hidden), true);

  await clearCalls(page);
  await inApp(page, (m) => m.modes.setMode('bar'));
  assert.deepEqual(await calls(page, GEOM), [], 'no call when the mode is unchanged');

  await page.evaluate(() => document.getElementById('btnFold').click());
  await waitFor(() => page.evaluate(() => document.body.classList.contains('mode-ball') && !document.body.classList.contains('geom-shift')));
  const [down] = await calls(page, GEOM);
  assert.deepEqual(down.args, { mode: 'ball', people: 0 });
  assert.ok(has(down.body, 'mode-ball') && has(down.body, 'geom-shift'), `page switched before the call: ${down.body}`);
  assert.equal(down.freeze[0], '1100px', 'the bar was measured before it was hidden');
  assert.ok(has(await page.evaluate(() => document.body.className), 'need-login'));
  await page.ctx.close();
});

test('a sheet from ball mode is one shift: set_mode bar, then open_sheet; collapse closes it first', async () => {
  const page = await fresh({ delay: { set_mode: 40, open_sheet: 40 } });
  await inApp(page, (m) => m.modes.openSheet('games', { person: { id: 'p1', name: 'P' } }));
  const [a, b] = await calls(page, GEOM);
  assert.equal(a.cmd, 'set_mode');
  assert.equal(a.args.mode, 'bar');
  assert.equal(b.cmd, 'open_sheet');
  assert.deepEqual(b.args, { w: 364, h: 452 });
  assert.ok(has(b.body, 'geom-shift') && !has(b.body, 'mode-sheet'), 'the page switches only after the window grew');
  const st = await inApp(page, (m) => ({
    body: document.body.className, sw: document.documentElement.style.getPropertyValue('--sw'),
    sheetHidden: document.getElementById('sheet').hidden, card: m.state.S.card && m.state.S.card.id,
    notes: window.__calls.filter((c) => c.cmd === 'note').map((c) => c.args.msg),
  }));
  assert.equal(st.body, 'mode-bar mode-sheet');
  assert.equal(st.sw, '364px');
  assert.equal(st.sheetHidden, false);
  assert.equal(st.card, 'p1');
  assert.ok(st.notes.includes('[ui] 浮层 games 364x452'));

  await clearCalls(page);
  await inApp(page, (m) => m.modes.collapse());
  // a width sync debounced from the opening may still land here on a slow machine; the order of the shift is what counts
  const shift = (await calls(page, GEOM)).filter((c) => c.cmd !== 'sync_bar');
  assert.deepEqual(shift.map((c) => c.cmd + ' ' + (c.args.mode || '')), ['close_sheet ', 'set_mode ball']);
  assert.equal(await inApp(page, (m) => m.state.S.card && m.state.S.card.id), 'p1', 'closing games keeps the card person');
  await page.ctx.close();
});

test('the queue runs shifts one after another and a failure never unfreezes or blocks the next', async () => {
  const page = await fresh({ delay: { set_mode: 30, open_sheet: 120, close_sheet: 120 }, fail: { close_sheet: '找不到窗口' } });
  await inApp(page, (m) => m.modes.openSheet('card', { person: { id: 'c1' } }));
  await clearCalls(page);
  // close the card and open another sheet back to back, without waiting in between
  await inApp(page, (m) => Promise.all([m.modes.closeSheet(), m.modes.openSheet('settings', { tab: 'me' })]));
  const [close, open] = await calls(page, ['close_sheet', 'open_sheet']);
  assert.equal(close.cmd, 'close_sheet');
  assert.equal(open.cmd, 'open_sheet');
  assert.ok(open.t >= close.done, 'the second shift starts after the first has finished');
  assert.ok(has(open.bodyAfter, 'geom-shift'), 'the first shift did not unfreeze the second');
  const st = await inApp(page, (m) => ({ body: document.body.className, card: m.state.S.card, kind: m.state.S.sheet.kind }));
  assert.equal(st.body, 'mode-bar mode-sheet');
  assert.equal(st.card, null, 'closing a card clears the card person');
  assert.equal(st.kind, 'settings');

  const r = await inApp(page, async (m) => {
    const boom = m.modes.geomShift(async () => { throw new Error('boom'); }).then(() => 'ok', (e) => e.message);
    const next = m.modes.geomShift(async () => document.body.classList.contains('geom-shift'));
    return [await boom, await next, document.body.classList.contains('geom-shift')];
  });
  assert.deepEqual(r, ['boom', true, false]);
  await page.ctx.close();
});

test('size index: bar height and figure scale, unknown index as middle, index passed unchanged', async () => {
  const page = await fresh();
  const cases = [[0, '140px', 1.14], [2, '184px', 1.54], [7, '156px', 1.32], [-1, '156px', 1.32]];
  for (const [n, barh, k] of cases) {
    await clearCalls(page);
    const got = await inApp(page, async (m, n) => {
      await m.modes.applyScale(n);
      return [document.documentElement.style.getPropertyValue('--barh'), m.floor.FIG_K];
    }, n);
    assert.deepEqual(got, [barh, k], `index ${n}`);
    assert.deepEqual((await calls(page, ['set_scale']))[0].args, { scale: n });
  }
  await page.ctx.close();
});

test('syncBar: only in bar mode, debounced to one sync_bar with the current count', async () => {
  const page = await fresh({ server: 'http://127.0.0.1:9/' });
  const join = (ids) => inApp(page, (m, ids) => {
    m.session.handle({ t: 'welcome', me: { id: 'me' }, players: [], chat: [] });
    for (const id of ids) m.session.handle({ t: 'pjoin', p: { id } });
  }, ids);
  await join(['a', 'b']);
  await new Promise((r) => setTimeout(r, 300));
  assert.deepEqual(await calls(page, ['sync_bar']), [], 'nothing to fit in ball mode');
  await inApp(page, (m) => m.modes.setMode('bar'));
  await clearCalls(page);
  await join(['a', 'b', 'c', 'd']);
  // debounced: one call once the joins have settled (waited for, the machine may be slow)
  await waitFor(async () => (await calls(page, ['sync_bar'])).length > 0);
  await new Promise((r) => setTimeout(r, 300));
  assert.deepEqual((await calls(page, ['sync_bar'])).map((c) => c.args), [{ people: 5 }]);
  // people leaving shrink the bar the same way
  await clearCalls(page);
  await inApp(page, (m) => { m.session.handle({ t: 'pleave', id: 'a' }); m.session.handle({ t: 'pleave', id: 'b' }); });
  await waitFor(async () => (await calls(page, ['sync_bar'])).length > 0);
  await new Promise((r) => setTimeout(r, 300));
  assert.deepEqual((await calls(page, ['sync_bar'])).map((c) => c.args), [{ people: 3 }]);
  await page.ctx.close();
});

test('office mode folds the bar 12 s after the pointer leaves, unless it came back or a sheet is open', async () => {
  const ctx = await browser.newContext({ viewport: { width: 1100, height: 156 }, bypassCSP: true });
  const page = await ctx.newPage();
  await page.clock.install();
  await page.addInitScript(() => {
    localStorage.setItem('nookvale_server', 'http://127.0.0.1:9/');
    localStorage.setItem('nookvale_officeMode', 'true');
    window.__calls = [];
    window.nookvale = { invoke(cmd, args) { window.__calls.push({ cmd, args }); return Promise.resolve(null); }, listen() {}, startDrag() {} };
  });
  await page.goto(ui.url + 'index.html#bar');
  await page.waitForFunction(() => document.body.classList.contains('mode-bar'));
  const mode = () => inApp(page, (m) => m.state.S.mode);
  const run = async (ms) => { await page.clock.runFor(ms); await page.evaluate(() => new Promise((r) => setTimeout(r, 0))); };

  await inApp(page, (m) => m.modes.armOffice());
  await run(11000);
  await inApp(page, (m) => { m.modes.keepOfficeAwake(); m.modes.armOffice(); }); // came back and left again
  await run(11000);
  assert.equal(await mode(), 'bar', 'the timer restarted');
  await inApp(page, (m) => m.modes.keepOfficeAwake());
  await run(13000);
  assert.equal(await mode(), 'bar', 'the pointer is back: no folding');

  await inApp(page, (m) => m.modes.armOffice());
  await inApp(page, (m) => { m.state.S.sheet = { kind: 'card' }; });
  await run(12500);
  assert.equal(await mode(), 'bar', 'a sheet opened meanwhile keeps the bar');
  await inApp(page, (m) => { m.state.S.sheet = null; m.modes.armOffice(); });
  await run(12500);
  assert.equal(await mode(), 'ball');
  const last = await page.evaluate(() => window.__calls.filter((c) => c.cmd === 'set_mode').at(-1));
  assert.deepEqual(last.args, { mode: 'ball', people: 0 });
  await ctx.close();
});

test('Escape closes the sheet; a dialog is settled with null only after it closed', async () => {
  const page = await fresh();
  await inApp(page, (m) => m.modes.initSheets({ ...m.sheets.RENDERERS, prompt: () => ({ html: '<div class="paper ask">?</div>', w: 340, h: 150, bind() {} }) }, m.actions.api));
  const answer = inApp(page, (m) => new Promise((resolve) => {
    m.state.S.ask = { title: 't', settle: (v) => resolve({ v, sheet: m.state.S.sheet, calls: window.__calls.map((c) => c.cmd) }) };
    m.modes.openSheet('prompt', {}).then(() => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })));
  }));
  const got = await answer;
  assert.equal(got.v, null);
  assert.equal(got.sheet, null);
  assert.ok(got.calls.includes('close_sheet'));
  await inApp(page, (m) => m.modes.openSheet('games', {}));
  await page.keyboard.press('Escape');
  await waitFor(() => inApp(page, (m) => m.state.S.sheet === null && !document.body.classList.contains('mode-sheet')));
  await page.ctx.close();
});

test('house: a press without moving opens the bar, a drag moves the window and does not', async () => {
  const page = await fresh({ viewport: { width: 68, height: 68 }, answers: { win_pos: [1000, 500, 2] } });
  await page.mouse.move(30, 30);
  await page.mouse.down();
  await page.waitForTimeout(50);
  await page.mouse.move(31, 30); // 2 window px: still a click
  await page.mouse.move(40, 25); // 10 css px right, 5 up → 20, −10 window px
  await page.waitForTimeout(100);
  await page.mouse.up();
  await page.waitForTimeout(200);
  const moves = await calls(page, ['move_to']);
  assert.deepEqual(moves.at(-1).args, { x: 1020, y: 490 });
  assert.equal((await calls(page, ['set_mode'])).length, 0, 'a drag is no click');
  await clearCalls(page);
  await page.mouse.click(30, 30);
  await waitFor(() => page.evaluate(() => document.body.classList.contains('mode-bar')));
  assert.deepEqual((await calls(page, ['set_mode', 'move_to'])).map((c) => c.cmd), ['set_mode']);
  await page.ctx.close();
});

test('floor: a figure opens its card, the floor itself starts a window drag unless locked', async () => {
  const page = await fresh({ server: 'http://127.0.0.1:9/', viewport: { width: 1100, height: 156 } });
  await inApp(page, async (m) => {
    m.session.handle({ t: 'welcome', me: { id: 'me', name: '我' }, players: [{ id: 'p1', name: '一' }], chat: [] });
    await m.modes.setMode('bar');
  });
  await page.waitForFunction(() => document.querySelectorAll('#floor [data-pid]').length === 2);
  await clearCalls(page);
  const box = await page.evaluate(() => { const r = document.querySelector('#floor [data-pid="p1"]').getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; });
  await page.mouse.click(box[0], box[1]);
  await waitFor(() => inApp(page, (m) => m.state.S.sheet && m.state.S.sheet.kind === 'card'));
  assert.equal(await inApp(page, (m) => m.state.S.card.id), 'p1');
  assert.equal((await calls(page, ['#startDrag'])).length, 0, 'pressing a person is no drag');
  await inApp(page, (m) => m.modes.closeSheet());

  await clearCalls(page);
  await page.mouse.click(700, 40); // empty floor above the terrace
  assert.equal((await calls(page, ['#startDrag'])).length, 1);
  await page.evaluate(() => document.getElementById('btnLock').click());
  await clearCalls(page);
  await page.mouse.click(700, 40);
  assert.equal((await calls(page, ['#startDrag'])).length, 0, 'locked');
  assert.equal(await page.evaluate(() => localStorage.getItem('nookvale_locked')), 'true');
  await page.ctx.close();
});

test('the open sheet drawn again at its size: no geometry shift, the scroll and the focus stay', async () => {
  const page = await fresh({ viewport: { width: 1100, height: 716 } });
  await inApp(page, (m) => m.modes.initSheets(m.sheets.RENDERERS, m.actions.api));
  await inApp(page, (m) => m.modes.openSheet('settings', { tab: 'settings' }));
  const settled = () => waitFor(() => page.evaluate(() => !document.body.classList.contains('geom-shift')));
  // the bar's width sync after the opening lands before the frames below are watched
  await quiet(page);
  await page.evaluate(() => { document.querySelector('#sheet .scroll').scrollTop = 10000; });
  await page.focus('#sheet [data-flip="autoFiles"]'); // a keyboard user on a switch far down the pane
  const top = await page.evaluate(() => document.querySelector('#sheet .scroll').scrollTop);
  assert.ok(top > 100, 'the settings pane scrolls');
  // every frame from here on: was the sheet ever hidden or frozen?
  await page.evaluate(() => {
    window.__frames = [];
    const grab = () => {
      const sheet = document.getElementById('sheet');
      window.__frames.push(document.body.classList.contains('geom-shift') || sheet.hidden || getComputedStyle(sheet).visibility !== 'visible');
      if (window.__frames.length < 40) requestAnimationFrame(grab);
    };
    requestAnimationFrame(grab);
  });
  await clearCalls(page);
  await page.keyboard.press('Enter');
  await waitFor(() => page.evaluate(() => !document.querySelector('#sheet [data-flip="autoFiles"]').classList.contains('on')));
  await waitFor(() => page.evaluate(() => window.__frames.length >= 40));
  assert.deepEqual(await page.evaluate(() => window.__frames.filter(Boolean).length), 0, 'the sheet stayed in view every frame');
  assert.deepEqual(await calls(page, GEOM), [], 'no window change for a sheet of the same size');
  assert.equal(await page.evaluate(() => document.querySelector('#sheet .scroll').scrollTop), top);
  assert.equal(await page.evaluate(() => document.activeElement.dataset.flip), 'autoFiles', 'the switch keeps the focus');
  await page.screenshot({ path: artifactPath('settings-after-flip.png') });
  // another tab starts at its top; another size is a real window change
  await inApp(page, (m) => m.actions.api.switchTab('rooms'));
  assert.equal(await page.evaluate(() => document.querySelector('#sheet .scroll').scrollTop), 0);
  await inApp(page, (m) => m.modes.openSheet('lan', {}));
  assert.deepEqual((await calls(page, ['open_sheet'])).map((c) => c.args), [{ w: 440, h: 322 }]);
  assert.deepEqual(page.errors, []);
  await page.ctx.close();
});

test('the same sheet drawn again after the window went back to bar size asks for the sheet again', async () => {
  const page = await fresh({ viewport: { width: 1100, height: 716 } });
  await inApp(page, (m) => m.modes.initSheets(m.sheets.RENDERERS, m.actions.api));
  const settled = () => waitFor(() => page.evaluate(() => !document.body.classList.contains('geom-shift')));
  await page.evaluate(() => document.getElementById('btnGear').click());
  await waitFor(() => page.evaluate(() => document.querySelector('#sheet .settings')));
  await settled();
  // the tray's "回到右下角": the native side puts the window back to the bar alone
  await page.setViewportSize({ width: 1100, height: 156 });
  await clearCalls(page);
  await page.evaluate(() => document.getElementById('btnGear').click());
  await waitFor(async () => (await calls(page, ['open_sheet'])).length === 1);
  await settled();
  assert.deepEqual((await calls(page, ['open_sheet'])).map((c) => c.args), [{ w: 460, h: 552 }]);
  const notes = (await calls(page, ['note'])).map((c) => c.args.msg);
  assert.ok(notes.includes('[ui] 浮层 settings 460x552（切换）'), notes.join(' | '));
  assert.deepEqual(page.errors, []);
  await page.ctx.close();
});

test('everyone can use it: named icon buttons, Tab kept inside the sheet, less motion when asked', async () => {
  const page = await fresh({ viewport: { width: 1100, height: 716 } });
  await inApp(page, (m) => m.modes.initSheets(m.sheets.RENDERERS, m.actions.api));
  await inApp(page, (m) => m.modes.openSheet('settings', { tab: 'me' }));
  await waitFor(() => page.evaluate(() => !document.body.classList.contains('geom-shift')));
  const unnamed = await page.evaluate(() => [...document.querySelectorAll('button')]
    .filter((b) => !b.textContent.trim() && !(b.getAttribute('aria-label') || '').trim() && !b.classList.contains('toggle'))
    .map((b) => b.outerHTML.slice(0, 50)));
  assert.deepEqual(unnamed, []);
  assert.equal(await page.evaluate(() => document.getElementById('btnGear').getAttribute('aria-label')), '设置');
  assert.equal(await page.evaluate(() => document.querySelector('#sheet .xbtn').getAttribute('aria-label')), '关闭');
  // the log button's name follows its tip
  await inApp(page, (m) => m.chatlog.toggleLog());
  await waitFor(() => page.evaluate(() => document.getElementById('btnLog').getAttribute('aria-label') === '显示聊天记录'));

  const inSheet = () => page.evaluate(() => document.getElementById('sheet').contains(document.activeElement));
  for (let i = 0; i < 40; i++) {
    await page.keyboard.press('Tab');
    assert.ok(await inSheet(), `Tab ${i + 1} left the sheet`);
  }
  await page.keyboard.press('Shift+Tab');
  assert.ok(await inSheet());
  const outline = await page.evaluate(() => getComputedStyle(document.activeElement).outlineStyle);
  assert.notEqual(outline, 'none', 'the focus is visible');

  await inApp(page, (m) => m.modes.closeSheet());
  await page.emulateMedia({ reducedMotion: 'reduce' });
  await inApp(page, (m) => m.modes.setMode('ball'));
  const anims = await page.evaluate(() => [...document.querySelectorAll('.door-glow, .hover-ring')].map((e) => getComputedStyle(e).animationName));
  assert.ok(anims.length > 0);
  assert.deepEqual(anims.filter((a) => a !== 'none'), []);
  await page.ctx.close();
});
