// The office sheet in the real program, used as a person would: the tool card, the program's own
// file dialog typed into, the run with its progress events, the outcome in the status line.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync, copyFileSync, existsSync, statSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { deflateSync } from 'node:zlib';
import { startX, startApp, waitFor, sleep } from './harness.mjs';
import { pageDriver, ARTIFACTS as ART } from './page.mjs';


let x;
let app;
before(async () => {
  mkdirSync(ART, { recursive: true });
  x = await startX();
  app = await startApp(x);
});
after(async () => {
  await app?.stop();
  x?.stop();
});

// ---- a plain RGB PNG, so the test needs no image tool ----
function crc32(buf) {
  let crc = 0xffffffff;
  for (const b of buf) {
    crc ^= b;
    for (let k = 0; k < 8; k++) crc = crc & 1 ? 0xedb88320 ^ (crc >>> 1) : crc >>> 1;
  }
  return (crc ^ 0xffffffff) >>> 0;
}
function png(w, h, [r, g, b]) {
  const chunk = (type, data) => {
    const head = Buffer.alloc(4);
    head.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type), data]);
    const tail = Buffer.alloc(4);
    tail.writeUInt32BE(crc32(body));
    return Buffer.concat([head, body, tail]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 2; // RGB
  const row = Buffer.alloc(1 + w * 3);
  for (let i = 0; i < w; i++) row.set([r, g, b], 1 + i * 3);
  const pixels = Buffer.concat(Array.from({ length: h }, () => row));
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(pixels)), chunk('IEND', Buffer.alloc(0))]);
}

// ---- the page, clicked and typed through X ----
const page = pageDriver(() => x);
const place = (sel) => page.place(app, sel);
const text = (sel) => page.text(app, sel);
const click = (sel) => page.click(app, sel);
const shot = (name) => page.shot(name, app);

// The program's file dialog, titled by the tool: go to the folder, then name the files.
const chooseInDialog = (title, folder, names, shotName) => page.fileDialog(title,
  [folder + '/', names.map((n) => `"${n}"`).join(' ')], async () => { if (shotName) await shot(shotName); });

// The size text of an office outcome: bytes as MB with one decimal from 1 MB on, else whole KB.
const sizeText = (n) => (n / 1048576 >= 1 ? (n / 1048576).toFixed(1) + ' MB' : Math.round(n / 1024) + ' KB');
const pages = (pdf) => Number(execFileSync('pdfinfo', [pdf], { encoding: 'utf8' }).match(/^Pages:\s+(\d+)/m)[1]);
const status = () => text('.officeFoot .st');

test('two images become one PDF through the file dialog; a split asks which pages to keep', async () => {
  const dir = join(app.home, 'pics');
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, 'one.png'), png(64, 48, [200, 60, 40]));
  writeFileSync(join(dir, 'two.png'), png(48, 64, [40, 90, 200]));

  // ball → bar → the office sheet
  await waitFor('the ball', () => app.cdp.eval(`!!document.querySelector('#ball svg')`));
  await click('#ball');
  await waitFor('bar mode', () => app.cdp.eval('document.body.classList.contains("mode-bar")'));
  await click('#btnOffice');
  await waitFor('the office sheet', () => place('button.tool[data-tool="img2pdf"]'));
  await app.cdp.eval(`window.__progress = []; window.nookvale.listen('office-progress', (p) => window.__progress.push(p)); 1`);
  await shot('office-01-sheet');

  await click('button.tool[data-tool="img2pdf"]');
  await chooseInDialog('图片转 PDF', dir, ['one.png', 'two.png'], 'office-02-dialog');
  const out = join(dir, 'one-合成.pdf');
  await waitFor('the outcome', async () => (await status())?.startsWith('完成'), { timeout: 30000 });
  assert.equal(await status(), `完成 1 个 · 共 ${sizeText(statSync(out).size)} · 图片转 PDF`);
  assert.deepEqual(await app.cdp.eval('window.__progress'), [[1, 2, 'one.png', 0, 0], [2, 2, 'two.png', 0, 0]]);
  assert.equal(pages(out), 2);
  await shot('office-03-done');

  // split: after the file, the page range prompt; keep page 2 only
  copyFileSync(out, join(dir, 'both.pdf'));
  await app.cdp.eval('window.__progress = []; 1');
  await click('button.tool[data-tool="split"]');
  await chooseInDialog('拆分 / 提取页', dir, ['both.pdf']);
  await waitFor('the page prompt', async () => (await text('.paper.ask h2')) === '要留哪几页？', { timeout: 10000 });
  // The prompt focuses its field by itself, but not when the machine is slow: a person clicks it.
  // On a loaded machine the keyboard focus can follow the click late and a key goes astray: like
  // a person, look at the field and type again (a bounded number of times).
  for (let i = 0; ; i++) {
    await click('#pv');
    await waitFor('the page field focused', () => app.cdp.eval(`document.activeElement?.id === 'pv'`), { timeout: 3000 });
    await app.cdp.eval(`document.getElementById('pv').select(); 1`);
    x.run('xdotool', ['type', '--delay', '15', '2']);
    const typed = await waitFor('the typed range', () => app.cdp.eval(`document.getElementById('pv').value === '2'`), { timeout: 3000 }).catch(() => false);
    if (typed) break;
    assert.ok(i < 2, `the range field holds ${JSON.stringify(await app.cdp.eval(`document.getElementById('pv').value`))}`);
  }
  await shot('office-04-split-prompt');
  x.run('xdotool', ['key', 'Return']);
  await waitFor('the split outcome', async () => (await status())?.startsWith('完成'), { timeout: 30000 });
  const kept = join(dir, 'both-2-1页.pdf');
  assert.ok(existsSync(kept), `the kept page is written beside its input: ${readdirSync(dir).join(', ')}`);
  assert.equal(await status(), `完成 1 个 · 共 ${sizeText(statSync(kept).size)} · 拆分 / 提取页`);
  assert.equal(pages(kept), 1);
  assert.deepEqual(await app.cdp.eval('window.__progress'), [[1, 1, 'both.pdf', 0, 0]]);
  await shot('office-05-split-done');
});

test('a protected scan becomes a searchable PDF once its password is typed', async () => {
  const dir = join(app.home, 'scans');
  mkdirSync(dir, { recursive: true });
  const font = '/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc';
  execFileSync('convert', ['-size', '2480x1200', 'xc:white', '-font', font, '-pointsize', '60', '-fill', 'black',
    '-annotate', '+200+400', '合同第三条，付款期限为三十天。', '-annotate', '+200+700', 'The quick brown fox jumps over the lazy dog.',
    '-type', 'Grayscale', '-units', 'PixelsPerInch', '-density', '300', join(dir, 'scan.jpg')]);
  execFileSync('img2pdf', ['-o', join(dir, 'open.pdf'), join(dir, 'scan.jpg')]);
  execFileSync('qpdf', ['--encrypt', 'pw-42', 'pw-42', '256', '--', join(dir, 'open.pdf'), join(dir, 'locked.pdf')]);

  await waitFor('the office sheet', () => place('button.tool[data-tool="ocrpdf"]'));
  await click('button.tool[data-tool="ocrpdf"]');
  await chooseInDialog('扫描件转可搜索 PDF', dir, ['locked.pdf']);
  // The first run finds the password missing; the sheet asks for it and runs the file again.
  await waitFor('the password prompt', async () => (await text('.paper.ask h2')) === '这份 PDF 有密码', { timeout: 60000 });
  await click('#pv');
  await waitFor('the password field focused', () => app.cdp.eval(`document.activeElement?.id === 'pv'`), { timeout: 3000 });
  x.run('xdotool', ['type', '--delay', '15', 'pw-42']);
  await shot('office-06-ocrpdf-password');
  x.run('xdotool', ['key', 'Return']);
  const out = join(dir, 'locked（可搜索）.pdf');
  await waitFor('the searchable copy', async () => (await status())?.startsWith('完成'), { timeout: 120000 });
  assert.equal(await status(), `完成 1 个 · 共 ${sizeText(statSync(out).size)} · 扫描件转可搜索 PDF`);
  const found = execFileSync('pdftotext', ['-upw', 'pw-42', out, '-'], { encoding: 'utf8' }).replace(/\s+/g, '');
  assert.match(found, /付款期限为三十天/);
  assert.match(found, /quickbrownfoxjumps/);
  await shot('office-07-ocrpdf-done');
});
