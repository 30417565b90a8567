// The main page's policy in the real program: its own scripts only, and a web address reaches the
// user's browser only when the user asked for it by clicking.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, mkdirSync, writeFileSync, readFileSync, existsSync, chmodSync } from 'node:fs';
import { join } from 'node:path';
import { tmpdir } from 'node:os';
import { startX, startApp, waitFor, sleep } from './harness.mjs';

let x;
let app;
const dir = mkdtempSync(join(tmpdir(), 'nv-browser-'));
const opened = join(dir, 'opened.txt');
before(async () => {
  // stands in for the user's browser: the http handler of this home notes every address it gets
  const home = mkdtempSync(join(tmpdir(), 'nv-e2e-'));
  const browser = join(dir, 'browser.sh');
  writeFileSync(browser, `#!/bin/sh\nprintf '%s\\n' "$@" >> '${opened}'\n`);
  chmodSync(browser, 0o755);
  mkdirSync(join(home, '.local/share/applications'), { recursive: true });
  mkdirSync(join(home, '.config'), { recursive: true });
  writeFileSync(join(home, '.local/share/applications/nv-test-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=Test browser\nExec=${browser} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n`);
  writeFileSync(join(home, '.config/mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/http=nv-test-browser.desktop\nx-scheme-handler/https=nv-test-browser.desktop\n');
  x = await startX();
  app = await startApp(x, { home, env: { BROWSER: browser } });
  await waitFor('the page booted', () => app.cdp.eval(`!!document.querySelector('#house svg')`));
});
after(async () => {
  await app?.stop();
  x?.stop();
});

const seen = () => (existsSync(opened) ? readFileSync(opened, 'utf8').trim().split('\n') : []);

test('scripts, frames and windows the user did not ask for open nothing; a clicked link does', async () => {
  const violations = await app.cdp.eval(`(async () => {
    const seen = [];
    document.addEventListener('securitypolicyviolation', (e) => seen.push(e.effectiveDirective));
    window.__inline = 0;
    const s = document.createElement('script');
    s.textContent = 'window.__inline = 1';
    document.body.appendChild(s);
    const f = document.createElement('iframe');
    f.src = 'http://127.0.0.1:9/frame';
    document.body.appendChild(f);
    window.open('http://127.0.0.1:9/popup');
    await new Promise((r) => setTimeout(r, 400));
    f.remove();
    return { inline: window.__inline, seen: [...new Set(seen)].sort() };
  })()`);
  assert.deepEqual(violations, { inline: 0, seen: ['frame-src', 'script-src-elem'] });
  await sleep(1500);
  assert.deepEqual(seen(), [], 'nothing reached the browser');
  assert.equal(await app.cdp.eval('location.href'), 'nookvale://app/index.html');

  // a link the user clicks goes to the browser, and the page stays
  await app.cdp.eval(`(() => {
    const a = document.createElement('a');
    a.href = 'http://127.0.0.1:9/clicked';
    a.textContent = 'x';
    a.style.cssText = 'position:fixed;inset:0;z-index:999;display:block;background:#fff';
    document.body.appendChild(a);
    return true;
  })()`);
  const win = x.windowRect();
  x.run('xdotool', ['mousemove', String(win.x + 30), String(win.y + 30), 'click', '1']);
  await waitFor('the browser given the clicked address', () => seen().includes('http://127.0.0.1:9/clicked'), { timeout: 10000 });
  assert.deepEqual(seen(), ['http://127.0.0.1:9/clicked']);
  assert.equal(await app.cdp.eval('location.href'), 'nookvale://app/index.html');
});
