// Which presses move the window: the bar's background and floor unless locked; never a person,
// the door, a control or the log. The house drags itself, lock or not.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { serveUi, launch, openPage, inApp, waitFor, calls, clearCalls } from './harness.js';

let ui, browser;
before(async () => { ui = await serveUi(); browser = await launch(); });
after(async () => { await browser?.close(); await ui?.close(); });

const DEAD = 'http://127.0.0.1:9/';

// where to press (an element's centre, or a point) → does it start a window move when unlocked
const PRESSES = [
  ['empty floor', { at: [700, 40] }, true],
  ['bar background between log and floor', { at: [418, 140] }, true],
  ['a person', { sel: '#floor [data-pid="p1"]' }, false],
  ['the door', { sel: '#floor [data-door]' }, false],
  ['a round button', { sel: '#btnGear' }, false],
  ['the input', { sel: '#input' }, false],
  ['the log', { sel: '#log' }, false],
];

test('bar presses: drag where the bar is bare, never on people, door, controls or log; nothing when locked', async () => {
  const page = await openPage(browser, ui.url, { server: DEAD, viewport: { width: 1100, height: 156 } });
  await inApp(page, async (m) => {
    m.session.handle({ t: 'welcome', me: { id: 'me', name: '我' }, players: [{ id: 'p1', name: '一' }], chat: [] });
    m.modes.initSheets({ ...m.sheets.RENDERERS, card: () => ({ html: '', w: 396, h: 100, bind() {} }) }, m.actions.api);
    await m.modes.setMode('bar');
  });
  await page.waitForFunction(() => document.querySelectorAll('#floor [data-pid]').length === 2);
  await page.hover('#bar');
  for (const locked of [false, true]) {
    if (locked) await page.evaluate(() => document.getElementById('btnLock').click());
    for (const [what, where, drags] of PRESSES) {
      await inApp(page, (m) => m.modes.closeSheet());
      await clearCalls(page);
      let [x, y] = where.at || [];
      if (where.sel) {
        [x, y] = await page.evaluate((s) => { const r = document.querySelector(s).getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; }, where.sel);
      }
      await page.mouse.move(x, y);
      await page.mouse.down();
      await page.mouse.up();
      const n = (await calls(page, ['#startDrag'])).length;
      assert.equal(n, drags && !locked ? 1 : 0, `${what}, locked=${locked}`);
    }
  }
  await page.ctx.close();
});

test('the lock: icon and class at boot from storage, toasts on change; the house still drags', async () => {
  const page = await openPage(browser, ui.url, { server: DEAD, viewport: { width: 68, height: 68 }, storage: { nookvale_locked: 'true' }, answers: { win_pos: [900, 400, 1] } });
  assert.equal(await page.evaluate(() => document.getElementById('btnLock').className), 'rbtn on');
  await page.mouse.move(30, 30);
  await page.mouse.down();
  await page.waitForTimeout(50);
  await page.mouse.move(50, 30);
  await page.waitForTimeout(100);
  await page.mouse.up();
  await waitFor(async () => (await calls(page, ['move_to'])).length > 0);
  assert.deepEqual((await calls(page, ['move_to'])).at(-1).args, { x: 920, y: 400 });
  const shackle = () => page.evaluate(() => document.querySelector('#btnLock svg path').getAttribute('d'));
  const closed = await shackle();
  await page.evaluate(() => document.getElementById('btnLock').click());
  assert.deepEqual(await page.evaluate(() => [document.getElementById('btnLock').className, document.getElementById('toast').textContent, localStorage.getItem('nookvale_locked')]),
    ['rbtn', '可以拖了', 'false']);
  assert.notEqual(await shackle(), closed, 'the open lock is drawn');
  await page.evaluate(() => document.getElementById('btnLock').click());
  assert.equal(await page.evaluate(() => document.getElementById('toast').textContent), '横条锁住了，不会再被拖走');
  await page.ctx.close();
});

// A quick drag on a busy page: the answers about the window and the pointer come after the house
// was let go. The house still ends where it was let go, with the pressed point under the pointer.
const LATE = [
  ['answers in time, no native pointer', {}, null, { x: 920, y: 400 }],
  ['window place after the release, no native pointer', { win_pos: 400 }, null, { x: 920, y: 400 }],
  ['native pointer, every answer after the release', { win_pos: 400, pointer_pos: 300, move_to: 100 }, [1000, 470], { x: 970, y: 440 }],
  ['native pointer at scale 1.5', { pointer_pos: 200 }, [1000, 470], { x: 955, y: 425 }],
];
for (const [what, delay, pointer, want] of LATE) {
  test(`a quick drag of the house ends where it was let go: ${what}`, async () => {
    const scale = what.includes('1.5') ? 1.5 : 1;
    const page = await openPage(browser, ui.url, {
      server: DEAD, viewport: { width: 68, height: 68 }, delay,
      answers: { win_pos: [900, 400, scale], pointer_pos: pointer },
    });
    await page.mouse.move(30, 30);
    await page.mouse.down();
    await page.mouse.move(40, 30);
    await page.mouse.move(50, 30);
    await page.mouse.up();
    await waitFor(async () => {
      const moves = await calls(page, ['move_to']);
      return moves.length > 0 && moves.every((c) => c.done) && moves;
    });
    await page.waitForTimeout(600);
    const moves = await calls(page, ['move_to']);
    assert.deepEqual(moves.at(-1).args, want);
    assert.equal(await page.evaluate(() => document.body.classList.contains('mode-bar')), false, 'a drag is not a click');
    await page.ctx.close();
  });
}
