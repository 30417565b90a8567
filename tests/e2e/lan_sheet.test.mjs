// One file from one program to another through their LAN sheets, clicked and typed as a person
// would: the sender picks the file in the real file dialog, the receiver pastes the link (its host
// swapped for 127.0.0.1) and presses 接收.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync, readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { randomBytes } from 'node:crypto';
import { startX, startApp, waitFor, sleep } from './harness.mjs';
import { pageDriver, ARTIFACTS as ART } from './page.mjs';

const js = (v) => JSON.stringify(v);

let x;
before(async () => {
  mkdirSync(ART, { recursive: true });
  x = await startX();
});
after(() => x?.stop());

// Two programs share the display: each window is found by its own process.
function windowOf(app) {
  const ids = x.run('xdotool', ['search', '--onlyvisible', '--pid', String(app.proc.pid), '--name', '^Nookvale$']).trim().split('\n');
  const info = x.run('xwininfo', ['-id', ids[ids.length - 1]]);
  const num = (label) => Number(info.match(new RegExp(label + ':\\s+(-?\\d+)'))[1]);
  return { x: num('Absolute upper-left X'), y: num('Absolute upper-left Y'), w: num('Width'), h: num('Height') };
}

const { place, text, click, fileDialog } = pageDriver(() => x, { windowOf });
const status = (app) => app.cdp.eval(`[...document.querySelectorAll('#sheet .st')].at(-1)?.innerText ?? null`);
// the sending half's own status line, under 发文件
const sendStatus = (app) => app.cdp.eval(`[...document.querySelectorAll('#sheet [data-drop="send"] .st')].at(-1)?.innerText ?? null`);
// The tray's "局域网传文件…" does this; bare Xvfb has no tray. The page must have booted first.
async function openLan(app) {
  await waitFor('the page booted', () => app.cdp.eval(`document.readyState === 'complete' && !!document.querySelector('#house svg')`));
  await app.cdp.eval(`import('/app/modes.js').then((m) => m.openSheet('lan', {})).then(() => true)`);
}

// two programs share the display: wait a moment for paint instead of for one window to settle
async function shot(name) {
  await sleep(300);
  x.screenshot(ART + name + '.png');
}

test('a file shared in one LAN sheet arrives through the LAN sheet of another program', async () => {
  const sender = await startApp(x);
  let receiver;
  try {
    const file = join(sender.home, 'docs', '季度报告 v2.bin');
    mkdirSync(join(sender.home, 'docs'), { recursive: true });
    const data = randomBytes(12 * 1024 * 1024);
    writeFileSync(file, data);

    await waitFor('the sender window', () => x.visible());
    await openLan(sender);
    await waitFor('the sender LAN sheet', () => place(sender, '#sheet [data-act="pick"]'));
    assert.equal(await text(sender, '#sheet .link'), '选好文件后，这里出现一条链接');

    // the real file dialog: its name field has the focus; the pointer rests on the dialog so
    // the keys reach it on a display without a window manager
    await click(sender, '#sheet [data-act="pick"]');
    await fileDialog('选一个文件发给他', [file]);

    const link = await waitFor('the link in the sheet', async () => {
      const t = await text(sender, '#sheet .link:not(.off)');
      return t && t.startsWith('http://') ? t : null;
    });
    assert.match(link, /^http:\/\/[\d.]+:\d+\/f3\/[0-9a-f]{32}#k=[0-9a-f]{64}$/);
    assert.equal(await text(sender, '#sheet .ln .st'), '季度报告 v2.bin · 12.0 MB');
    // a link carrying an address other machines refuse says so instead (received_files.test.mjs)
    const host = new URL(link).hostname;
    const onLan = /^(10\.|192\.168\.|172\.(1[6-9]|2\d|3[01])\.)/.test(host);
    if (onLan) assert.equal(await sendStatus(sender), '链接已复制，直接发给朋友就行。');
    else assert.match(await sendStatus(sender), new RegExp(`^(本机地址 ${host.replace(/\./g, '\\.')} .*，对方收不了|没连上局域网.*)$`));
    assert.equal(await sender.cdp.eval(`document.querySelector('#sheet [data-act="copy"]').disabled`), false);
    await shot('lan-01-sender-shared');

    // the sender folds to its ball in the corner; the receiver opens above its own bar
    await sender.cdp.eval(`import('/app/modes.js').then((m) => m.collapse()).then(() => true)`);
    receiver = await startApp(x);
    mkdirSync(join(receiver.home, 'Downloads'), { recursive: true });
    await openLan(receiver);
    await waitFor('the receiver LAN sheet', () => place(receiver, '#lanLink'));
    const local = link.replace(/^http:\/\/[^:/]+:/, 'http://127.0.0.1:');
    await click(receiver, '#lanLink');
    await waitFor('#lanLink focused', () => receiver.cdp.eval(`document.activeElement?.id === 'lanLink'`), { timeout: 3000 });
    x.run('xdotool', ['type', '--delay', '8', local]);
    await waitFor('the link typed', () => receiver.cdp.eval(`document.getElementById('lanLink').value === ${js(local)}`), { timeout: 8000 });
    await shot('lan-02-receiver-link');

    // every width the fill shows, whether written in place or by a redraw
    await receiver.cdp.eval(`(() => {
      window.__fills = [];
      const sheet = document.getElementById('sheet');
      const note = () => { const i = sheet.querySelector('.bar2 i'); if (i) window.__fills.push(i.style.width); };
      new MutationObserver(note).observe(sheet, { subtree: true, childList: true, attributes: true, attributeFilter: ['style'] });
      return true;
    })()`);
    await click(receiver, '#sheet [data-act="recv"]');
    const done = await waitFor('the file received', async () => {
      const s = await status(receiver);
      return s && /^(收好了|没成)/.test(s) ? s : null;
    }, { timeout: 60000 });
    // the saved copy keeps the name the sender shared it under
    const name = '季度报告 v2.bin';
    // shown in a folder only when a file manager said so; else where it is
    assert.match(done, new RegExp('^收好了：' + name + '\n(已在文件夹里显示。|已存到「~/Downloads」。)$'));
    assert.equal(await receiver.cdp.eval(`document.querySelector('#sheet .bar2 i').style.width`), '100%');
    const fills = await receiver.cdp.eval('window.__fills');
    const between = fills.filter((w) => w !== '0%' && w !== '100%');
    assert.ok(between.length >= 1, `the bar moved on its way: ${fills.join(' ')}`);
    assert.deepEqual(readdirSync(join(receiver.home, 'Downloads')), [name]);
    assert.ok(readFileSync(join(receiver.home, 'Downloads', name)).equals(data));
    await shot('lan-03-receiver-done');
  } finally {
    await receiver?.stop();
    await sender.stop();
  }
});
