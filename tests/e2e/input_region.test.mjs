// Clicks pass through what the window does not draw: a plain X window below ours gets the clicks
// on our transparent points (the bar's left margin by the native rule, the sky once the page has
// reported what it draws) and none of those on drawn ones; every geometry change puts the native
// rule back. Without a window manager, under openbox, and at a scale of 1.5.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startX, startApp, startWM, waitFor, sleep } from './harness.mjs';
import { clickTarget } from './desktop_services.mjs';
import { ARTIFACTS } from './page.mjs';
import { execFileSync } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

// The colour of one root pixel, as ImageMagick names it ("white", "srgb(…)").
function pixelAt(x, px, py) {
  const file = x.screenshot(path.join(mkdtempSync(path.join(tmpdir(), 'nv-px-')), 'root.png'));
  return execFileSync('convert', [file, '-format', `%[pixel:p{${Math.round(px)},${Math.round(py)}}]`, 'info:-']).toString().trim();
}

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
    let spots = null;
    await under(x, bar, async (target) => {
      // the left margin, where only the buttons' tips are drawn, lets clicks through (by the native
      // rule at once, and by the page's report after it)
      assert.equal(await reachesBelow(x, target, bar.x + s(50), bar.y + s(20)), true, 'a click in the margin');
      assert.equal(await reachesBelow(x, target, bar.x + s(99), bar.y + bar.h - s(5)), true, 'the margin\'s last column');
      assert.ok(same(rectOf(x), bar), 'the window did not move');

      // the page reports what it draws by itself: from then on only that takes clicks
      await waitFor('the page\'s report', () => app.cdp.eval(`import('./app/region.js').then((m) => m.regionStats.applied > 0)`));
      const [vw, vh] = await app.cdp.eval('[innerWidth, innerHeight]');
      // a point of the sky no drawn box covers, and one of the terrace, as the page sees them
      spots = await app.cdp.eval(`import('./app/region.js').then((m) => {
        const boxes = m.drawnBoxes();
        const free = (x, y) => !boxes.some(([bx, by, bw, bh]) => x >= bx - 2 && x <= bx + bw + 2 && y >= by - 2 && y <= by + bh + 2);
        const f = document.getElementById('floor').getBoundingClientRect();
        let sky = null;
        for (let x = Math.ceil(f.left) + 10; x < f.right - 10 && !sky; x += 7) if (free(x, 6)) sky = [x, 6];
        return { sky, terrace: [Math.round(f.left + f.width / 2), Math.round(f.bottom) - 16] };
      })`);
      assert.ok(spots.sky, 'the floor has open sky');
      // the empty sky passes the click down (so it can start no window drag)
      await app.cdp.eval(`import('./app/state.js').then((m) => { m.S.locked = false; return true; })`);
      assert.equal(await reachesBelow(x, target, bar.x + s(spots.sky[0]), bar.y + s(spots.sky[1])), true, 'a click in the sky');
      assert.ok(same(rectOf(x), bar), 'the sky dragged the window');
      await app.cdp.eval(`import('./app/state.js').then((m) => { m.S.locked = true; return true; })`);
      assert.equal(await reachesBelow(x, target, bar.x + s(spots.terrace[0]), bar.y + s(spots.terrace[1])), false, 'a click on the terrace');
      // no compositor here: the sky shows the white window below, not black, and the terrace is drawn
      const white = (c) => c === 'white' || /^s?rgba?\(255,255,255[,)]/.test(c);
      assert.ok(white(pixelAt(x, bar.x + s(spots.sky[0]), bar.y + s(spots.sky[1]))), 'the sky is see-through');
      assert.ok(!white(pixelAt(x, bar.x + s(spots.terrace[0]), bar.y + s(spots.terrace[1]))), 'the terrace is drawn');
      assert.equal(await reachesBelow(x, target, bar.x + s(160), bar.y + s(20)), false, 'a click on a button');
      if (shot) x.screenshot(`${ARTIFACTS}${shot}-bar.png`);

      // a report laid out for another window size never lands on this one
      const stale = await app.cdp.invoke('set_input_region', { w: vw + 40, h: vh, rects: [[0, 0, 10, 10]] });
      assert.deepEqual(stale, { ok: true, value: false });
      assert.equal(await reachesBelow(x, target, bar.x + s(spots.sky[0]), bar.y + s(spots.sky[1])), true, 'the sky after a stale report');
      // and a bad one is refused whole
      const bad = await app.cdp.invoke('set_input_region', { w: vw, h: vh, rects: [[0, 0, 10]] });
      assert.equal(bad.ok, false);
      assert.match(bad.value, /set_input_region 的参数 rects/);
    });

    // a sheet the page opens: its paper takes clicks, the window's corners beside it do not
    const applied = () => app.cdp.eval(`import('./app/region.js').then((m) => m.regionStats.applied)`);
    let before = await applied();
    await app.cdp.eval(`import('./app/modes.js').then((m) => m.openSheet('settings', { tab: 'me' })).then(() => true)`);
    await waitFor('the sheet\'s window', () => rectOf(x).h > bar.h);
    await waitFor('the report for the sheet', async () => (await applied()) > before);
    const sheet = rectOf(x);
    const paper = await app.cdp.eval(`(() => { const r = document.querySelector('#sheet .paper').getBoundingClientRect(); return [r.left, r.top, r.width, r.height]; })()`);
    await under(x, sheet, async (target) => {
      assert.equal(await reachesBelow(x, target, sheet.x + s(paper[0] + 30), sheet.y + s(paper[1] + 30)), false, 'the sheet');
      assert.equal(await reachesBelow(x, target, sheet.x + s(paper[0] + paper[2] - 30), sheet.y + s(paper[1] + paper[3] - 30)), false, 'its other corner');
      if (paper[0] > 40) assert.equal(await reachesBelow(x, target, sheet.x + s(20), sheet.y + s(20)), true, 'beside the sheet');
      if (shot) x.screenshot(`${ARTIFACTS}${shot}-sheet.png`);
    });
    // closed, the window is the bar again and the page reports for it again
    before = await applied();
    await app.cdp.eval(`import('./app/modes.js').then((m) => m.closeSheet()).then(() => true)`);
    await waitFor('the bar again', () => rectOf(x).h === bar.h);
    await waitFor('the report for the bar', async () => (await applied()) > before);
    const again = rectOf(x);
    await under(x, again, async (target) => {
      assert.equal(await reachesBelow(x, target, again.x + s(50), again.y + s(20)), true, 'the margin again');
      assert.equal(await reachesBelow(x, target, again.x + s(spots.sky[0]), again.y + s(spots.sky[1])), true, 'the sky again');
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
