// Driving a program's page as a person would, on a display started by startX: where an element
// is, its text, a real pointer click in its middle once it and the window stand still, typing into
// a field, and a screenshot once the window stops changing.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { waitFor, sleep } from './harness.mjs';

export const ARTIFACTS = new URL('../../artifacts/e2e/', import.meta.url).pathname;
const js = (v) => JSON.stringify(v);

// display(): the display from startX (asked at each use, so a driver can be made before it starts).
// windowOf(app): the program window's rectangle; with one program it is the display's one window.
export function pageDriver(display, { windowOf = () => display().windowRect() } = {}) {
  mkdirSync(ARTIFACTS, { recursive: true });
  const xdotool = (...args) => display().run('xdotool', args);
  // Typed text outside the keymap makes xdotool remap a spare key for each character, which a
  // busy program can read after the mapping is gone (the character is lost): such text goes
  // through the clipboard instead, which the name field pastes whole.
  const typeText = (text, delay) => {
    if (/^[\x20-\x7e]*$/.test(text)) return xdotool('type', '--delay', String(delay), text);
    execFileSync('xclip', ['-selection', 'clipboard', '-loops', '1'], {
      input: text, env: display().env, stdio: ['pipe', 'ignore', 'ignore'], timeout: 5000,
    });
    xdotool('key', 'ctrl+v');
  };

  // {x, y, w, h} in page pixels while the element is shown, else null
  const place = (app, sel) => app.cdp.eval(`(() => {
    const el = document.querySelector(${js(sel)});
    if (!el || el.closest('[hidden]')) return null;
    const r = el.getBoundingClientRect();
    return r.width > 0 && r.height > 0 ? { x: r.left, y: r.top, w: r.width, h: r.height } : null;
  })()`);
  const shown = (app, sel) => place(app, sel).then(Boolean);
  const text = (app, sel) => app.cdp.eval(`document.querySelector(${js(sel)})?.textContent ?? null`);

  async function click(app, sel) {
    let spot;
    await waitFor(`${sel} standing still`, async () => {
      const a = await place(app, sel);
      const wa = windowOf(app);
      await sleep(120);
      const b = await place(app, sel);
      const wb = windowOf(app);
      if (!a || js(a) !== js(b) || js(wa) !== js(wb)) return false;
      spot = { x: Math.round(b.x + b.w / 2), y: Math.round(b.y + b.h / 2), win: wb };
      return true;
    }, { timeout: 10000 });
    // nothing else may lie on top of it
    const hit = await app.cdp.eval(`(() => {
      const el = document.elementFromPoint(${spot.x}, ${spot.y});
      const want = document.querySelector(${js(sel)});
      return !!el && (want === el || want.contains(el) || el.contains(want)) || (el ? el.outerHTML.slice(0, 120) : 'nothing');
    })()`);
    assert.equal(hit, true, `${sel} is covered at its middle by ${hit}`);
    xdotool('mousemove', String(spot.win.x + spot.x), String(spot.win.y + spot.y), 'click', '1');
  }

  // Click into a field, select what is there, and type over it.
  async function typeInto(app, sel, value) {
    await click(app, sel);
    await waitFor(`${sel} focused`, () => app.cdp.eval(`document.activeElement === document.querySelector(${js(sel)})`), { timeout: 3000 });
    xdotool('key', 'ctrl+a');
    xdotool('type', '--delay', '12', value);
    await waitFor(`${sel} holds the text`, () => app.cdp.eval(`document.querySelector(${js(sel)}).value === ${js(value)}`), { timeout: 8000 });
  }

  // A picture of the screen once the window has stopped changing and has had time to paint.
  async function shot(name, app) {
    await waitFor('the window standing still', async () => {
      const a = js(windowOf(app));
      await sleep(150);
      return a === js(windowOf(app));
    }, { timeout: 5000 });
    await sleep(250);
    display().screenshot(ARTIFACTS + name + '.png');
  }

  // The program's file dialog, found by its title: once it has the keyboard (the pointer rests on
  // it, which a display without a window manager needs), type each line and Return. `before`
  // runs ahead of the last Return (a screenshot of the filled dialog, say).
  async function fileDialog(title, lines, before = async () => {}) {
    const id = await waitFor(`the dialog "${title}"`, () => {
      try {
        return xdotool('search', '--onlyvisible', '--name', `^${title}$`).trim().split('\n')[0];
      } catch {
        return null;
      }
    }, { timeout: 10000 });
    const geo = xdotool('getwindowgeometry', '--shell', id);
    const n = (k) => Number(geo.match(new RegExp(`^${k}=(\\d+)`, 'm'))[1]);
    xdotool('mousemove', String(n('X') + Math.round(n('WIDTH') / 2)), String(n('Y') + 12));
    await waitFor('the dialog focused', () => xdotool('getwindowfocus').trim() === id, { timeout: 8000 });
    for (const [i, line] of lines.entries()) {
      typeText(line, 15);
      if (i === lines.length - 1) await before();
      xdotool('key', 'Return');
      if (i < lines.length - 1) await sleep(300);
    }
    // the name field's completion list can take the first Return for itself
    const gone = () => !xdotool('search', '--onlyvisible', '--name', '.').includes(id);
    for (let tries = 0; tries < 3; tries++) {
      try {
        await waitFor('the dialog gone', gone, { timeout: 2500 });
        return;
      } catch {
        xdotool('key', 'Return');
      }
    }
    await waitFor('the dialog gone', gone, { timeout: 2500 });
  }

  return { place, shown, text, click, typeInto, shot, fileDialog };
}
