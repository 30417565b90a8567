// The real program given numbers and environments a hostile or broken caller would give it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { BIN, startX, startApp, waitFor, sleep } from './harness.mjs';

let x;
before(async () => {
  x = await startX();
});
after(() => x?.stop());

// Resolves {ok, value, ms}: how long the page waited for its answer.
async function timed(app, cmd, args) {
  const t0 = Date.now();
  const out = await app.cdp.invoke(cmd, args);
  return { ...out, ms: Date.now() - t0 };
}

test('open_sheet with absurd sizes answers promptly with a window inside the work area', async () => {
  const app = await startApp(x);
  try {
    assert.equal((await app.cdp.invoke('set_mode', { mode: 'bar', people: 0 })).ok, true);
    const bar = { x: 908, y: 876, w: 990, h: 156 };
    await waitFor('the bar', () => x.windowRect().w === bar.w);

    const wide = await timed(app, 'open_sheet', { w: 1e9, h: 300 });
    assert.equal(wide.ok, true, wide.value);
    assert.ok(wide.ms < 5000, `answered after ${wide.ms} ms`);
    await waitFor('the wide sheet', () => x.windowRect().w === 1904, { timeout: 10000 });
    assert.deepEqual(x.windowRect(), { x: 8, y: 568, w: 1904, h: 464 });
    assert.match(app.file('ui.log'), /\n\[rs\] open_sheet 1000000000x300 -> 窗口 1904x464 @8,568 outer=/);

    const flat = await timed(app, 'open_sheet', { w: 300, h: -500 });
    assert.equal(flat.ok, true, flat.value);
    assert.ok(flat.ms < 5000, `answered after ${flat.ms} ms`);
    await waitFor('the bar-sized sheet', () => x.windowRect().w === bar.w, { timeout: 10000 });
    assert.deepEqual(x.windowRect(), bar);

    const far = await timed(app, 'move_to', { x: -2147483648, y: 2147483647 });
    assert.equal(far.ok, true, far.value);
    assert.ok(far.ms < 5000, `answered after ${far.ms} ms`);
    const pos = await timed(app, 'win_pos', {});
    assert.equal(pos.ok, true);
    assert.deepEqual(pos.value, [-32767, 32767, 1]);
  } finally {
    await app.stop();
  }
});

test('text with half a surrogate pair is read with a replacement character', async () => {
  const app = await startApp(x);
  try {
    assert.deepEqual(await app.cdp.invoke('clip', { text: 'ab\uD83D' }), { ok: true, value: null });
    assert.deepEqual(await app.cdp.invoke('note', { msg: '[ui] cut \uDE00 emoji' }), { ok: true, value: null });
    assert.match(app.file('ui.log'), /\n\[ui\] cut \uFFFD emoji\n/);
  } finally {
    await app.stop();
  }
});

// Runs the program without a usable display; resolves {code, signal, stderr} or gives up after 30 s.
async function startWithout(display) {
  const home = mkdtempSync(join(tmpdir(), 'nv-e2e-'));
  const { WAYLAND_DISPLAY, QT_QPA_PLATFORM, ...rest } = process.env;
  const proc = spawn(BIN, [], {
    env: { ...rest, DISPLAY: display, HOME: home, XDG_DATA_HOME: join(home, 'data'),
      XDG_CONFIG_HOME: join(home, 'config'), XDG_RUNTIME_DIR: home, QTWEBENGINE_DISABLE_SANDBOX: '1' },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let stderr = '';
  proc.stderr.on('data', (d) => (stderr += d));
  const done = new Promise((r) => proc.on('exit', (code, signal) => r({ code, signal })));
  const end = await Promise.race([done, sleep(30000).then(() => null)]);
  if (!end) proc.kill('SIGKILL');
  rmSync(home, { recursive: true, force: true });
  return { ...end, stderr };
}

for (const [name, display] of [['no display server at the address', ':9998'], ['DISPLAY empty', '']]) {
  test(`start-up with ${name} says why and exits non-zero without aborting`, async () => {
    assert.ok(!existsSync('/tmp/.X11-unix/X9998'), 'display :9998 is in use here');
    const r = await startWithout(display);
    assert.ok(r.code !== undefined, 'the program did not end within 30 s');
    assert.equal(r.signal, null, `ended by ${r.signal}: ${r.stderr}`);
    assert.equal(r.code, 1, r.stderr);
    assert.match(r.stderr, /^Nookvale启动失败：.*display/m);
  });
}
