// The tray icon under a real XEmbed tray host (trayer): a left click acts when it is released.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { startX, startApp, waitFor, sleep } from './harness.mjs';

let x;
let trayer;
before(async () => {
  x = await startX();
  trayer = spawn('trayer', ['--edge', 'top', '--align', 'right', '--widthtype', 'pixel', '--width', '100',
    '--height', '32'], { env: x.env, stdio: 'ignore' });
});
after(() => {
  trayer?.kill('SIGTERM');
  x?.stop();
});

// Centre of our icon embedded in the tray: the program's window that is neither the main one nor 1x1.
function iconCentre() {
  const main = Number(x.windowId());
  for (const line of x.run('xwininfo', ['-root', '-tree']).split('\n')) {
    const m = line.match(/(0x[0-9a-f]+) "Nookvale": \("nookvale".*\s(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)/);
    if (!m || Number(m[1]) === main) continue;
    const [w, h, ax, ay] = m.slice(2).map(Number);
    if (w > 1 && h > 1 && w < 68) return { x: ax + Math.floor(w / 2), y: ay + Math.floor(h / 2) };
  }
  return null;
}

const shown = () => x.visible();

test('a left click on the tray icon toggles the window on release, not on press', async () => {
  const app = await startApp(x);
  try {
    await waitFor('the window', shown);
    const at = await waitFor('the icon in the tray', iconCentre);
    x.run('xdotool', ['mousemove', String(at.x), String(at.y), 'mousedown', '1']);
    await sleep(800);
    assert.equal(shown(), true, 'the press alone hid the window');
    x.run('xdotool', ['mouseup', '1']);
    await waitFor('the window hidden by the release', () => !shown(), { timeout: 5000 });
    x.run('xdotool', ['click', '1']);
    await waitFor('the window back after a second click', shown, { timeout: 5000 });
  } finally {
    await app.stop();
  }
});
