// The office and LAN commands through the real program's bridge.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync, readFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { randomBytes } from 'node:crypto';
import { startX, startApp } from './harness.mjs';

let x;
let app;
before(async () => {
  x = await startX();
  app = await startApp(x);
});
after(async () => {
  await app?.stop();
  x?.stop();
});

test('office_run converts a text file beside it and the helper renders its pages', async () => {
  const dir = join(app.home, 'docs');
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, 'report.txt'), 'Quarterly report\nline two\n');
  const out = await app.cdp.invoke('office_run', { tool: 'doc2pdf', files: [join(dir, 'report.txt')], range: null });
  assert.equal(out.ok, true, JSON.stringify(out));
  assert.deepEqual(out.value.done, [join(dir, 'report.pdf')]);
  assert.equal(out.value.first, join(dir, 'report.pdf'));
  assert.equal(out.value.size, readFileSync(join(dir, 'report.pdf')).length);
  assert.match(execFileSync('pdftotext', [join(dir, 'report.pdf'), '-'], { encoding: 'utf8' }), /Quarterly report/);

  // the imaging helper is found beside the program
  const img = await app.cdp.invoke('office_run', { tool: 'pdf2img', files: [join(dir, 'report.pdf')] });
  assert.equal(img.ok, true, JSON.stringify(img));
  assert.deepEqual(img.value.done, [join(dir, 'report_图片')], JSON.stringify(img.value));
  assert.ok(existsSync(join(dir, 'report_图片', 'page-001.png')));

  const bad = await app.cdp.invoke('office_run', { tool: 'nope', files: [join(dir, 'report.txt')] });
  assert.equal(bad.ok, true);
  assert.deepEqual(bad.value.done, []);
  assert.equal(bad.value.failed.length, 1);
});

test('a shared file comes back through lan_fetch with progress events', async () => {
  const src = join(app.home, 'share.bin');
  const data = randomBytes(1536 * 1024);
  writeFileSync(src, data);
  const shared = await app.cdp.invoke('lan_share', { path: src });
  assert.equal(shared.ok, true, JSON.stringify(shared));
  const [name, link, size] = shared.value;
  assert.equal(name, 'share.bin');
  assert.equal(size, data.length);
  const info = await app.cdp.invoke('lan_info');
  assert.equal(info.value[0], Number(new URL(link).port));
  // the link carries this machine's LAN address: fetch it over loopback instead
  const local = link.replace(/^http:\/\/[^:/]+:/, 'http://127.0.0.1:');
  await app.cdp.eval(`window.__progress = []; window.nookvale.listen('lan-progress', (p) => window.__progress.push(p)); 1`);
  mkdirSync(join(app.home, 'Downloads'), { recursive: true });
  const got = await app.cdp.invoke('lan_fetch', { link: local });
  assert.equal(got.ok, true, JSON.stringify(got));
  // {path, shown, note}: no file manager answers here, so the note says where the file is
  assert.ok(got.value.path.startsWith(join(app.home, 'Downloads') + '/'), got.value.path);
  assert.deepEqual(readFileSync(got.value.path), data);
  const progress = await app.cdp.eval('window.__progress');
  assert.deepEqual(progress.at(-1), [data.length, data.length]);
  assert.ok(progress.length >= 2);

  const refused = await app.cdp.invoke('lan_fetch', { link: 'http://8.8.8.8:80/00000000000000000000000000000000#k=' + '0'.repeat(64) });
  assert.equal(refused.ok, false);
});
