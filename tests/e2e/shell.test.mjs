// The real program under Xvfb: start-up placement, the bridge, events, the ws:// rule.
import { test, before, after } from 'node:test';
import { mkdirSync } from 'node:fs';
import assert from 'node:assert/strict';
import { startX, startApp, writeDataFile, waitFor, sleep } from './harness.mjs';
import { createPark } from '../../server/park.js';

let x;
before(async () => {
  mkdirSync(new URL('../../artifacts', import.meta.url).pathname, { recursive: true });
  x = await startX();
});
after(() => x?.stop());

test('first start shows the ball at home, saves it and logs three lines', async () => {
  const app = await startApp(x);
  try {
    await waitFor('the window', () => x.visible());
    assert.deepEqual(x.windowRect(), { x: 1838, y: 942, w: 68, h: 68 });
    const state = x.run('xprop', ['-id', x.windowId(), '_NET_WM_STATE']);
    for (const s of ['_NET_WM_STATE_ABOVE', '_NET_WM_STATE_SKIP_TASKBAR']) assert.match(state, new RegExp(s));
    assert.equal(app.file('window.json'), '{"x":1838,"y":942}');
    const lines = app.file('ui.log').split('\n').filter((l) => l.startsWith('[rs] '));
    assert.deepEqual(lines.slice(0, 3).map((l) => l.split(' ')[1]), ['创建后', '定尺寸后', '启动']);
    assert.match(lines[2], /^\[rs\] 启动 outer=68x68 @1838,942 sf=1$/);
  } finally {
    await app.stop();
  }
});

for (const [name, saved, want] of [
  ['a saved point on the monitor is restored', '{"x":100,"y":200}', { x: 100, y: 200 }],
  ['a point outside every monitor falls back home and is rewritten', '{"x":5000,"y":200}', { x: 1838, y: 942 }],
]) {
  test(name, async () => {
    const app = await startApp(x, { home: undefined, env: {} }).catch((e) => { throw e; });
    const home = app.home;
    await app.stop({ keepHome: true });
    writeDataFile(home, 'window.json', saved);
    const again = await startApp(x, { home });
    try {
      await waitFor('the window', () => x.visible());
      const r = x.windowRect();
      assert.deepEqual({ x: r.x, y: r.y }, want);
      assert.equal(again.file('window.json'), JSON.stringify(want));
    } finally {
      await again.stop();
    }
  });
}

test('commands answer once, events reach the page, the window follows set_mode', async () => {
  const app = await startApp(x);
  try {
    assert.deepEqual(await app.cdp.invoke('app_version'), { ok: true, value: '2.7.6' });
    assert.deepEqual(await app.cdp.invoke('selftest_on'), { ok: true, value: false });
    const unknown = await app.cdp.invoke('no_such_command');
    assert.equal(unknown.ok, false);
    const bad = await app.cdp.invoke('move_to', { x: 12.5, y: 1 });
    assert.equal(bad.ok, false);
    assert.match(bad.value, /move_to.*x/);

    const form = app.cdp.eval(`new Promise((r) => window.nookvale.listen('form', r))`);
    assert.deepEqual(await app.cdp.invoke('set_mode', { mode: 'bar', people: 0, extra: 1 }), { ok: true, value: null });
    assert.equal(await form, 'bar');
    await waitFor('the bar', () => x.windowRect().w === 990);
    assert.deepEqual(x.windowRect(), { x: 1920 - 22 - 990, y: 1040 - 8 - 156, w: 990, h: 156 });

    const [wx, wy, s] = (await app.cdp.invoke('win_pos')).value;
    assert.deepEqual([wx, wy, s], [908, 876, 1]);
    assert.deepEqual(await app.cdp.invoke('note', { msg: '[ui] hello from the page' }), { ok: true, value: null });
    assert.match(app.file('ui.log'), /\n\[ui\] hello from the page\n/);
  } finally {
    await app.stop();
  }
});

test('the main view stays on the app origin', async () => {
  const app = await startApp(x);
  try {
    await app.cdp.eval(`location.href = 'http://127.0.0.1:9/elsewhere'; 1`);
    await sleep(800);
    assert.equal(await app.cdp.eval('location.origin'), 'nookvale://app');
    assert.equal(await app.cdp.eval('typeof window.nookvale'), 'object');
  } finally {
    await app.stop();
  }
});

test('pages may open ws:// to a chat server that is not on loopback', async () => {
  const park = createPark({ port: 0, quiet: true });
  await park.listen();
  const app = await startApp(x, {
    // Chromium takes its switches from the program's arguments; the map needs spaces, so not from the env.
    args: ['--webEngineArgs', '--host-resolver-rules=MAP park.nookvale.test 127.0.0.1'],
  });
  try {
    const opened = await app.cdp.eval(`new Promise((resolve) => {
      const ws = new WebSocket('ws://park.nookvale.test:${park.port}/');
      ws.onopen = () => { ws.close(); resolve('open'); };
      ws.onerror = () => resolve('error');
      setTimeout(() => resolve('timeout'), 8000);
    })`);
    assert.equal(opened, 'open');
  } finally {
    await app.stop();
    await park.close();
  }
});

test('the ball shows the house; a click opens the bar and window and page agree', async () => {
  const park = createPark({ port: 0, quiet: true, bots: 3 });
  await park.listen();
  const app = await startApp(x);
  try {
    await waitFor('the window', () => x.visible());
    // point the page at this test's park, then boot again
    await app.cdp.eval(`localStorage.setItem('nookvale_server', 'http://127.0.0.1:${park.port}/'); location.reload(); 1`);
    await waitFor('the page again', () => app.cdp.eval('document.readyState === "complete" && !!document.querySelector("#ball svg")'));
    assert.equal(await app.cdp.eval('document.body.classList.contains("mode-ball")'), true);
    const r = x.windowRect();
    x.run('xdotool', ['mousemove', String(r.x + 34), String(r.y + 34), 'click', '1']);
    await waitFor('bar mode', () => app.cdp.eval('document.body.classList.contains("mode-bar")'));
    await waitFor('the bar window', () => x.windowRect().h === 156);
    const page = await app.cdp.eval(`(() => {
      const bar = document.getElementById('bar').getBoundingClientRect();
      const floor = document.getElementById('floor');
      const svg = floor.querySelector('svg');
      return { top: bar.top, height: bar.height, inner: innerHeight, innerW: innerWidth,
               floorW: floor.clientWidth, svgW: svg && svg.getBoundingClientRect().width };
    })()`);
    const win = x.windowRect();
    assert.equal(page.top, 0);
    assert.equal(page.height, win.h);
    assert.equal(page.inner, win.h);
    assert.equal(page.innerW, win.w);
    assert.equal(Math.round(page.svgW), page.floorW);
    x.screenshot(new URL('../../artifacts/e2e-bar.png', import.meta.url).pathname);
    await app.cdp.eval(`document.getElementById('btnFold').click(); 1`);
    await waitFor('the ball again', () => x.windowRect().w === 68);
  } finally {
    await app.stop();
    await park.close();
  }
});

test('local storage survives a restart of the program', async () => {
  const app = await startApp(x);
  const home = app.home;
  await app.cdp.eval(`localStorage.setItem('nookvale_restart_probe', '"kept"'); 1`);
  await app.stop({ keepHome: true });  // SIGTERM: a clean quit writes storage out
  const again = await startApp(x, { home });
  try {
    assert.equal(await again.cdp.eval(`localStorage.getItem('nookvale_restart_probe')`), '"kept"');
  } finally {
    await again.stop();
  }
});

test('dragging the ball moves the window through move_to and saves where it went', async () => {
  const app = await startApp(x);
  try {
    await waitFor('the house', () => app.cdp.eval('!!document.querySelector("#ball svg")'));
    const r = x.windowRect();
    x.run('xdotool', ['mousemove', String(r.x + 34), String(r.y + 34), 'mousedown', '1']);
    for (let i = 1; i <= 10; i++) {
      x.run('xdotool', ['mousemove', String(r.x + 34 - 30 * i), String(r.y + 34 - 20 * i)]);
      await sleep(60);
    }
    await sleep(600);  // past the save throttle
    x.run('xdotool', ['mousemove', String(r.x + 34 - 301), String(r.y + 34 - 200)]);
    // let go at once: a move still waiting for its frame is made all the same
    x.run('xdotool', ['mouseup', '1']);
    await waitFor('the moved ball', () => {
      const now = x.windowRect();
      return now.x === r.x - 301 && now.y === r.y - 200;
    });
    await sleep(300);
    assert.deepEqual(JSON.parse(app.file('window.json')), { x: r.x - 301, y: r.y - 200 });
    assert.equal(await app.cdp.eval('document.body.classList.contains("mode-ball")'), true, 'a drag is not a click');
  } finally {
    await app.stop();
  }
});

test('dragging the bar by its floor moves the window itself when no window manager offers a move', async () => {
  const app = await startApp(x);
  try {
    await waitFor('the house', () => app.cdp.eval('!!document.querySelector("#ball svg")'));
    const ball = x.windowRect();
    x.run('xdotool', ['mousemove', String(ball.x + 34), String(ball.y + 34), 'click', '1']);
    await waitFor('the bar', () => app.cdp.eval('document.body.classList.contains("mode-bar") && !document.body.classList.contains("geom-shift")'));
    const r = x.windowRect();
    const floor = await app.cdp.eval(`(() => { const b = document.getElementById('floor').getBoundingClientRect(); return { x: b.x, y: b.y, w: b.width, h: b.height }; })()`);
    // the terrace, away from any figure (the sky above it lets clicks through)
    const at = { x: r.x + Math.round(floor.x + floor.w / 2), y: r.y + Math.round(floor.y + floor.h) - 16 };
    x.run('xdotool', ['mousemove', String(at.x), String(at.y), 'mousedown', '1']);
    for (let i = 1; i <= 5; i++) {
      x.run('xdotool', ['mousemove', String(at.x - 20 * i), String(at.y - 30 * i)]);
      await sleep(60);
    }
    x.run('xdotool', ['mouseup', '1']);
    await waitFor('the moved bar', () => {
      const now = x.windowRect();
      return now.x === r.x - 100 && now.y === r.y - 150;
    });
  } finally {
    await app.stop();
  }
});
