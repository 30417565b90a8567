// The tray icon under a real XEmbed tray host (trayer): a left click acts when it is released.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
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

// Unique colours in the icon's square of a screenshot: a blank icon shows only the panel.
function iconColours(at, file) {
  x.screenshot(file);
  const out = x.run('convert', [file, '-crop', `16x16+${at.x - 8}+${at.y - 8}`, '+repage', '-format', '%k', 'info:']);
  return Number(out.trim());
}

test('the icon is drawn in the tray and the menu entries act', async () => {
  const app = await startApp(x);
  try {
    await waitFor('the window', shown);
    const at = await waitFor('the icon in the tray', iconCentre);
    const shot = new URL('../../artifacts/e2e/tray-icon.png', import.meta.url).pathname;
    await waitFor('icon pixels', () => iconColours(at, shot) > 4, { timeout: 5000 });
    // the hall the pages draw, with its red walls, not another house
    const rgba = execFileSync('convert', [shot, '-crop', `16x16+${at.x - 8}+${at.y - 8}`, '+repage', '-depth', '8', 'rgba:-']);
    let red = 0;
    for (let i = 0; i < rgba.length; i += 4) if (rgba[i] > 120 && rgba[i + 1] < 90 && rgba[i + 2] < 80) red++;
    assert.ok(red >= 6, `red wall pixels in the icon: ${red}`);

    const home = x.windowRect();
    await app.cdp.invoke('move_to', { x: 300, y: 300 });
    await waitFor('the window moved', () => x.windowRect().x === 300);
    // right-click opens the menu; the fourth entry is "回到右下角"
    x.run('xdotool', ['mousemove', String(at.x), String(at.y), 'click', '3']);
    await sleep(600);
    x.screenshot(new URL('../../artifacts/e2e/tray-menu.png', import.meta.url).pathname);
    x.run('xdotool', ['key', 'Down', 'Down', 'Down', 'Down', 'Return']);
    await waitFor('the window back home', () => x.windowRect().x === home.x && x.windowRect().y === home.y);

    // "关于" tells the page
    x.run('xdotool', ['mousemove', String(at.x), String(at.y), 'click', '3']);
    await sleep(600);
    x.run('xdotool', ['key', 'Down', 'Down', 'Down', 'Down', 'Down', 'Down', 'Down', 'Return']);
    await waitFor('the about sheet', () => app.cdp.eval('!!document.querySelector("#sheet") && /关于|Nookvale/.test(document.querySelector("#sheet").textContent)'));

    // "退出" ends the program
    x.run('xdotool', ['mousemove', String(at.x), String(at.y), 'click', '3']);
    await sleep(600);
    x.run('xdotool', ['key', 'Up', 'Return']);
    assert.equal(await Promise.race([app.exited, sleep(10000).then(() => 'still running')]), 0);
  } finally {
    await app.stop();
  }
});
