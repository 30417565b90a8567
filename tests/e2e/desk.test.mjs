// The program as a new user meets it: the gear menu inside the window at every size, a desktop
// without a tray, a second start, and the house dragged and the program started again.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { join } from 'node:path';
import { startX, startApp, waitFor, sleep, BIN } from './harness.mjs';
import { pageDriver } from './page.mjs';

let x;
before(async () => { x = await startX(); });
after(() => x?.stop());

const page = pageDriver(() => x);
const js = (v) => JSON.stringify(v);
const xdo = (...args) => x.run('xdotool', args.map(String));
const mod = (path, body) => `import(${js(path)}).then((m) => ${body})`;
const settled = (app) => waitFor('the geometry settled', () => app.cdp.eval("!document.body.classList.contains('geom-shift')"));

// Items of the gear menu outside the window or covered at their middle.
const menuOutside = (app) => app.cdp.eval(`(() => {
  const out = [];
  for (const b of document.querySelectorAll('#menu [data-m]')) {
    const r = b.getBoundingClientRect();
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    if (r.width === 0 || r.top < 0 || r.left < 0 || r.bottom > innerHeight || r.right > innerWidth || hit !== b) out.push(b.dataset.m);
  }
  return out;
})()`);

async function rightClick(app, sel) {
  const at = await waitFor(sel, () => page.place(app, sel));
  const w = x.windowRect();
  xdo('mousemove', w.x + Math.round(at.x + at.w / 2), w.y + Math.round(at.y + at.h / 2), 'click', 3);
}

const menuShown = (app) => waitFor('the gear menu', () => app.cdp.eval("!document.getElementById('menu').hidden"));

// The same program started again for the same user: its exit code and what it said.
function startAgain(app) {
  const home = app.home;
  const p = spawn(BIN, [], {
    env: {
      ...x.env, HOME: home, XDG_DATA_HOME: join(home, '.local/share'), XDG_CONFIG_HOME: join(home, '.config'),
      XDG_RUNTIME_DIR: home, QTWEBENGINE_DISABLE_SANDBOX: '1', BROWSER: '/bin/true',
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let err = '';
  p.stderr.on('data', (d) => (err += d));
  return Promise.race([
    new Promise((r) => p.on('exit', (code) => r({ code, err }))),
    sleep(30000).then(() => { p.kill('SIGKILL'); return { code: 'still running', err }; }),
  ]);
}

test('the gear menu: every item inside the window at every size, from the gear and from the house', async () => {
  const app = await startApp(x);
  try {
    await waitFor('the window', () => x.visible());
    for (const scale of [0, 1, 2]) {
      await app.cdp.eval(mod('/app/actions.js', `m.segPick('scale', ${scale})`));
      await settled(app);
      // from the house: the bar opens and the menu shows in it
      // (the size is chosen in the settings sheet, which collapsing closes)
      await app.cdp.eval(mod('/app/modes.js', 'm.collapse()'));
      await settled(app);
      await waitFor('the ball window', () => x.windowRect().w === 68);
      await sleep(300);
      await rightClick(app, '#ball');
      await menuShown(app);
      await settled(app);
      await sleep(300);
      assert.deepEqual(await menuOutside(app), [], `size ${scale} from the house`);
      await page.shot(`menu-house-${scale}`, app);
      await app.cdp.eval(mod('/app/menu.js', 'm.hideMenu()'));
      // from the gear
      await rightClick(app, '#btnGear');
      await menuShown(app);
      assert.deepEqual(await menuOutside(app), [], `size ${scale} from the gear`);
      await page.shot(`menu-gear-${scale}`, app);
      const h = x.windowRect().h;
      assert.equal(h, [140, 156, 184][scale], 'the window is the bar');
      await app.cdp.eval(mod('/app/menu.js', 'm.hideMenu()'));
    }
    // the last item really takes a click: "关于" opens the about box
    await rightClick(app, '#btnGear');
    await menuShown(app);
    await page.click(app, '#menu [data-m="about"]');
    await waitFor('the about box', () => app.cdp.eval("document.querySelector('#sheet .paper.ask h2')?.textContent.startsWith('Nookvale · 桌面小屋 v')"));
  } finally {
    await app.stop();
  }
});

test('without a tray: the LAN sheet and quitting are in the gear menu; quitting exits 0', async () => {
  const app = await startApp(x);
  try {
    await waitFor('the window', () => x.visible());
    await waitFor('the note that there is no tray', () => /托盘创建失败/.test(app.stderr));
    await app.cdp.eval(mod('/app/modes.js', "m.setMode('bar')"));
    await settled(app);
    await rightClick(app, '#btnGear');
    await menuShown(app);
    await page.click(app, '#menu [data-m="lan"]');
    await waitFor('the LAN sheet', () => app.cdp.eval("!!document.querySelector('#sheet .paper.lan')"));
    await app.cdp.eval(mod('/app/modes.js', 'm.closeSheet()'));
    await settled(app);
    await rightClick(app, '#btnGear');
    await menuShown(app);
    await page.click(app, '#menu [data-m="quit"]');
    const code = await Promise.race([app.exited, sleep(20000).then(() => 'still running')]);
    assert.equal(code, 0);
  } finally {
    await app.stop();
  }
});

test('a second start shows the running program, ends its rest hour and exits 0', async () => {
  const app = await startApp(x);
  try {
    await waitFor('the window', () => x.visible());
    assert.equal((await app.cdp.invoke('hide_for_hour')).ok, true);
    await waitFor('hidden for the rest hour', () => !x.visible());
    const again = await startAgain(app);
    assert.equal(again.code, 0, again.err);
    await waitFor('the window back', () => x.visible());
    assert.equal((await app.cdp.invoke('rest_state')).value, false);
    await waitFor('the page told', () => app.cdp.eval(mod('/app/state.js', 'm.S.rest === false')));
    // one window and one LAN listener: the second start left nothing running
    const windows = x.run('xdotool', ['search', '--onlyvisible', '--name', '^Nookvale$']).trim().split('\n');
    assert.equal(windows.length, 1);
    assert.equal(app.proc.exitCode, null, 'the first one runs on');
    // and again while it is shown: still one program
    assert.equal((await startAgain(app)).code, 0);
    assert.equal(x.run('xdotool', ['search', '--onlyvisible', '--name', '^Nookvale$']).trim().split('\n').length, 1);
  } finally {
    await app.stop();
  }
});

test('the house comes back where a quick drag left it', async () => {
  let app = await startApp(x);
  const home = app.home;
  try {
    await waitFor('the window', () => x.visible());
    await waitFor('the house', () => app.cdp.eval('!!document.querySelector("#ball svg")'));
    const from = x.windowRect();
    // a quick drag: every move lands within 500 ms of the first save
    xdo('mousemove', from.x + 34, from.y + 34, 'mousedown', 1);
    const to = { x: 1758, y: 832 };
    for (let i = 1; i <= 12; i++) {
      xdo('mousemove', Math.round(from.x + 34 + ((to.x - from.x) * i) / 12), Math.round(from.y + 34 + ((to.y - from.y) * i) / 12));
      await sleep(25);
    }
    await sleep(300);
    xdo('mouseup', 1);
    const at = await waitFor('the window at rest', async () => {
      const a = x.windowRect();
      await sleep(300);
      const b = x.windowRect();
      return a.x === b.x && a.y === b.y && b;
    });
    // where the pointer left it, give or take the moves a loaded machine coalesces; what counts is
    // that the place it rests at is the one stored
    assert.ok(Math.abs(at.x - to.x) <= 16 && Math.abs(at.y - to.y) <= 16, `dragged to ${at.x},${at.y}`);
    await waitFor('window.json at the last position', () => {
      const saved = JSON.parse(app.file('window.json') || 'null');
      return saved && saved.x === at.x && saved.y === at.y;
    }, { timeout: 5000 });
    await app.stop({ keepHome: true });
    app = await startApp(x, { home });
    await waitFor('the window', () => x.visible());
    const back = await waitFor('placed', async () => { const r = x.windowRect(); return r.w === 68 && r; });
    assert.deepEqual([back.x, back.y], [at.x, at.y]);
  } finally {
    await app.stop();
  }
});
