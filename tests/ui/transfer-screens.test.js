// The office and LAN sheets in a window of the size the native side gives them (the sheet, 8 px,
// the bar), at the three bar sizes, idle, busy, done and failed. Screenshots go to
// artifacts/ui/sheets/; each is checked for content that leaves its paper.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { serveUi, launch, openPage, inApp, waitFor, artifactPath } from './harness.js';

let ui, browser;
before(async () => { ui = await serveUi(); browser = await launch(); });
after(async () => { await browser?.close(); await ui?.close(); });

const DEAD = 'http://127.0.0.1:9/';
const DESKTOP = 'html { background: #5b7a99 !important; }';
const EVIL = '<img src=x onerror="window.__pwn=1">"\'&';
const LINK = 'http://192.168.1.5:45123/' + '3f'.repeat(16) + '#k=' + 'a7'.repeat(32);

const OFFICE = {
  idle: { busy: false, status: '', lastOut: null },
  busy: { busy: true, status: '正在处理 3/10 · 第 12/36 页：季度报告' + EVIL + '.docx', lastOut: null },
  done: { busy: false, status: '完成 2 个 · 共 1.5 MB · 文档转 PDF', lastOut: '/home/u/docs/a.pdf' },
  failed: { busy: false, status: '出错了：转换进程意外退出了，这一行写得很长很长，看看会不会被截断成省略号而不是撑出纸面', lastOut: null },
};
const LAN = {
  idle: { shareName: '', link: '', status: '', pct: 0, busy: false, paste: '' },
  busy: { shareName: '周报' + EVIL + '.docx · 1.2 MB', link: LINK, status: '正在收 1.2 MB / 3.0 MB', pct: 42, busy: true, paste: LINK },
  done: { shareName: '周报.docx · 1.2 MB', link: LINK, status: '收好了：设计稿' + EVIL + '.psd\n已在文件夹里显示。', pct: 100, busy: false, paste: LINK },
  failed: { shareName: '', link: '', status: '没成：不是同一个局域网里的地址（192.168.1.5）', pct: 0, busy: false, paste: 'http://10.0.0.9:1/x' },
};

for (const scale of [0, 1, 2]) {
  test(`office and LAN sheets at bar size ${scale}: every state inside its paper`, async () => {
    const barh = [140, 156, 184][scale];
    const page = await openPage(browser, ui.url, { server: DEAD, viewport: { width: 1100, height: 600 }, storage: { nookvale_scale: String(scale) } });
    await page.addStyleTag({ content: DESKTOP });
    for (const [kind, states] of [['office', OFFICE], ['lan', LAN]]) {
      for (const [state, rec] of Object.entries(states)) {
        await inApp(page, (m, a) => { m.state.S[a.kind] = { ...a.rec }; return m.modes.openSheet(a.kind, {}); }, { kind, rec });
        await waitFor(() => page.evaluate(() => document.body.classList.contains('mode-sheet') && !document.body.classList.contains('geom-shift')));
        const h = await page.evaluate(() => parseFloat(document.documentElement.style.getPropertyValue('--sh')));
        await page.setViewportSize({ width: 1100, height: h + 8 + barh });
        await page.evaluate(() => new Promise((r) => setTimeout(r, 250))); // entry animation
        await page.screenshot({ path: artifactPath(`sheets/${kind}-${state}-${scale}.png`) });
        const bad = await page.evaluate(() => {
          const paper = document.querySelector('#sheet .paper').getBoundingClientRect();
          const out = [];
          const sheet = document.getElementById('sheet').getBoundingClientRect();
          if (sheet.top < 0 || sheet.bottom > innerHeight - 8) out.push('sheet leaves its place above the bar');
          for (const el of document.querySelectorAll('#sheet button, #sheet input, #sheet h2, #sheet .st, #sheet .link, #sheet .bar2')) {
            if (el.closest('.scroll')) continue;
            const r = el.getBoundingClientRect();
            if (r.width === 0) continue;
            if (r.bottom > paper.bottom + 0.5 || r.right > paper.right + 0.5 || r.left < paper.left - 0.5) out.push(el.outerHTML.slice(0, 60));
          }
          // one-line texts cut with an ellipsis rather than pushing out of their row
          for (const el of document.querySelectorAll('#sheet .officeFoot .st, #sheet .ln .st')) {
            if (el.getBoundingClientRect().right > paper.right + 0.5) out.push('wide: ' + el.textContent);
          }
          // a link of three lines shows whole, no line cut through its glyphs
          const link = document.querySelector('#sheet .link:not(.off)');
          if (link && link.scrollHeight > link.clientHeight) out.push(`link box ${link.clientHeight} < ${link.scrollHeight}`);
          const grid = document.querySelector('#sheet .scroll');
          if (grid && grid.scrollHeight > grid.clientHeight) out.push('the tool grid needs a scroll bar');
          return out;
        });
        assert.deepEqual(bad, [], `${kind} ${state}`);
        await inApp(page, (m) => m.modes.closeSheet());
        await page.setViewportSize({ width: 1100, height: 600 });
      }
    }
    assert.equal(await page.evaluate(() => window.__pwn), undefined, 'no markup from a file name ever ran');
    assert.deepEqual(page.errors, []);
    await page.ctx.close();
  });
}
