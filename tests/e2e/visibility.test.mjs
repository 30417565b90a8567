// The real program hides over a full-screen window, for the rest hour, and runs without a tray.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { writeFileSync, unlinkSync } from 'node:fs';
import { join } from 'node:path';
import { startX, startApp, waitFor } from './harness.mjs';

const SAVER = process.env.NV_FAKE_SAVER || new URL('../../build/tests/e2e/e2e_fake_screensaver', import.meta.url).pathname;
const XWINDOW = process.env.NV_XWINDOW || new URL('../../build/tests/e2e/e2e_xwindow', import.meta.url).pathname;
let x;
before(async () => {
  x = await startX();
});
after(() => x?.stop());

async function openWindow(rect) {
  const proc = spawn(XWINDOW, rect.map(String), { env: x.env, stdio: ['ignore', 'pipe', 'inherit'] });
  const [line] = await once(proc.stdout, 'data');
  return { id: line.toString().trim(), close: () => proc.kill() };
}

const setActive = (id) => x.run('xprop', ['-root', '-format', '_NET_ACTIVE_WINDOW', '32x', '-set', '_NET_ACTIVE_WINDOW', id]);

test('a full-screen window in front hides the ball within a round; leaving shows it again', async () => {
  const app = await startApp(x);
  try {
    await waitFor('the window', () => x.visible());
    assert.match(app.stderr, /托盘创建失败（窗口仍可用）：/);  // no tray host on bare Xvfb, and it runs on

    const big = await openWindow([0, 0, 1920, 1080]);
    const maximized = await openWindow([0, 0, 1920, 1040]);
    try {
      setActive(maximized.id);
      await new Promise((r) => setTimeout(r, 5000));
      assert.equal(x.visible(), true, 'a maximized window above a panel is not full screen');
      setActive(big.id);
      await waitFor('hidden', () => !x.visible(), { timeout: 9000 });
      setActive('0x0');
      await waitFor('shown again', () => x.visible(), { timeout: 9000 });
    } finally {
      big.close();
      maximized.close();
    }
  } finally {
    await app.stop();
  }
});

// The watcher hears of these changes instead of polling for them: each is answered well inside
// a round, and none would be before its 60-s safety wait ran out.
test('the window in front growing to full screen hides the ball; the marker file shows it, its removal hides it', async () => {
  const app = await startApp(x);
  const win = await openWindow([0, 0, 800, 600]);
  try {
    await waitFor('the window', () => x.visible());
    setActive(win.id);
    await new Promise((r) => setTimeout(r, 5000));
    assert.equal(x.visible(), true, 'a small window in front hides nothing');
    x.run('xdotool', ['windowsize', win.id, '1920', '1080']);
    await waitFor('hidden after the resize', () => !x.visible(), { timeout: 9000 });
    const marker = join(app.dataDir, 'noHideFullscreen');
    writeFileSync(marker, '1');
    await waitFor('shown with the marker file', () => x.visible(), { timeout: 9000 });
    unlinkSync(marker);
    await waitFor('hidden again without it', () => !x.visible(), { timeout: 9000 });
    x.run('xdotool', ['windowunmap', win.id]);
    await waitFor('shown when it goes', () => x.visible(), { timeout: 9000 });
    // the window watched before is destroyed, then a full-screen one comes to the front
    const big = await openWindow([0, 0, 1920, 1080]);
    try {
      win.close();
      await new Promise((r) => setTimeout(r, 500));
      setActive(big.id);
      await waitFor('hidden behind the next one', () => !x.visible(), { timeout: 9000 });
    } finally {
      big.close();
    }
  } finally {
    win.close();
    await app.stop();
  }
});

test('hide_for_hour hides and says so; cancel_rest shows it again', async () => {
  const app = await startApp(x);
  try {
    await waitFor('the window', () => x.visible());
    await app.cdp.eval(`window.__rest = []; window.nookvale.listen('rest', (v) => window.__rest.push(v)); 1`);
    assert.deepEqual(await app.cdp.invoke('hide_for_hour'), { ok: true, value: null });
    await waitFor('hidden', () => !x.visible());
    assert.deepEqual(await app.cdp.invoke('rest_state'), { ok: true, value: true });
    assert.deepEqual(await app.cdp.invoke('cancel_rest'), { ok: true, value: null });
    await waitFor('shown', () => x.visible());
    await waitFor('both events', async () => (await app.cdp.eval('window.__rest.length')) === 2);
    assert.deepEqual(await app.cdp.eval('window.__rest'), [true, false]);
  } finally {
    await app.stop();
  }
});

test('a locked session counts as full screen: hidden while locked, shown after', async () => {
  // a private session bus, so the stand-in screen saver answers only this program
  const bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'ignore'] });
  const [addr] = await once(bus.stdout, 'data');
  const env = { DBUS_SESSION_BUS_ADDRESS: addr.toString().trim() };
  const app = await startApp(x, { env });
  let saver;
  try {
    await waitFor('the window', () => x.visible());
    saver = spawn(SAVER, [], { env: { ...process.env, ...env }, stdio: 'ignore' });
    await waitFor('hidden while locked', () => !x.visible(), { timeout: 10000 });
    saver.kill();
    await waitFor('shown after unlocking', () => x.visible(), { timeout: 10000 });
  } finally {
    saver?.kill();
    await app.stop();
    bus.kill();
  }
});
