// The real window at a fractional scale (QT_SCALE_FACTOR=1.5): exact device pixels on one monitor
// with a panel, and on two monitors side by side, including a drag over the edge between them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startX, startApp, waitFor, sleep } from './harness.mjs';

const SCALED = { QT_SCALE_FACTOR: '1.5' };

async function withApp(screen, fn) {
  const x = await startX(screen);
  const app = await startApp(x, { env: SCALED });
  try {
    await waitFor('the window', () => x.visible());
    await waitFor('the house', () => app.cdp.eval('!!document.querySelector("#ball svg")'));
    await fn(x, app);
  } finally {
    await app.stop();
    x.stop();
  }
}

const place = (x) => { const r = x.windowRect(); return [r.x, r.y, r.w, r.h]; };
const winPos = async (app) => (await app.cdp.invoke('win_pos')).value;

test('2560 × 1400 work area at 1.5: the ball at home and the bar for two people land on their pixels', () =>
  withApp({ width: 2560, height: 1440, workArea: [0, 0, 2560, 1400] }, async (x, app) => {
    // 2560 − round(14 × 1.5) − round(68 × 1.5) = 2437; 1400 − 45 − 102 = 1253
    assert.deepEqual(place(x), [2437, 1253, 102, 102]);
    assert.deepEqual(await winPos(app), [2437, 1253, 1.5]);
    assert.equal(app.file('window.json'), '{"x":2437,"y":1253}');
    assert.deepEqual(await app.cdp.invoke('sync_bar', { people: 2 }), { ok: true, value: null });
    assert.deepEqual(await app.cdp.invoke('set_mode', { mode: 'bar' }), { ok: true, value: null });
    await waitFor('the bar', () => place(x)[2] === 1605);
    assert.deepEqual(place(x), [922, 1154, 1605, 234]);
    assert.deepEqual(await winPos(app), [922, 1154, 1.5]);
    assert.match(app.file('ui.log'), /\[rs\] set_mode bar outer=1605x234 @922,1154 sf=1\.5/);
  }));

const TWO = { width: 4480, height: 1440, workArea: null, monitors: [[0, 0, 2560, 1440], [2560, 0, 1920, 1080]] };

test('two monitors at 1.5: move_to goes where it is told on either side of the edge, win_pos says where', () =>
  withApp(TWO, async (x, app) => {
    for (const px of [1930, 2455, 2500, 2559, 2560, 2561, 3000, 4370]) {
      assert.deepEqual(await app.cdp.invoke('move_to', { x: px, y: 300 }), { ok: true, value: null });
      await waitFor(`the window at ${px}`, () => place(x)[0] === px, { timeout: 3000 });
      assert.deepEqual(place(x), [px, 300, 102, 102]);
      assert.deepEqual(await winPos(app), [px, 300, 1.5]);
    }
    // window.json keeps device pixels on the second monitor too (after the save throttle's half second)
    await sleep(600);
    await app.cdp.invoke('move_to', { x: 4370, y: 310 });
    await waitFor('window.json', () => app.file('window.json') === '{"x":4370,"y":310}', { timeout: 5000 });
  }));

test('two monitors at 1.5: dragging the house over the edge in small steps never jumps', () =>
  withApp(TWO, async (x, app) => {
    await app.cdp.invoke('move_to', { x: 2300, y: 400 });
    await waitFor('the start', () => place(x)[0] === 2300, { timeout: 3000 });
    const grab = { x: 2300 + 51, y: 400 + 51 };
    x.run('xdotool', ['mousemove', String(grab.x), String(grab.y), 'mousedown', '1']);
    await sleep(300);
    const seen = [];
    for (let i = 1; i <= 40; i++) {
      x.run('xdotool', ['mousemove', String(grab.x + 12 * i), String(grab.y)]);
      await sleep(60);
      seen.push(place(x)[0]);
    }
    await sleep(400);
    seen.push(place(x)[0]);
    x.run('xdotool', ['mouseup', '1']);
    x.screenshot(new URL('../../artifacts/e2e/hidpi-drag.png', import.meta.url).pathname);
    for (let i = 1; i < seen.length; i++) {
      const step = seen[i] - seen[i - 1];
      assert.ok(step >= 0 && step <= 60, `the window jumped by ${step} at step ${i}: ${seen.join(' ')}`);
    }
    // the pointer went 480 device pixels to the right; the window followed it over the edge
    assert.equal(seen.at(-1), 2300 + 480, seen.join(' '));
    assert.equal(await app.cdp.eval('document.body.classList.contains("mode-ball")'), true);
  }));
