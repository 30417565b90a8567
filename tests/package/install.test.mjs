// The packaged program, unpacked from the .deb into a throw-away root, run under Xvfb with a
// private home: it must work from the installed layout alone (no build tree beside it).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, readFileSync, existsSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const DEB = process.env.NV_DEB;
const VERSION = process.env.NV_VERSION;
const ROOT = mkdtempSync(join(tmpdir(), 'nv-pkg-root-'));
execFileSync('dpkg-deb', ['-x', DEB, ROOT]);
const INSTALLED = join(ROOT, 'usr/bin/nookvale');
process.env.NV_BIN = INSTALLED;
const { startX, startApp, waitFor } = await import('../e2e/harness.mjs');
const ARTIFACTS = new URL('../../artifacts/package/', import.meta.url).pathname;

// A one-page PDF with a line of text, small enough to write by hand.
function onePagePdf() {
  const text = 'BT /F1 24 Tf 20 40 Td (Nookvale) Tj ET';
  const objs = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>',
    `<< /Length ${text.length} >>\nstream\n${text}\nendstream`,
    '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>',
  ];
  let pdf = '%PDF-1.4\n';
  const offsets = objs.map((o, i) => {
    const at = pdf.length;
    pdf += `${i + 1} 0 obj\n${o}\nendobj\n`;
    return at;
  });
  const xref = pdf.length;
  pdf += `xref\n0 ${objs.length + 1}\n0000000000 65535 f \n`;
  pdf += offsets.map((o) => `${String(o).padStart(10, '0')} 00000 n \n`).join('');
  pdf += `trailer\n<< /Size ${objs.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return pdf;
}

let x;
let app;
before(async () => {
  mkdirSync(ARTIFACTS, { recursive: true });
  assert.ok(!existsSync(join(ROOT, 'usr/bin/nookvale-imaging')), 'the helper is not beside the program');
  x = await startX();
  app = await startApp(x);
});
after(async () => {
  await app?.stop();
  x?.stop();
  rmSync(ROOT, { recursive: true, force: true });
});

test('the installed program shows its ball at home and serves its pages from inside itself', async () => {
  await waitFor('the window', () => x.visible());
  assert.deepEqual(x.windowRect(), { x: 1838, y: 942, w: 68, h: 68 });
  assert.equal(app.file('window.json'), '{"x":1838,"y":942}');
  // the window shows before the page's modules have drawn the house
  await waitFor('the house drawn', () => app.cdp.eval(`!!document.querySelector('.house-svg')`));
  const page = await app.cdp.eval(`(async () => ({
    href: location.href,
    house: !!document.querySelector('.house-svg'),
    builtIn: (await import('/app/state.js')).APP_VERSION,
  }))()`);
  assert.equal(page.href, 'nookvale://app/index.html');
  assert.equal(page.house, true);
  // one version: the package's, the program's and the pages' own
  assert.equal(page.builtIn, VERSION);
  assert.deepEqual(await app.cdp.invoke('app_version'), { ok: true, value: VERSION });
  x.screenshot(join(ARTIFACTS, 'installed-ball.png'));
});

test('pdf2img runs the helper from usr/libexec/nookvale', async () => {
  const dir = join(app.home, 'docs');
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, 'one.pdf'), onePagePdf());
  const out = await app.cdp.invoke('office_run', { tool: 'pdf2img', files: [join(dir, 'one.pdf')] });
  assert.equal(out.ok, true, JSON.stringify(out));
  assert.deepEqual(out.value.failed, [], JSON.stringify(out.value));
  assert.deepEqual(out.value.done, [join(dir, 'one_图片')]);
  const png = readFileSync(join(dir, 'one_图片', 'page-001.png'));
  assert.equal(png.subarray(1, 4).toString('latin1'), 'PNG');
});

test('autostart_set writes an entry that starts the installed program', async () => {
  assert.deepEqual(await app.cdp.invoke('autostart_set', { on: true }), { ok: true, value: null });
  const entry = join(app.home, '.config/autostart/Nookvale.desktop');
  const text = readFileSync(entry, 'utf8');
  assert.match(text, new RegExp(`^Exec="${INSTALLED.replace(/[.*+?^${}()|[\]\\/]/g, '\\$&')}"$`, 'm'));
  execFileSync('desktop-file-validate', [entry]);
  assert.deepEqual(await app.cdp.invoke('autostart_get'), { ok: true, value: true });
  assert.deepEqual(await app.cdp.invoke('autostart_set', { on: false }), { ok: true, value: null });
  assert.equal(existsSync(entry), false);
});
