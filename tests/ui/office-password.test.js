// A protected PDF in a run of a tool that opens it: the sheet asks for that file's password and
// runs it again on its own, until it goes through or the user backs out.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { serveUi, launch, openPage, inApp, waitFor, calls, clearCalls, artifactPath } from './harness.js';

let ui, browser;
before(async () => { ui = await serveUi(); browser = await launch(); });
after(async () => { await browser?.close(); await ui?.close(); });

const NEEDS = '这份 PDF 有密码，得先填密码';
const WRONG = '密码不对，解不开';
const A = '/home/u/docs/a.pdf';
const B = '/home/u/docs/b.pdf';
const res = (done, failed = [], size = 0) => ({ done, failed, first: done[0] ?? null, size });

// office_run answers from a table keyed by the file list and password of the call.
async function fakeRuns(page, picked, table) {
  await page.evaluate(({ picked, table }) => {
    if (!window.__table) {
      const inv = window.nookvale.invoke;
      window.nookvale.invoke = (cmd, args) => {
        const p = inv(cmd, args);
        if (cmd === 'pick_files') return p.then(() => window.__picked);
        if (cmd !== 'office_run') return p;
        const key = args.files.join('|') + '#' + args.password;
        return p.then(() => window.__table[key] ?? { done: [], failed: [['?', 'unexpected ' + key]], first: null, size: 0 });
      };
    }
    Object.assign(window, { __picked: picked, __table: table });
  }, { picked, table });
}

async function readPrompt(page) {
  await waitFor(() => page.evaluate(() => !!document.getElementById('pv')));
  return page.evaluate(() => ({
    title: document.querySelector('#sheet h2').textContent,
    note: document.querySelector('#sheet p')?.textContent ?? '',
    type: document.getElementById('pv').type,
  }));
}

// Answers the open prompt (null cancels) and waits until it has gone.
async function answerPrompt(page, value) {
  await page.evaluate(() => { document.getElementById('pv').dataset.answered = '1'; });
  if (value == null) await page.click('#sheet [data-cancel]');
  else {
    await page.fill('#pv', value);
    await page.click('#sheet [data-ok]');
  }
  await waitFor(() => page.evaluate(() => !document.querySelector('#pv[data-answered]')));
}

const ASK = { title: '这份 PDF 有密码', note: '「a.pdf」要密码才能打开，填上就接着处理。', type: 'password' };
const AGAIN = { title: '这份 PDF 有密码', note: '「a.pdf」的密码不对，再输一次。', type: 'password' };

const cases = [
  {
    name: 'asked, wrong once, then right: both files done',
    tool: 'pdf2txt', picked: [A, B],
    runs: {
      [`${A}|${B}#`]: res(['/home/u/docs/b.txt'], [['a.pdf', NEEDS]], 1024),
      [`${A}#wrong`]: res([], [['a.pdf', WRONG]]),
      [`${A}#right`]: res(['/home/u/docs/a.txt'], [], 1024),
    },
    prompts: [[ASK, 'wrong'], [AGAIN, 'right']],
    calls: [[[A, B], ''], [[A], 'wrong'], [[A], 'right']],
    status: '完成 2 个 · 共 2 KB · PDF 转文本', lastOut: '/home/u/docs/b.txt', dialog: null,
  },
  {
    name: 'the page range goes with the second run; backing out keeps the failure',
    tool: 'split', picked: [A], range: '1-2',
    runs: { [`${A}#`]: res([], [['a.pdf', NEEDS]]) },
    prompts: [[ASK, null]],
    calls: [[[A], '']],
    status: NEEDS, lastOut: null, dialog: 'a.pdf：' + NEEDS,
  },
  {
    name: 'both OCR tools open a protected scan with the password asked for',
    tool: 'ocr', picked: [A],
    runs: {
      [`${A}#`]: res([], [['a.pdf', NEEDS]]),
      [`${A}#right`]: res(['/home/u/docs/a.txt'], [], 2048),
    },
    prompts: [[ASK, 'right']],
    calls: [[[A], ''], [[A], 'right']],
    status: '完成 1 个 · 共 2 KB · 扫描件识字', lastOut: '/home/u/docs/a.txt', dialog: null,
  },
  {
    name: 'the searchable copy of a protected scan, wrong password first',
    tool: 'ocrpdf', picked: [A],
    runs: {
      [`${A}#`]: res([], [['a.pdf', NEEDS]]),
      [`${A}#wrong`]: res([], [['a.pdf', WRONG]]),
      [`${A}#right`]: res(['/home/u/docs/a（可搜索）.pdf'], [], 3072),
    },
    prompts: [[ASK, 'wrong'], [AGAIN, 'right']],
    calls: [[[A], ''], [[A], 'wrong'], [[A], 'right']],
    status: '完成 1 个 · 共 3 KB · 扫描件转可搜索 PDF', lastOut: '/home/u/docs/a（可搜索）.pdf', dialog: null,
  },
  {
    name: 'a tool that does not read a password never asks',
    tool: 'merge', picked: [A, B],
    runs: { [`${A}|${B}#`]: res([], [['a.pdf', NEEDS]]) },
    prompts: [],
    calls: [[[A, B], '']],
    status: NEEDS, lastOut: null, dialog: 'a.pdf：' + NEEDS,
  },
];

test('protected inputs: the sheet asks for the password and runs that file again', async () => {
  const page = await openPage(browser, ui.url, { server: 'http://127.0.0.1:9/', viewport: { width: 1100, height: 900 } });
  let shot = false;
  for (const c of cases) {
    await inApp(page, (m) => { m.state.S.office = { busy: false, status: '', lastOut: null }; return m.modes.closeSheet(); });
    await fakeRuns(page, c.picked, c.runs);
    await clearCalls(page);
    await page.evaluate(() => { window.__ran = false; });
    await inApp(page, (m, id) => { window.__run = m.actions.api.officeRun(id).finally(() => { window.__ran = true; }); }, c.tool);
    if (c.range != null) await answerPrompt(page, (await readPrompt(page), c.range));
    for (const [want, value] of c.prompts) {
      assert.deepEqual(await readPrompt(page), want, c.name);
      if (!shot) {
        await page.screenshot({ path: artifactPath('office-password-prompt.png') });
        shot = true;
      }
      await answerPrompt(page, value);
    }
    await waitFor(() => page.evaluate(() => window.__ran || !!document.querySelector('#sheet .ask [data-i]')));
    let dialog = null;
    if (await page.evaluate(() => !window.__ran)) {
      dialog = await page.evaluate(() => document.querySelector('#sheet .ask p').textContent);
      await page.click('#sheet [data-i="0"]');
    }
    await page.evaluate(() => window.__run);
    assert.equal(dialog, c.dialog, c.name);
    const runs = (await calls(page, ['office_run'])).map((x) => [x.args.files, x.args.password, x.args.range]);
    assert.deepEqual(runs, c.calls.map(([files, pw]) => [files, pw, c.range ?? '']), c.name);
    const o = await inApp(page, (m) => m.state.S.office);
    assert.deepEqual([o.busy, o.status, o.lastOut], [false, c.status, c.lastOut], c.name);
  }
  assert.deepEqual(page.errors, []);
  await page.ctx.close();
});
