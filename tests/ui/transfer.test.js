// Office runs and the LAN transfer in the browser against the real modules and a fake native side:
// the flows, the sizes, the progress events written in place, and files dropped on the sheets.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { WebSocketServer } from '../../server/node_modules/ws/wrapper.mjs';
import path from 'node:path';
import fs from 'node:fs';
import { serveUi, launch, openPage, inApp, waitFor, calls, clearCalls, ROOT } from './harness.js';
import { RENDERERS, SIZE } from '../../ui/sheets/index.js';
import { linkKind } from '../../ui/sheets/lan.js';
import { OFFICE_TOOLS } from '../../ui/office-tools.js';

let ui, browser;
before(async () => { ui = await serveUi(); browser = await launch(); });
after(async () => { await browser?.close(); await ui?.close(); });

const DEAD = 'http://127.0.0.1:9/';
const MB = 1024 * 1024;
const LINK = 'http://192.168.1.5:45123/' + '3f'.repeat(16) + '#k=' + 'a7'.repeat(32);

// The office sheet is 704 px high: the window holds it and the bar, so drops can find the cards.
const page0 = (cfg = {}) => openPage(browser, ui.url, { server: DEAD, viewport: { width: 1100, height: 900 }, ...cfg });

// Answers that change from case to case, on top of the fake bridge (which still records the call).
const answer = (page, over) => page.evaluate((o) => {
  if (!window.__over) {
    window.__over = {};
    const inv = window.nookvale.invoke;
    window.nookvale.invoke = (cmd, args) => {
      const p = inv(cmd, args);
      return cmd in window.__over ? p.then(() => window.__over[cmd]) : p;
    };
  }
  Object.assign(window.__over, o);
}, over);
const failWith = (page, fail) => page.evaluate((f) => { window.__fail = f; }, fail);
const delay = (page, d) => page.evaluate((x) => { window.__delay = x; }, d);

const settled = (page) => waitFor(() => page.evaluate(() => !document.body.classList.contains('geom-shift')));
const kind = (page) => inApp(page, (m) => (m.state.S.sheet ? m.state.S.sheet.kind : null));
const args = async (page, cmd) => (await calls(page, [cmd])).map((c) => c.args);
const text = (page, sel) => page.evaluate((s) => document.querySelector(s)?.textContent ?? null, sel);
const toastText = (page) => text(page, '#toast');
// the LAN sheet's status line: its last `.st`
const status = (page) => page.evaluate(() => [...document.querySelectorAll('#sheet .st')].at(-1)?.textContent ?? null);

// Starts an action without waiting for it; `ran` tells when its promise settled.
const start = (page, fn, arg) => inApp(page, (m, a) => {
  window.__ran = false;
  window.__run = Promise.resolve(new Function('m', 'a', `return (${a.fn})(m, a);`)(m, a.arg)).finally(() => { window.__ran = true; });
}, { fn: fn.toString(), arg });
const finished = (page) => page.evaluate(() => window.__run);

// Answers the open prompt (null cancels) and tells what it showed.
async function prompt(page, value) {
  await waitFor(() => page.evaluate(() => !!document.getElementById('pv')));
  const seen = await page.evaluate(() => {
    const pv = document.getElementById('pv');
    return { title: document.querySelector('#sheet h2').textContent, note: document.querySelector('#sheet p')?.textContent ?? '', type: pv.type, placeholder: pv.placeholder };
  });
  if (value == null) await page.click('#sheet [data-cancel]');
  else {
    await page.fill('#pv', value);
    await page.click('#sheet [data-ok]');
  }
  return seen;
}

// Reads the open choice dialog and presses its only button.
async function failureDialog(page) {
  const d = await page.evaluate(() => ({
    title: document.querySelector('#sheet .ask h2').textContent,
    text: document.querySelector('#sheet .ask p').textContent,
    buttons: [...document.querySelectorAll('#sheet [data-i]')].map((b) => b.textContent),
  }));
  await page.click('#sheet [data-i="0"]');
  return d;
}

const EVIL = `<img src=x onerror=alert(1)>"'&`;
const EVIL_ESC = '&lt;img src=x onerror=alert(1)&gt;&quot;&#39;&amp;';
const count = (html, re) => (html.match(re) || []).length;

test('office sheet markup: cards, tinted tiles, busy, hint, status and reveal', () => {
  const office = (o) => RENDERERS.office({ office: o }, {});
  const idle = office({ busy: false, status: '', lastOut: null });
  assert.deepEqual([idle.w, idle.h], [SIZE.office.w, SIZE.office.h]);
  assert.deepEqual([...idle.html.matchAll(/<button class="tool" data-tool="([^"]+)"/g)].map((x) => x[1]), OFFICE_TOOLS.map((t) => t.id));
  assert.ok(idle.html.includes('<span class="badge2" style="background:#B23A2C1f;color:#B23A2C;border:1px solid #B23A2C59">PDF</span>'));
  assert.ok(idle.html.includes('<span class="st hint">选一个工具，点一下挑文件</span>'));
  assert.ok(idle.html.includes('<h2>办公工具</h2><span class="sub">全部在本机转换，文件不会上传</span>'));
  const cases = [
    // state, disabled buttons (every tool card, and 取消 while cancelling), spinner, reveal, cancel, status markup
    [{ busy: true, status: '正在处理 1/2：' + EVIL, lastOut: '/d/a.pdf' }, OFFICE_TOOLS.length, 1, 0, 1, '<span class="st">正在处理 1/2：' + EVIL_ESC + '</span>'],
    [{ busy: true, cancelling: true, status: '正在取消…', lastOut: null }, OFFICE_TOOLS.length + 1, 1, 0, 1, '<span class="st">正在取消…</span>'],
    [{ busy: false, status: '完成 1 个 · 共 0 KB · ' + EVIL, lastOut: '/d/a.pdf' }, 0, 0, 1, 0, '<span class="st">完成 1 个 · 共 0 KB · ' + EVIL_ESC + '</span>'],
    [{ busy: false, status: '出错了：x', lastOut: null }, 0, 0, 0, 0, '<span class="st">出错了：x</span>'],
  ];
  for (const [o, disabled, spinner, reveal, cancel, st] of cases) {
    const { html } = office(o);
    assert.deepEqual([count(html, / disabled>/g), count(html, /class="spinner"/g), count(html, /data-act="reveal">在文件夹里显示</g),
      count(html, /<button class="btn mini" data-act="cancel"( disabled)?>取消<\/button>/g)], [disabled, spinner, reveal, cancel], o.status);
    assert.ok(html.includes(st), o.status);
    assert.ok(!html.includes('<img'), 'a file name never becomes markup');
  }
});

test('LAN sheet markup: the link box, the copy button and its notes, the receive line, progress and status', () => {
  const lan = (l) => RENDERERS.lan({ lan: { shareName: '', link: '', status: '', pct: 0, busy: false, paste: '', ...l } }, {});
  const empty = lan({ pct: undefined });
  assert.deepEqual([empty.w, empty.h], [SIZE.lan.w, SIZE.lan.h]);
  const sts = (html) => [...html.matchAll(/<(?:span|div) class="st"[^>]*>([^<]*)</g)].map((x) => x[1]);
  assert.deepEqual(sts(empty.html), ['还没选文件', '链接只在这台机器上有效，别人要跟你同一个 Wi-Fi', '收到的东西会存到「下载」文件夹']);
  assert.ok(empty.html.includes('<div class="link off">选好文件后，这里出现一条链接</div>'));
  assert.match(empty.html, /data-act="copy"[^>]* disabled>复制链接/);
  assert.match(empty.html, /<div class="bar2"><i style="width:0%"><\/i><\/div>/);
  assert.match(empty.html, /data-act="recv"[^>]*>接收/);
  assert.doesNotMatch(empty.html, /data-act="recv"[^>]* disabled/);

  const full = lan({ shareName: EVIL + ' · 1 KB', link: 'http://x/' + EVIL, status: '收好了：' + EVIL + '\n已在文件夹里显示。', pct: 42, busy: true, paste: EVIL });
  assert.deepEqual(sts(full.html), [EVIL_ESC + ' · 1 KB', '发给同一个 Wi-Fi 下的朋友，让 TA 粘到这里接收', '收好了：' + EVIL_ESC + '\n已在文件夹里显示。']);
  assert.match(full.html, /<div class="link"[^>]*>http:\/\/x\/&lt;img/);
  assert.doesNotMatch(full.html, /data-act="copy"[^>]* disabled/);
  assert.match(full.html, /data-act="recv"[^>]* disabled>接收/);
  assert.match(full.html, /<input id="lanLink" class="inp" placeholder="把朋友给的链接粘在这里（带 #k= 那段）" value="&lt;img[^"]*&quot;&#39;&amp;">/);
  assert.match(full.html, /<i style="width:42%">/);
  assert.ok(!full.html.includes('<img'));
  assert.match(lan({ pct: 250 }).html, /<i style="width:100%">/);
  // 取消 only while a file comes in
  assert.match(full.html, /data-act="recv"[^>]* disabled>接收<\/button><button class="btn" data-act="stopRecv"[^>]*>取消<\/button>/);
  assert.doesNotMatch(empty.html, /stopRecv/);
});

test('LAN link kind: the ordered kind, the old kind, or nothing when the field holds no link', () => {
  const T = '3f'.repeat(16) + '#k=' + 'a7'.repeat(32);
  const cases = [
    ['http://192.168.1.5:45123/f3/' + T, 'ordered'],
    ['  http://10.0.0.2:1//f3/' + T + ' ', 'ordered'],
    ['http://http://10.0.0.2:1/f3/' + T, 'ordered'],
    ['http://192.168.1.5:45123/' + T, 'old'],
    ['http://192.168.1.5:45123/x/f3/' + T, 'old'],
    ['http://192.168.1.5:45123/f2/' + T, 'old'],
    ['http://192.168.1.5:45123/F3/' + T, 'old'],
    ['http://192.168.1.5:45123#k=f3/', 'old'],
    ['HTTP://192.168.1.5:45123/f3/' + T, 'old'], // the native side keeps the upper-case scheme in the host too
    ['', ''],
    ['http://', ''],
    ['192.168.1.5:45123/f3/' + T, ''],
    [EVIL, ''],
  ];
  for (const [paste, kind] of cases) assert.equal(linkKind(paste), kind, paste);
  const note = (paste) => RENDERERS.lan({ lan: { shareName: '', link: '', status: '', pct: 0, busy: false, paste } }, {}).html.match(/<span id="lanKind" class="([^"]*)"[^>]*>([^<]*)</).slice(1);
  assert.deepEqual(note('http://192.168.1.5:45123/f3/' + T), ['kind ordered', '新式链接：路上没人能调换或截断内容']);
  assert.deepEqual(note('http://192.168.1.5:45123/' + T), ['kind old', '旧式链接：途中可能被人调换或截断，请对方重发一条新链接']);
  assert.deepEqual(note(''), ['kind', '']);
});

const ENC = { title: '设置打开密码', note: '打开这份 PDF 时需要输入它，请记好。', type: 'password', placeholder: '密码' };
const DEC = { title: '输入这份 PDF 的密码', note: '要解掉密码，得先知道原来的密码。', type: 'password', placeholder: '密码' };
const RANGE = { title: '要留哪几页？', note: '比如 1-3,5 就是第 1 到 3 页再加第 5 页。留空就拆前一半。', type: 'text', placeholder: '1-3,5' };
const res = (done, failed = [], size = 0) => ({ done, failed, first: done[0] ?? null, size });

test('office runs: dialogs, prompts, the command, the status, reveal and the failure dialog', async () => {
  const page = await page0();
  const A = '/home/u/docs/a.pdf';
  const B = 'C:\\docs\\b.pdf';
  const cases = [
    { name: 'dialog cancelled', tool: 'pdf2txt', pick: [], status: '' },
    { name: 'dialog fails', tool: 'pdf2txt', fail: { pick_files: '没有窗口' }, status: '' },
    { name: 'password cancelled', tool: 'encrypt', pick: [A], prompts: [[null, ENC]], status: '' },
    { name: 'password empty', tool: 'decrypt', pick: [A], prompts: [['  ', DEC]], status: '' },
    { name: 'range cancelled', tool: 'split', pick: [A], prompts: [[null, RANGE]], status: '' },
    {
      name: 'empty range still runs; two outputs are not revealed', tool: 'split', pick: [A, B], prompts: [['', RANGE]],
      result: res(['/home/u/docs/a-1-2页.pdf', 'C:\\docs\\b-1-3页.pdf'], [], 1.5 * MB),
      run: { tool: 'split', files: [A, B], range: '', password: '' }, status: '完成 2 个 · 共 1.5 MB · 拆分 / 提取页',
    },
    {
      name: 'one output is revealed', tool: 'encrypt', pick: [A], prompts: [['pw 1', ENC]], result: res(['/home/u/docs/a-已加密.pdf'], [], 300),
      run: { tool: 'encrypt', files: [A], range: '', password: 'pw 1' }, status: '完成 1 个 · 共 0 KB · 给 PDF 加密', reveal: ['/home/u/docs/a-已加密.pdf'],
    },
    {
      name: 'one output beside a failure: no reveal, some skipped', tool: 'pdf2txt', pick: [A, B], result: res(['/home/u/docs/a.txt'], [['b.pdf', '打不开：坏了']], 1024),
      run: { tool: 'pdf2txt', files: [A, B], range: '', password: '' }, status: '完成 1 个 · 共 1 KB · PDF 转文本',
      dialog: { title: '部分文件跳过了', text: 'b.pdf：打不开：坏了', buttons: ['知道了'] },
    },
    {
      name: 'nothing done: the first reason, every failure listed', tool: 'merge', pick: [A, B], result: res([], [['a.pdf', '打不开：x'], ['b.pdf', '这份 PDF 没有页']]),
      run: { tool: 'merge', files: [A, B], range: '', password: '' }, status: '打不开：x',
      dialog: { title: '没能转换', text: 'a.pdf：打不开：x\n\nb.pdf：这份 PDF 没有页', buttons: ['知道了'] },
    },
    {
      name: 'written with a note: said in a dialog, nothing revealed', tool: 'img2pdf', pick: ['/p/a.gif'],
      result: { ...res(['/p/a.pdf'], [], 2048), notes: [['a.gif', '动图有 3 帧，每帧放成了一页']] },
      run: { tool: 'img2pdf', files: ['/p/a.gif'], range: '', password: '' }, status: '完成 1 个 · 共 2 KB · 图片转 PDF',
      dialog: { title: '做好了，有几点要留意', text: 'a.gif：动图有 3 帧，每帧放成了一页', buttons: ['知道了'] },
    },
    {
      name: 'a failure and a note in one dialog', tool: 'merge', pick: [A, B],
      result: { ...res(['/p/merged.pdf'], [['b.pdf', '打不开：x']], 1024), notes: [['a.pdf', '附件「x.xml」读不出来，没有带进合并的文件']] },
      run: { tool: 'merge', files: [A, B], range: '', password: '' }, status: '完成 1 个 · 共 1 KB · 合并 PDF',
      dialog: { title: '部分文件跳过了', text: 'b.pdf：打不开：x\n\na.pdf：附件「x.xml」读不出来，没有带进合并的文件', buttons: ['知道了'] },
    },
    { name: 'nothing at all', tool: 'pdf2img', pick: [A], result: res([]), run: { tool: 'pdf2img', files: [A], range: '', password: '' }, status: '没有处理任何文件' },
    { name: 'the command fails', tool: 'heic', pick: ['/p/x.HEIC'], fail: { office_run: '工作线程崩了' }, run: { tool: 'heic', files: ['/p/x.HEIC'], range: '', password: '' }, status: '出错了：工作线程崩了' },
  ];
  for (const c of cases) {
    await inApp(page, (m) => { m.state.S.office = { busy: false, status: '', lastOut: null }; return m.modes.closeSheet(); });
    await clearCalls(page);
    await answer(page, { pick_files: c.pick ?? [], office_run: c.result ?? null });
    await failWith(page, c.fail || {});
    await start(page, (m, id) => m.actions.api.officeRun(id), c.tool);
    for (const [value, want] of c.prompts || []) assert.deepEqual(await prompt(page, value), want, c.name);
    await waitFor(() => page.evaluate(() => window.__ran || !!document.querySelector('#sheet .ask [data-i]')));
    const dialog = (await page.evaluate(() => !window.__ran)) ? await failureDialog(page) : null;
    await finished(page);
    assert.deepEqual(dialog, c.dialog ?? null, c.name);
    const pick = await args(page, 'pick_files');
    assert.equal(pick.length, 1, c.name);
    assert.deepEqual(await args(page, 'office_run'), c.run ? [c.run] : [], c.name);
    assert.deepEqual(await args(page, 'reveal'), (c.reveal || []).map((path) => ({ path })), c.name);
    const o = await inApp(page, (m) => m.state.S.office);
    assert.deepEqual([o.busy, o.status, o.lastOut], [false, c.status, c.result?.first ?? null], c.name);
    if (c.run && !c.dialog) assert.equal(await text(page, '#sheet .officeFoot .st'), c.status, c.name);
  }
  assert.deepEqual((await args(page, 'pick_files'))[0], { title: 'HEIC 转 JPG', exts: ['heic', 'heif'], multi: true });
  assert.deepEqual(page.errors, []);
  await page.ctx.close();
});

test('sizes: a transfer never shows less than 1 KB, an office output may read 0 KB', async () => {
  const page = await page0();
  const table = [
    [0, '1 KB', '0 KB'], [300, '1 KB', '0 KB'], [700, '1 KB', '1 KB'], [1536, '2 KB', '2 KB'],
    [MB - 1, '1024 KB', '1024 KB'], [MB, '1.0 MB', '1.0 MB'], [1.5 * MB, '1.5 MB', '1.5 MB'], [2.5e9, '2384.2 MB', '2384.2 MB'],
  ];
  const got = await inApp(page, (m, t) => t.map(([n]) => [n, m.actions.fmtSize(n), m.transfer.officeSize(n)]), table);
  assert.deepEqual(got, table);
  await page.ctx.close();
});

test('a busy run: cards disabled, one run at a time; office-progress in place; the result replaces it', async () => {
  const page = await page0();
  await answer(page, { pick_files: ['/d/1.docx', '/d/2.docx'], office_run: res(['/d/1.pdf', '/d/2.pdf'], [], 2048) });
  await delay(page, { office_run: 1500 });
  await inApp(page, (m) => m.modes.openSheet('office', {}));
  await settled(page);
  assert.equal(await text(page, '#sheet .officeFoot .st.hint'), '选一个工具，点一下挑文件');
  await page.click('#sheet [data-tool="doc2pdf"]');
  await waitFor(() => page.evaluate(() => !!document.querySelector('#sheet .spinner')));
  const busy = await page.evaluate(() => ({
    disabled: [...document.querySelectorAll('#sheet button.tool')].every((b) => b.disabled),
    status: document.querySelector('#sheet .officeFoot .st').textContent,
    reveal: !!document.querySelector('#sheet [data-act="reveal"]'),
  }));
  assert.deepEqual(busy, { disabled: true, status: '准备中…', reveal: false });
  await inApp(page, (m) => m.actions.api.officeRun('pdf2txt'));
  assert.equal((await args(page, 'pick_files')).length, 1, 'a second run while busy does nothing');

  await page.evaluate(() => { document.querySelector('#sheet .paper').__mark = 1; });
  await page.evaluate(() => window.__emit('office-progress', [3, 10, '<b>周报</b>.docx']));
  const shown = await page.evaluate(() => {
    const st = document.querySelector('#sheet .officeFoot .st');
    return { text: st.textContent, bold: !!st.querySelector('b'), hint: st.classList.contains('hint'), same: document.querySelector('#sheet .paper').__mark === 1 };
  });
  assert.deepEqual(shown, { text: '正在处理 3/10：<b>周报</b>.docx', bold: false, hint: false, same: true });
  await inApp(page, (m) => m.modes.openSheet('office', {}));
  assert.equal(await text(page, '#sheet .officeFoot .st'), '正在处理 3/10：<b>周报</b>.docx', 'a refresh keeps it');

  await waitFor(async () => (await text(page, '#sheet .officeFoot .st')) === '完成 2 个 · 共 2 KB · 文档转 PDF');
  await page.evaluate(() => window.__emit('office-progress', [4, 10, 'late.docx']));
  assert.equal(await inApp(page, (m) => m.state.S.office.status), '完成 2 个 · 共 2 KB · 文档转 PDF', 'no progress once the run is over');
  await page.click('#sheet [data-act="reveal"]');
  assert.deepEqual(await args(page, 'reveal'), [{ path: '/d/1.pdf' }]);
  assert.deepEqual(page.errors, []);
  await page.ctx.close();
});

// office_run answers only once office_cancel has come, as the native side does after the
// current page; `answer` is what it then resolves with.
const runUntilCancelled = (page, answerRec) => page.evaluate((rec) => {
  const inv = window.nookvale.invoke;
  let finish = null;
  window.nookvale.invoke = (cmd, a) => {
    const p = inv(cmd, a);
    if (cmd === 'office_run') return new Promise((resolve) => { finish = resolve; });
    if (cmd === 'office_cancel') return p.then((v) => { setTimeout(() => finish && finish(rec), 400); return v; });
    return p;
  };
}, answerRec);

test('pages inside a file in the progress; 取消 stops the run and the sheet shows what was finished', async () => {
  const page = await page0();
  await answer(page, { pick_files: ['/d/1.pdf', '/d/2.pdf', '/d/3.pdf'] });
  await runUntilCancelled(page, { done: ['/d/1_图片'], failed: [], first: '/d/1_图片', size: 3 * MB, cancelled: ['2.pdf', '3.pdf'] });
  await inApp(page, (m) => m.modes.openSheet('office', {}));
  await settled(page);
  assert.equal(await page.evaluate(() => document.querySelector('#sheet [data-act="cancel"]')), null, 'no cancel while idle');
  await page.click('#sheet [data-tool="pdf2img"]');
  await waitFor(() => page.evaluate(() => !!document.querySelector('#sheet [data-act="cancel"]')));

  const st = () => text(page, '#sheet .officeFoot .st');
  const progress = [
    // payload, status shown
    [[2, 3, '<b>周报</b>.pdf', 5, 36], '正在处理 2/3 · 第 5/36 页：<b>周报</b>.pdf'],
    [[2, 3, 'one.pdf', 1, 1], '正在处理 2/3：one.pdf'],
    [[2, 3, 'a.pdf', 0, 0], '正在处理 2/3：a.pdf'],
    [[2, 3, 'a.pdf', 9, 3], '正在处理 2/3：a.pdf'],
    [[2, 3, 'a.pdf', '4', 9], '正在处理 2/3：a.pdf'],
    [[3, 3, 'c.pdf'], '正在处理 3/3：c.pdf'],
    [[3, 3, 'c.pdf', 36, 36], '正在处理 3/3 · 第 36/36 页：c.pdf'],
  ];
  for (const [p, want] of progress) {
    await page.evaluate((x) => window.__emit('office-progress', x), p);
    assert.equal(await st(), want, JSON.stringify(p));
  }
  assert.equal(await page.evaluate(() => !!document.querySelector('#sheet .officeFoot .st b')), false);
  await inApp(page, (m) => m.modes.openSheet('office', {}));
  assert.equal(await st(), '正在处理 3/3 · 第 36/36 页：c.pdf', 'a refresh keeps it');
  fs.mkdirSync(path.join(ROOT, 'artifacts', 'office'), { recursive: true });
  await page.screenshot({ path: path.join(ROOT, 'artifacts', 'office', 'busy-cancel.png') });

  await page.click('#sheet [data-act="cancel"]');
  await waitFor(async () => (await st()) === '正在取消…');
  assert.equal(await page.evaluate(() => document.querySelector('#sheet [data-act="cancel"]').disabled), true);
  await inApp(page, (m) => m.actions.api.officeCancel());
  await page.evaluate(() => window.__emit('office-progress', [3, 3, 'c.pdf', 2, 36]));
  assert.equal(await st(), '正在取消…', 'progress no longer shows while it stops');
  assert.deepEqual(await args(page, 'office_cancel'), [{}], 'one cancel per run');

  await waitFor(async () => (await st()) !== '正在取消…');
  assert.equal(await st(), '已取消 · 2 个没处理 · 做好了 1 个（共 3.0 MB）：1_图片');
  const foot = await page.evaluate(() => ({
    cancel: !!document.querySelector('#sheet [data-act="cancel"]'),
    reveal: !!document.querySelector('#sheet [data-act="reveal"]'),
    cards: [...document.querySelectorAll('#sheet button.tool')].some((b) => b.disabled),
  }));
  assert.deepEqual(foot, { cancel: false, reveal: true, cards: false });
  assert.equal(await kind(page), 'office', 'no failure dialog when nothing failed');
  assert.deepEqual(await args(page, 'reveal'), [], 'a cancelled run is not revealed by itself');
  assert.deepEqual(page.errors, []);
  await page.ctx.close();
});

test('a cancel that finished nothing says so; a cancel the native side refuses leaves the run going', async () => {
  const page = await page0();
  await answer(page, { pick_files: ['/d/a.png', '/d/b.png'] });
  await runUntilCancelled(page, { done: [], failed: [['a.png', '图片数据坏了或不完整']], first: null, size: 0, cancelled: ['b.png'] });
  await inApp(page, (m) => m.modes.openSheet('office', {}));
  await settled(page);
  await page.click('#sheet [data-tool="ocr"]');
  await waitFor(() => page.evaluate(() => !!document.querySelector('#sheet [data-act="cancel"]')));

  await failWith(page, { office_cancel: '没有这个命令：office_cancel' });
  await page.click('#sheet [data-act="cancel"]');
  await waitFor(async () => (await toastText(page)) === '取消不了：没有这个命令：office_cancel');
  assert.equal(await page.evaluate(() => document.querySelector('#sheet [data-act="cancel"]').disabled), false);
  await page.evaluate(() => window.__emit('office-progress', [2, 2, 'b.png', 1, 3]));
  assert.equal(await text(page, '#sheet .officeFoot .st'), '正在处理 2/2 · 第 1/3 页：b.png');

  await failWith(page, {});
  await page.click('#sheet [data-act="cancel"]');
  await waitFor(async () => (await kind(page)) === 'ask');
  assert.deepEqual(await failureDialog(page), { title: '没能转换', text: 'a.png：图片数据坏了或不完整', buttons: ['知道了'] });
  assert.equal(await inApp(page, (m) => m.state.S.office.status), '已取消 · 1 个没处理 · 一个也没做完');
  assert.deepEqual(page.errors, []);
  await page.ctx.close();
});

test('LAN: share, copy, receive with progress written in place, and the receive failures', async () => {
  const page = await page0();
  await inApp(page, (m) => m.modes.openSheet('lan', {}));
  await settled(page);
  assert.equal(await page.evaluate(() => document.querySelector('#sheet [data-act="copy"]').disabled), true);

  await answer(page, { pick_files: [] });
  await inApp(page, (m) => m.actions.api.lanShare());
  assert.deepEqual(await args(page, 'lan_share'), [], 'no file chosen: nothing shared');

  await answer(page, { pick_files: ['/home/u/周报.docx'], lan_share: ['周报.docx', LINK, 300] });
  await page.click('#sheet [data-act="pick"]');
  await waitFor(async () => (await text(page, '#sheet .link')) === LINK);
  assert.deepEqual((await args(page, 'pick_files'))[1], { title: '选一个文件发给他', exts: [], multi: false });
  assert.deepEqual(await args(page, 'lan_share'), [{ path: '/home/u/周报.docx' }]);
  // how sharing went is said in the sending half; the receiving half keeps its own line
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#sheet .st')].map((e) => e.textContent)),
    ['周报.docx · 1 KB', '链接已复制，直接发给朋友就行。', '收到的东西会存到「下载」文件夹']);
  assert.deepEqual(await args(page, 'clip'), [{ text: LINK }]);
  await page.click('#sheet [data-act="copy"]');
  await waitFor(async () => (await toastText(page)) === '已复制');
  assert.deepEqual((await args(page, 'clip')).at(-1), { text: LINK });

  await failWith(page, { lan_share: '读不出来：权限不够' });
  await inApp(page, (m) => m.actions.api.lanShare());
  assert.equal(await page.evaluate(() => document.querySelectorAll('#sheet .st')[1].textContent), '读不出来：权限不够');
  assert.equal(await inApp(page, (m) => m.state.S.lan.status), '');
  await failWith(page, {});

  await page.click('#sheet [data-act="recv"]');
  await waitFor(async () => (await status(page)) === '先把链接粘进来');
  assert.deepEqual(await args(page, 'lan_fetch'), []);

  await answer(page, { lan_fetch: { path: '/home/u/下载/设计稿 (2).psd', shown: true, note: '已在文件夹里显示。' } });
  await delay(page, { lan_fetch: 5000 }); // long enough for the steps below on a busy machine
  await page.fill('#lanLink', '  ' + LINK + ' ');
  await page.click('#sheet [data-act="recv"]');
  await waitFor(async () => (await status(page)) === '正在连…');
  assert.deepEqual(await args(page, 'lan_fetch'), [{ link: LINK }]);
  assert.equal(await page.evaluate(() => document.querySelector('#sheet [data-act="recv"]').disabled), true);
  // the user keeps typing in the field while the file comes in
  await page.click('#lanLink');
  await page.keyboard.press('End');
  await page.keyboard.type('x');
  await page.evaluate(() => { document.querySelector('#sheet .paper').__mark = 1; });
  const look = () => page.evaluate(() => ({
    fill: document.querySelector('#sheet .bar2 i').style.width,
    status: [...document.querySelectorAll('#sheet .st')].at(-1).textContent,
    focus: document.activeElement && document.activeElement.id,
    value: document.getElementById('lanLink').value,
    caret: document.getElementById('lanLink').selectionStart,
    same: document.querySelector('#sheet .paper').__mark === 1,
  }));
  const typed = '  ' + LINK + ' x';
  const progress = [
    [[0, 0], '0%', '正在连…'],
    [null, '0%', '正在连…'],
    [[1.5 * MB, 3 * MB], '50%', '正在收 1.5 MB / 3.0 MB'],
    [[5000, 3000], '100%', '正在收 5 KB / 3 KB'],
  ];
  for (const [payload, fill, status] of progress) {
    await page.evaluate((p) => window.__emit('lan-progress', p), payload);
    assert.deepEqual(await look(), { fill, status, focus: 'lanLink', value: typed, caret: typed.length, same: true }, JSON.stringify(payload));
  }
  assert.equal(await inApp(page, (m) => m.state.S.lan.pct), 100);
  await waitFor(async () => !(await inApp(page, (m) => m.state.S.lan.busy)));
  await settled(page);
  assert.equal(await page.evaluate(() => [...document.querySelectorAll('#sheet .st')].at(-1).innerText), '收好了：设计稿 (2).psd\n已在文件夹里显示。');
  assert.deepEqual(await page.evaluate(() => [document.getElementById('lanLink').value, document.querySelector('#sheet .bar2 i').style.width]), [typed, '100%']);

  await failWith(page, { lan_fetch: '不是局域网里的地址' });
  await delay(page, {});
  await page.click('#sheet [data-act="recv"]');
  await waitFor(async () => (await status(page)) === '没成：不是局域网里的地址');
  assert.equal(await page.evaluate(() => document.querySelector('#sheet [data-act="recv"]').disabled), false);
  assert.deepEqual(page.errors, []);
  await page.ctx.close();
});

// The middle of an element, in page CSS pixels.
const middle = (page, sel) => page.evaluate((s) => {
  const r = document.querySelector(s).getBoundingClientRect();
  return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
}, sel);
const drop = (page, paths, at) => page.evaluate(([p, a]) => window.__emit('drop-files', { paths: p, ...a }), [paths, at]);

test('LAN receive: 取消 stops it and the sheet is idle again; too late, the file arrives as usual', async () => {
  const page = await page0();
  await inApp(page, (m) => m.modes.openSheet('lan', {}));
  await settled(page);
  const look = () => page.evaluate(() => ({
    status: [...document.querySelectorAll('#sheet .st')].at(-1).textContent,
    recv: document.querySelector('#sheet [data-act="recv"]').disabled,
    stop: !!document.querySelector('#sheet [data-act="stopRecv"]'),
    fill: document.querySelector('#sheet .bar2 i').style.width,
  }));

  await answer(page, { lan_cancel: 1, lan_fetch: { path: '/home/u/下载/a.bin', shown: true, note: '已在文件夹里显示。' } });
  await delay(page, { lan_fetch: 1500 });
  await page.fill('#lanLink', LINK);
  await page.click('#sheet [data-act="recv"]');
  await waitFor(async () => (await look()).stop);
  await page.evaluate(() => window.__emit('lan-progress', [1.5 * 1024 * 1024, 3 * 1024 * 1024]));
  assert.deepEqual(await look(), { status: '正在收 1.5 MB / 3.0 MB', recv: true, stop: true, fill: '50%' });
  await page.click('#sheet [data-act="stopRecv"]');
  const idle = { status: '已取消接收，没有留下文件。', recv: false, stop: false, fill: '0%' };
  await waitFor(async () => (await look()).status === idle.status);
  await settled(page);
  assert.deepEqual(await look(), idle);
  assert.equal((await args(page, 'lan_cancel')).length, 1);
  // a late progress event and the late answer of the stopped receive change nothing
  await page.evaluate(() => window.__emit('lan-progress', [2 * 1024 * 1024, 3 * 1024 * 1024]));
  await page.evaluate(() => new Promise((r) => setTimeout(r, 1800)));
  assert.deepEqual(await look(), idle);
  assert.equal(await inApp(page, (m) => m.state.S.lan.busy), false);

  // the native side stopped nothing: the file was already being saved, and the receive ends as usual
  await answer(page, { lan_cancel: 0 });
  await page.click('#sheet [data-act="recv"]');
  await waitFor(async () => (await look()).stop);
  await page.click('#sheet [data-act="stopRecv"]');
  await waitFor(async () => (await look()).status === '收好了：a.bin\n已在文件夹里显示。');
  await settled(page);
  assert.deepEqual(await look(), { status: '收好了：a.bin\n已在文件夹里显示。', recv: false, stop: false, fill: '100%' });
  assert.deepEqual(page.errors, []);
  await page.ctx.close();
});

test('LAN link kind: written beside 收文件 while the link is typed, without a redraw', async () => {
  const page = await page0();
  await inApp(page, (m) => m.modes.openSheet('lan', {}));
  await settled(page);
  await page.evaluate(() => { document.querySelector('#sheet .paper').__mark = 1; });
  const note = () => page.evaluate(() => {
    const k = document.getElementById('lanKind');
    return [k.className, k.textContent, document.activeElement?.id, document.querySelector('#sheet .paper').__mark === 1];
  });
  assert.deepEqual((await note()).slice(0, 2), ['kind', '']);
  await page.fill('#lanLink', LINK);
  assert.deepEqual(await note(), ['kind old', '旧式链接：途中可能被人调换或截断，请对方重发一条新链接', 'lanLink', true]);
  await page.fill('#lanLink', LINK.replace('45123/', '45123/f3/'));
  assert.deepEqual(await note(), ['kind ordered', '新式链接：路上没人能调换或截断内容', 'lanLink', true]);
  await page.fill('#lanLink', '');
  assert.deepEqual(await note(), ['kind', '', 'lanLink', true]);
  // a redraw shows what the field holds
  await page.fill('#lanLink', LINK);
  await inApp(page, (m) => m.modes.openSheet('lan', {}));
  await settled(page);
  assert.deepEqual((await note()).slice(0, 2), ['kind old', '旧式链接：途中可能被人调换或截断，请对方重发一条新链接']);
  assert.deepEqual(page.errors, []);
  await page.ctx.close();
});

test('failures with the same reason are one entry: counted, the first three named', async () => {
  const page = await openPage(browser, ui.url, { server: DEAD });
  const bad = '不是 PDF，打不开';
  const cases = [
    [[['a.pdf', bad]], 'a.pdf：' + bad],
    [[['a.pdf', bad], ['b.pdf', '要密码'], ['c.pdf', bad]], '2 个文件：' + bad + '\n（a.pdf、c.pdf）\n\nb.pdf：要密码'],
    [Array.from({ length: 24 }, (_, i) => [`f${i}.pdf`, bad]), '24 个文件：' + bad + '\n（f0.pdf、f1.pdf、f2.pdf 等）'],
  ];
  for (const [failed, want] of cases) assert.equal(await inApp(page, (m, f) => m.transfer.failureText(f), failed), want);
  await page.ctx.close();
});

test('files dropped on a tool card run it on the files it takes; the rest are listed', async () => {
  const page = await page0();
  await inApp(page, (m) => m.modes.openSheet('office', {}));
  await settled(page);
  await answer(page, { office_run: res(['/d/a.txt'], [], 10) });
  const txt = await middle(page, '#sheet [data-tool="pdf2txt"]');
  await drop(page, ['/d/a.PDF', '/d/notes.txt', 'C:\\d\\c.pdf', '/d/pdf'], txt);
  await waitFor(() => page.evaluate(() => !!document.querySelector('#sheet .ask [data-i]')));
  assert.deepEqual(await failureDialog(page), {
    title: '部分文件跳过了', text: '2 个文件：不是这个工具能处理的文件\n（notes.txt、pdf）', buttons: ['知道了'],
  });
  assert.deepEqual(await args(page, 'office_run'), [{ tool: 'pdf2txt', files: ['/d/a.PDF', 'C:\\d\\c.pdf'], range: '', password: '' }]);
  assert.deepEqual(await args(page, 'pick_files'), [], 'no file dialog');
  assert.deepEqual(await args(page, 'reveal'), [], 'a skipped file counts as a failure');

  // nothing the tool takes: nothing runs, the dialog says why
  await inApp(page, (m) => m.modes.openSheet('office', {}));
  await settled(page);
  await clearCalls(page);
  await drop(page, ['/d/x.docx'], await middle(page, '#sheet [data-tool="heic"]'));
  await waitFor(() => page.evaluate(() => !!document.querySelector('#sheet .ask [data-i]')));
  assert.deepEqual(await failureDialog(page), { title: '没能转换', text: 'x.docx：不是这个工具能处理的文件', buttons: ['知道了'] });
  assert.deepEqual(await args(page, 'office_run'), []);

  // the prompts still come; a drop beside the cards or during a run does nothing
  await inApp(page, (m) => m.modes.openSheet('office', {}));
  await settled(page);
  await delay(page, { office_run: 800 });
  await drop(page, ['/d/a.pdf'], await middle(page, '#sheet [data-tool="split"]'));
  assert.deepEqual(await prompt(page, '2'), RANGE);
  await waitFor(() => inApp(page, (m) => m.state.S.office.busy));
  await settled(page);
  await drop(page, ['/d/b.pdf'], await middle(page, '#sheet [data-tool="compress"]'));
  await drop(page, ['/d/b.pdf'], await middle(page, '#sheet .pHead h2'));
  await waitFor(() => inApp(page, (m) => !m.state.S.office.busy));
  assert.deepEqual(await args(page, 'office_run'), [{ tool: 'split', files: ['/d/a.pdf'], range: '2', password: '' }]);
  assert.deepEqual(page.errors, []);
  await page.ctx.close();
});

test('one file dropped on the LAN send area is shared; elsewhere or several files, nothing', async () => {
  const page = await page0();
  await answer(page, { lan_share: ['报价单.xlsx', LINK, 2 * MB] });
  await inApp(page, (m) => m.modes.openSheet('lan', {}));
  await settled(page);
  await drop(page, ['/d/a.xlsx', '/d/b.xlsx'], await middle(page, '#sheet .link'));
  await drop(page, ['/d/a.xlsx'], await middle(page, '#lanLink'));
  await drop(page, ['/d/a.xlsx'], { x: 5, y: 5 });
  await drop(page, ['/d/报价单.xlsx'], await middle(page, '#sheet [data-act="pick"]'));
  await waitFor(async () => (await text(page, '#sheet .link')) === LINK);
  assert.deepEqual(await args(page, 'lan_share'), [{ path: '/d/报价单.xlsx' }]);
  assert.deepEqual(await args(page, 'pick_files'), []);
  assert.equal(await text(page, '#sheet .ln .st'), '报价单.xlsx · 2.0 MB');
  assert.deepEqual(await args(page, 'clip'), [{ text: LINK }]);
  assert.deepEqual(page.errors, []);
  await page.ctx.close();
});

test('a file for a person: the link goes as a whisper, the card closes; a cancelled choice keeps it', async () => {
  const wss = new WebSocketServer({ host: '127.0.0.1', port: 0 });
  await new Promise((r) => wss.once('listening', r));
  const got = [];
  wss.on('connection', (ws) => ws.on('message', (d) => got.push(JSON.parse(String(d)))));
  const page = await page0({ server: `http://127.0.0.1:${wss.address().port}/` });
  await waitFor(() => inApp(page, (m) => m.state.S.ws && m.state.S.ws.readyState === 1));
  const peer = { id: 'p1', name: '阿青<i>', at: 'desk' };
  await inApp(page, (m, p) => m.session.handle({ t: 'welcome', me: { id: 'me', name: '我' }, players: [p], chat: [] }), peer);
  const viaCard = async () => {
    await inApp(page, (m, p) => m.modes.openCard(p), peer);
    await settled(page);
    await clearCalls(page);
    await start(page, (m) => m.actions.api.cardAct('file'));
    await finished(page);
    await settled(page);
  };

  await answer(page, { pick_files: [] });
  await viaCard();
  assert.equal(await kind(page), 'card', 'no file chosen: the card stays');
  assert.deepEqual(await args(page, 'pick_files'), [{ title: '选一个文件发给 阿青<i>', exts: [], multi: false }]);

  await answer(page, { pick_files: ['/d/周报.docx'], lan_share: ['周报.docx', LINK, 10] });
  await viaCard();
  await waitFor(() => got.some((o) => o.t === 'whisper'));
  assert.deepEqual(got.filter((o) => o.t === 'whisper'), [{ t: 'whisper', to: 'p1', text: '给你传了个文件：周报.docx\n' + LINK + '\n（在Nookvale的「局域网传文件」里粘贴这条链接来收；浏览器直接打开只会得到加密的数据）' }]);
  assert.equal(await toastText(page), '文件链接已发给 阿青<i>');
  assert.equal(await kind(page), null);

  await failWith(page, { lan_share: '打不开：没有权限' });
  await viaCard();
  assert.equal(await toastText(page), '这个文件读不出来：打不开：没有权限');
  assert.equal(await kind(page), null);
  assert.equal(got.filter((o) => o.t === 'whisper').length, 1);
  assert.deepEqual(page.errors, []);
  await page.ctx.close();
  for (const c of wss.clients) c.terminate();
  await new Promise((r) => wss.close(r));
});
