// The page's own self-test in the real program: it walks the window commands, the modes and every
// sheet and writes what it saw to ui.log, which is kept as an artifact and read back here.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startX, startApp, waitFor } from './harness.mjs';
import { SIZE } from '../../ui/sheets/tables.js';

const ARTIFACTS = new URL('../../artifacts/e2e/', import.meta.url).pathname;
let x;
let app;
before(async () => {
  x = await startX();
  app = await startApp(x, { env: { NOOKVALE_SELFTEST: '1' } });
});
after(async () => {
  await app?.stop();
  x?.stop();
});

// paper margins: the sheet box holds the paper 6 px in, the card 4 px in
const INSET = { card: 8 };

test('self-test runs clean: frames, floor, every sheet at its size, window back at its corner', async () => {
  const log = await waitFor('the self-test to end', () => {
    const t = app.file('ui.log') || '';
    return /\[selftest\] (done|ERROR)/.test(t) && t;
  }, { timeout: 90000, every: 250 });
  mkdirSync(ARTIFACTS, { recursive: true });
  writeFileSync(join(ARTIFACTS, 'selftest-ui.log'), log);
  const lines = log.split('\n').filter((l) => l.startsWith('[selftest] '));
  const find = (re) => lines.find((l) => re.test(l));

  assert.ok(!lines.some((l) => l.includes('ERROR')), lines.join('\n'));
  assert.match(lines[0], /^\[selftest\] start ua=.*QtWebEngine/);
  const [, x0, y0] = find(/win_pos OK/).match(/x=(-?\d+) y=(-?\d+)/);
  assert.match(find(/ move_to /), / move_to OK -> /);

  const traces = lines.filter((l) => / 帧=/.test(l));
  assert.equal(traces.length, 2);
  for (const t of traces) {
    assert.match(t, / 异常=0$/, t);
    assert.ok(Number(t.match(/帧=(\d+)/)[1]) > 5, 'frames were recorded: ' + t);
  }
  const fits = lines.filter((l) => / 容器=/.test(l));
  assert.equal(fits.length, 2);
  for (const f of fits) assert.match(f, / OK$/, f);

  // every sheet: the paper at its table size, the window = the sheet + 8 + the bar
  const bar = lines.find((l) => l.includes('横条 body='));
  assert.match(bar, /body=mode-bar floor=\d+x156 svg=\d+x156 节点=\d+/);
  for (const kind of ['settings', 'office', 'whisper', 'card', 'games', 'lan']) {
    const l = find(new RegExp(`浮层 ${kind} dom=`));
    assert.ok(l, kind);
    const [, dw, dh, ww, wh, sw, sh, barh] = l.match(/dom=(\d+)x(\d+) win=(\d+)x(\d+) sw=(\d+)px sh=(\d+)px bar=(\d+)px/).map(Number);
    const inset = INSET[kind] ?? 12;
    assert.deepEqual([sw, sh], [SIZE[kind].w, SIZE[kind].h], l);
    assert.deepEqual([dw, dh], [sw - inset, sh - inset], l);
    assert.equal(wh, sh + 8 + barh, l);
    assert.ok(ww >= sw, l);
  }
  assert.match(find(/改大档/), /窗口 \d+x\d+ -> \d+x\d+ bar=184px$/);
  assert.match(find(/改回中档/), /bar=156px$/);
  const [, x3, y3] = find(/back to ball/).match(/-> (-?\d+),(-?\d+)/);
  assert.deepEqual([x3, y3], [x0, y0], 'the house is back where it started');
  assert.equal(lines.at(-1), '[selftest] done');
  // the size preference is left in the middle
  assert.equal(await app.cdp.eval('localStorage.getItem("nookvale_scale")'), '1');
});
