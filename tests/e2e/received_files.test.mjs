// Received files through the real program: saved in the desktop's download folder (user-dirs.dirs,
// else XDG_DOWNLOAD_DIR), "已在文件夹里显示" only when a file manager said it showed the file (a
// stand-in org.freedesktop.FileManager1 on a private bus), else where it is; and the sharer told
// when the link's address is one other machines refuse.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, mkdirSync, writeFileSync, readFileSync, existsSync, readdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { randomBytes } from 'node:crypto';
import { startX, startApp, waitFor } from './harness.mjs';
import { privateBus, fakeServices } from './desktop_services.mjs';
import { ARTIFACTS } from './page.mjs';

let x;
before(async () => { x = await startX(); });
after(() => x?.stop());

const js = (v) => JSON.stringify(v);
const status = (app) => app.cdp.eval(`import('./app/state.js').then((m) => m.state?.S?.lan?.status ?? m.S.lan.status)`);

// A file shared by the program itself, and its link over loopback (the link names this machine's
// network address, which this machine reaches too, but a test box may have none).
async function sharedLink(app, name, bytes) {
  mkdirSync(join(app.home, 'outbox'), { recursive: true });
  const src = join(app.home, 'outbox', name);
  writeFileSync(src, bytes);
  const shared = await app.cdp.invoke('lan_share', { path: src });
  assert.equal(shared.ok, true, js(shared));
  return { answer: shared.value, local: shared.value[1].replace(/^http:\/\/[^:/]+:/, 'http://127.0.0.1:') };
}

// The receiving half of the LAN sheet, as its button does it.
async function receiveInSheet(app, link) {
  await app.cdp.eval(`import('./app/transfer.js').then((m) => m.lanFetch(${js(link)})).then(() => true)`);
  return waitFor('the status', async () => {
    const s = await status(app);
    return /^(收好了|没成)/.test(s || '') ? s : null;
  }, { timeout: 30000 });
}

function homeWith(userDirs) {
  const home = mkdtempSync(join(tmpdir(), 'nv-e2e-'));
  if (userDirs != null) {
    mkdirSync(join(home, '.config'), { recursive: true });
    writeFileSync(join(home, '.config/user-dirs.dirs'), userDirs);
  }
  return home;
}

test('into the folder user-dirs.dirs names, shown by the file manager that answered', async () => {
  const bus = await privateBus();
  const fake = await fakeServices(bus, ['--no-notifications']);
  const home = homeWith('# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR="$HOME/桌面"\nXDG_DOWNLOAD_DIR="$HOME/下载"\n');
  const app = await startApp(x, { home, env: bus.env });
  try {
    await waitFor('the window', () => x.visible());
    const data = randomBytes(300 * 1024);
    const { local } = await sharedLink(app, '设计稿 v2 & 终稿.psd', data);

    const done = await receiveInSheet(app, local);
    assert.equal(done, '收好了：设计稿 v2 & 终稿.psd\n已在文件夹里显示。');
    const saved = join(home, '下载', '设计稿 v2 & 终稿.psd');
    assert.ok(readFileSync(saved).equals(data));
    // nothing else was made: no ~/Downloads beside the desktop's own folder
    assert.equal(existsSync(join(home, 'Downloads')), false);
    assert.deepEqual(fake.of('ShowItems'), [{ method: 'ShowItems', uris: [pathToFileURL(saved).href] }]);
    await waitFor('the LAN sheet', () => app.cdp.eval(`!!document.querySelector('#sheet .lan')`));
    await new Promise((r) => setTimeout(r, 400));
    x.screenshot(`${ARTIFACTS}received-shown.png`);

    // the command's own answer
    const again = await app.cdp.invoke('lan_fetch', { link: local });
    assert.deepEqual(again, { ok: true, value: { path: join(home, '下载', '设计稿 v2 & 终稿 (2).psd'), shown: true, note: '已在文件夹里显示。' } });
  } finally {
    await app.stop();
    fake.stop();
    bus.stop();
  }
});

test('no file manager: the status says where the file is; XDG_DOWNLOAD_DIR when no file names the folder', async () => {
  const bus = await privateBus();
  const home = homeWith('XDG_MUSIC_DIR="$HOME/音乐"\n');
  const app = await startApp(x, { home, env: { ...bus.env, XDG_DOWNLOAD_DIR: '$HOME/收到的文件' } });
  try {
    await waitFor('the window', () => x.visible());
    const data = randomBytes(4096);
    const { local } = await sharedLink(app, 'notes.txt', data);
    const done = await receiveInSheet(app, local);
    assert.equal(done, '收好了：notes.txt\n已存到「~/收到的文件」。');
    assert.ok(readFileSync(join(home, '收到的文件', 'notes.txt')).equals(data));
    await waitFor('the LAN sheet', () => app.cdp.eval(`!!document.querySelector('#sheet .lan')`));
    await new Promise((r) => setTimeout(r, 400));
    x.screenshot(`${ARTIFACTS}received-where.png`);
  } finally {
    await app.stop();
    bus.stop();
  }
});

test('nothing configured and no Downloads: the home folder, said so, and no folder made', async () => {
  const bus = await privateBus();
  const home = homeWith(null);
  const app = await startApp(x, { home, env: bus.env });
  try {
    await waitFor('the window', () => x.visible());
    const { local } = await sharedLink(app, 'a.bin', randomBytes(100));
    const before = readdirSync(home);
    assert.deepEqual(await app.cdp.invoke('lan_fetch', { link: local }),
      { ok: true, value: { path: join(home, 'a.bin'), shown: false, note: '已存到「~」。' } });
    assert.deepEqual(readdirSync(home).sort(), [...before, 'a.bin'].sort());
  } finally {
    await app.stop();
    bus.stop();
  }
});

// The sentence for an address, as src/core/lan/address.cpp words it.
function expectedWarning(host) {
  const q = host.split('.').map(Number);
  const lan = q[0] === 10 || (q[0] === 172 && q[1] >= 16 && q[1] <= 31) || (q[0] === 192 && q[1] === 168);
  if (lan) return null;
  if (host === '127.0.0.1') return '没连上局域网，这条链接只在本机能用';
  if (q[0] === 100 && (q[1] & 0xc0) === 64) return `本机地址 ${host} 属运营商/VPN，对方收不了`;
  if (q[0] === 169 && q[1] === 254) return `本机没有局域网地址（${host}），对方收不了`;
  return `本机地址 ${host} 不在局域网，对方收不了`;
}

test('the sharer is told when its address is one other machines refuse, in a line the sheet shows whole', async () => {
  const app = await startApp(x);
  try {
    await waitFor('the window', () => x.visible());
    const { answer } = await sharedLink(app, 'f.txt', 'hello');
    const host = new URL(answer[1]).hostname;
    assert.equal(answer.length, 4);
    assert.equal(answer[3], expectedWarning(host), `this machine's address ${host}`);

    // the longest sentence of each kind fits the sending half's one-line status
    await app.cdp.eval(`import('./app/modes.js').then((m) => m.expand()).then(() => true)`);
    const fits = [];
    // ending with this machine's own, for the screenshot
    const hosts = ['100.127.255.254', '169.254.255.255', '255.255.255.255', '127.0.0.1'];
    if (answer[3]) hosts.push(host);
    for (const h of hosts) {
      const w = expectedWarning(h);
      fits.push(await app.cdp.eval(`Promise.all([import('./app/state.js'), import('./app/modes.js')]).then(async ([st, mo]) => {
        const S = st.S || st.state.S;
        Object.assign(S.lan, { shareName: 'f.txt · 5 B', link: ${js(answer[1])}, shareStatus: ${js(w)} });
        await mo.openSheet('lan', {});
        await new Promise((r) => setTimeout(r, 300));
        const el = [...document.querySelectorAll('#sheet [data-drop="send"] .st')].at(-1);
        return { text: el.textContent, whole: el.scrollWidth <= el.clientWidth, sw: el.scrollWidth, cw: el.clientWidth };
      })`));
    }
    x.screenshot(`${ARTIFACTS}share-warning.png`);
    for (const f of fits) assert.equal(f.whole, true, `cut: ${js(f)}`);
  } finally {
    await app.stop();
  }
});
