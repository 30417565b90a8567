// Files dropped on the real window: the page gets "drop-files" {paths, x, y} and nothing else.
// Drags are made inside the program by a probe (LD_PRELOAD) and through X by an XDND source.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, readFileSync, existsSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { startX, startApp, waitFor, sleep } from '../harness.mjs';

const PROBE = process.env.NV_DROP_PROBE || new URL('../../../build/tests/e2e/drop/libe2e_drop_probe.so', import.meta.url).pathname;
const XDND = process.env.NV_XDND || new URL('../../../build/tests/e2e/drop/e2e_xdnd_drop', import.meta.url).pathname;

let x;
let app;
let probeDir;
let files;
const url = (p) => pathToFileURL(p).href;

before(async () => {
  probeDir = mkdtempSync(join(tmpdir(), 'nv-drop-'));
  x = await startX();
  app = await startApp(x, { env: { LD_PRELOAD: PROBE, NV_DROP_PROBE_DIR: probeDir } });
  const dir = join(app.home, 'docs');
  mkdirSync(join(dir, 'folder'), { recursive: true });
  files = { spaced: join(dir, 'a b 文件 ✓.txt'), plain: join(dir, 'two.pdf'), folder: join(dir, 'folder') };
  writeFileSync(files.spaced, 'one');
  writeFileSync(files.plain, 'two');
  // Everything the page hears of drags: our event, and any drag event the engine would pass on.
  await app.cdp.eval(`window.__drops = []; window.__dom = [];
    for (const t of ['dragenter', 'dragover', 'drop']) document.addEventListener(t, () => window.__dom.push(t), true);
    window.nookvale.listen('drop-files', (p) => window.__drops.push(p)); 1`);
});
after(async () => {
  await app?.stop();
  x?.stop();
  if (probeDir) rmSync(probeDir, { recursive: true, force: true });
});

// Drag-enter, drag-move and drop on the view's render widget, inside the program.
async function probeDrop(uris, at = { x: 30, y: 20 }) {
  const result = join(probeDir, 'result.json');
  rmSync(result, { force: true });
  writeFileSync(join(probeDir, 'request.json'), JSON.stringify({ uris, ...at }));
  return waitFor('the probe', () => existsSync(result) && JSON.parse(readFileSync(result, 'utf8')), { timeout: 10000 });
}

const drops = () => app.cdp.eval('window.__drops');
const dom = () => app.cdp.eval('window.__dom');

test('a drop of two files and a web link hands the page the two paths and the point', async () => {
  const href = await app.cdp.eval('location.href');
  const r = await probeDrop([url(files.spaced), url(files.plain), 'https://example.org/x.txt'], { x: 30, y: 20 });
  assert.equal(r.error, undefined, JSON.stringify(r));
  assert.deepEqual([r.enterAccepted, r.moveAccepted, r.dropAccepted, r.dropAction], [true, true, true, 1], JSON.stringify(r));
  const got = await waitFor('drop-files', async () => ((await drops()).length ? drops() : null), { timeout: 5000 });
  assert.deepEqual(got, [{ paths: [files.spaced, files.plain], x: 30, y: 20 }]);
  // The engine never saw the drag: no page navigation, no drag events in the page.
  await sleep(500);
  assert.equal(await app.cdp.eval('location.href'), href);
  assert.equal(r.urlAfter, r.urlBefore);
  assert.deepEqual(await dom(), []);
});

test('drags without a local file are refused; folders and missing files send nothing', async () => {
  const before = (await drops()).length;
  const web = await probeDrop(['https://example.org/a.pdf', 'file://elsewhere/etc/hosts']);
  assert.deepEqual([web.enterAccepted, web.dropAccepted], [false, false], JSON.stringify(web));
  // Local file URLs are accepted while dragging (nothing is looked at then), but only files count.
  const none = await probeDrop([url(files.folder), url(join(app.home, 'gone.txt'))]);
  assert.equal(none.enterAccepted, true);
  const last = await probeDrop([url(files.plain)], { x: 5, y: 7 });
  assert.equal(last.dropAccepted, true);
  // Events keep their order: the marker drop arrives alone after the two that sent nothing.
  await waitFor('the marker drop', async () => (await drops()).length > before, { timeout: 5000 });
  assert.deepEqual((await drops()).slice(before), [{ paths: [files.plain], x: 5, y: 7 }]);
  assert.deepEqual(await dom(), []);
});

test('a file manager drop through the window system reaches the page the same way', async () => {
  const before = (await drops()).length;
  const r = x.windowRect();
  const xdnd = (...uris) =>
    execFileSync(XDND, [x.windowId(), String(r.x + 30), String(r.y + 20), ...uris], {
      env: x.env, encoding: 'utf8', timeout: 20000,
    });
  assert.equal(xdnd(url(files.spaced), 'https://example.org/'), 'status accept=1\nfinished accept=1\n');
  await waitFor('drop-files', async () => (await drops()).length > before, { timeout: 5000 });
  assert.deepEqual((await drops()).slice(before), [{ paths: [files.spaced], x: 30, y: 20 }]);
  assert.equal(xdnd('https://example.org/'), 'status accept=0\nleft\n');
  assert.equal(await app.cdp.eval('location.href'), 'nookvale://app/index.html');
  assert.deepEqual(await dom(), []);
});
