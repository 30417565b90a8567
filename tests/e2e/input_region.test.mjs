// Clicks pass through what the window does not draw: a plain X window below ours gets the clicks
// on our transparent points (the bar's left margin by the native rule, the sky once the page has
// reported what it draws) and none of those on drawn ones; every geometry change puts the native
// rule back. Without a window manager, under openbox, and at a scale of 1.5.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startX, startApp, startWM, waitFor, sleep } from './harness.mjs';
import { clickTarget } from './desktop_services.mjs';
import { ARTIFACTS } from './page.mjs';

const rectOf = (x) => x.windowRect();
const same = (a, b) => a.x === b.x && a.y === b.y && a.w === b.w && a.h === b.h;

// Clicks at a root point; true when the window below got it.
async function reachesBelow(x, target, px, py) {
  const before = target.presses().length;
  x.run('xdotool', ['mousemove', String(Math.round(px)), String(Math.round(py)), 'click', '1']);
  await sleep(500);
  const got = target.presses().slice(before);
  return got.some(([gx, gy]) => gx === Math.round(px) && gy === Math.round(py));
}

// A window below ours covering exactly its rectangle, for as long as fn runs.
async function under(x, rect, fn) {
  const target = await clickTarget(x, [rect.x, rect.y, rect.w, rect.h]);
  try {
    return await fn(target);
  } finally {
    target.stop();
  }
}

async function clicksThrough({ wm = false, scale = 1, shot }) {
  const x = await startX();
  const manager = wm ? await startWM(x) : null;
  const app = await startApp(x, { env: scale === 1 ? {} : { QT_SCALE_FACTOR: String(scale) } });
  const s = (v) => Math.round(v * scale);
  try {
    await waitFor('the window', () => x.visible());
    await waitFor('the house', () => app.cdp.eval('!!document.querySelector("#ball svg")'));

    // the house takes every click on it
    const ball = rectOf(x);
    assert.equal(ball.w, s(68));
    await under(x, ball, async (target) => {
      assert.equal(await reachesBelow(x, target, ball.x + ball.w / 2, ball.y + ball.h / 2), false);
    });

    // the bar, opened by the page as a click on the house opens it
    await app.cdp.eval(`import('./app/modes.js').then((m) => m.expand()).then(() => true)`);
    await waitFor('the bar', () => rectOf(x).w > ball.w);
    await waitFor('the bar standing still', async () => {
      const a = rectOf(x);
      await sleep(300);
      return same(a, rectOf(x));
    });
    const bar = rectOf(x);
    // locked, as the lock button does: a press the window takes starts no window drag (under a
    // window manager a drag in progress would take the next click for itself)
    await app.cdp.eval(`import('./app/state.js').then((m) => { m.S.locked = true; return true; })`);
    await under(x, bar, async (target) => {
      // the native rule: the left margin, where only the buttons' tips are drawn, lets clicks through
      assert.equal(await reachesBelow(x, target, bar.x + s(50), bar.y + s(20)), true, 'a click in the margin');
      assert.equal(await reachesBelow(x, target, bar.x + s(99), bar.y + bar.h - s(5)), true, 'the margin\'s last column');
      assert.ok(same(rectOf(x), bar), 'the window did not move');
      // right of it the window takes clicks, the sky above the floor too until the page reports
      assert.equal(await reachesBelow(x, target, bar.x + s(101), bar.y + s(20)), false, 'just right of the margin');
      assert.equal(await reachesBelow(x, target, bar.x + s(700), bar.y + s(10)), false, 'the sky before a report');

      // the page reports what it draws: from then on only that takes clicks
      const [vw, vh] = await app.cdp.eval('[innerWidth, innerHeight]');
      const report = await app.cdp.invoke('set_input_region', { w: vw, h: vh, rects: [[422, 60, 200, 96], [150, 10, 28, 24]] });
      assert.deepEqual(report, { ok: true, value: true });
      // the empty sky passes the click down (so it can start no window drag)
      await app.cdp.eval(`import('./app/state.js').then((m) => { m.S.locked = false; return true; })`);
      assert.equal(await reachesBelow(x, target, bar.x + s(700), bar.y + s(10)), true, 'a click in the sky');
      assert.ok(same(rectOf(x), bar), 'the sky dragged the window');
      await app.cdp.eval(`import('./app/state.js').then((m) => { m.S.locked = true; return true; })`);
      assert.equal(await reachesBelow(x, target, bar.x + s(500), bar.y + s(100)), false, 'a click on the floor');
      assert.equal(await reachesBelow(x, target, bar.x + s(160), bar.y + s(20)), false, 'a click on a button');
      if (shot) x.screenshot(`${ARTIFACTS}${shot}-bar.png`);

      // a report laid out for another window size never lands on this one
      const stale = await app.cdp.invoke('set_input_region', { w: vw + 40, h: vh, rects: [[0, 0, 10, 10]] });
      assert.deepEqual(stale, { ok: true, value: false });
      assert.equal(await reachesBelow(x, target, bar.x + s(700), bar.y + s(10)), true, 'the sky after a stale report');
      // and a bad one is refused whole
      const bad = await app.cdp.invoke('set_input_region', { w: vw, h: vh, rects: [[0, 0, 10]] });
      assert.equal(bad.ok, false);
      assert.match(bad.value, /set_input_region 的参数 rects/);
    });

    // a geometry change puts the native rule back: a sheet takes the whole window
    assert.deepEqual(await app.cdp.invoke('open_sheet', { w: 460, h: 300 }), { ok: true, value: null });
    await waitFor('the sheet\'s window', () => rectOf(x).h > bar.h);
    const sheet = rectOf(x);
    await under(x, sheet, async (target) => {
      assert.equal(await reachesBelow(x, target, sheet.x + s(50), sheet.y + s(20)), false, 'a sheet\'s corner');
      assert.equal(await reachesBelow(x, target, sheet.x + sheet.w - s(20), sheet.y + s(20)), false, 'its other corner');
    });
    assert.deepEqual(await app.cdp.invoke('close_sheet', {}), { ok: true, value: null });
    await waitFor('the bar again', () => rectOf(x).h === bar.h);
    const again = rectOf(x);
    await under(x, again, async (target) => {
      assert.equal(await reachesBelow(x, target, again.x + s(50), again.y + s(20)), true, 'the margin again');
      // the page's earlier report was for the bar before: the native rule holds until it reports again
      assert.equal(await reachesBelow(x, target, again.x + s(700), again.y + s(10)), false, 'the sky before a report');
    });
  } finally {
    await app.stop();
    manager?.stop();
    x.stop();
  }
}

test('without a window manager: clicks on transparent points reach the window below', () =>
  clicksThrough({ shot: 'input-region-bare' }));

test('under openbox: the input region reaches the frame, clicks on transparent points reach the window below', () =>
  clicksThrough({ wm: true, shot: 'input-region-openbox' }));

test('at a scale of 1.5: the rectangles are device pixels of the page\'s CSS pixels', () =>
  clicksThrough({ scale: 1.5 }));
