// The program serves one page: the development pages stay out of it, the window never leaves the
// main page, and only the main page gets the bridge.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { tmpdir } from 'node:os';
import { startX, startApp, waitFor, sleep } from './harness.mjs';

let x;
let app;
before(async () => {
  x = await startX();
  app = await startApp(x, { home: mkdtempSync(join(tmpdir(), 'nv-e2e-')) });
  await waitFor('the page booted', () => app.cdp.eval(`!!document.querySelector('#house svg')`));
});
after(async () => {
  await app?.stop();
  x?.stop();
});

test('a link to another file of the program leaves the window on the main page with its bridge', async () => {
  for (const href of ['nookvale://app/_preview.html', 'nookvale://app/house.js', 'nookvale://app/index.html?x#y']) {
    await app.cdp.eval(`(() => { window.__stay = 1; location.href = ${JSON.stringify(href)}; return true; })()`);
    await sleep(600);
    assert.equal(await app.cdp.eval('location.pathname'), '/index.html', href);
  }
  // the first two never navigated; the main page itself (with a query) is allowed and gets the bridge again
  await waitFor('the page booted again', () => app.cdp.eval(`!!document.querySelector('#house svg')`));
  assert.equal(await app.cdp.eval(`window.nookvale.invoke('app_version').then((v) => typeof v)`), 'string');
});

test('the injected bridge defines window.nookvale on the main page of the program only', async () => {
  const { readFileSync } = await import('node:fs');
  const vm = await import('node:vm');
  const source = readFileSync(new URL('../../src/shell/page_bridge_injected.js', import.meta.url), 'utf8');
  const cases = [
    ['nookvale://app/index.html', true],
    ['nookvale://app/index.html?a=1#b', true],
    ['nookvale://app/_preview.html', false],
    ['nookvale://app/', false],
    ['nookvale://app/sheets/index.html', false],
    ['nookvale://other/index.html', false],
    ['http://127.0.0.1:8787/index.html', false],
  ];
  for (const [href, bridged] of cases) {
    const u = new URL(href);
    const sandbox = { location: { protocol: u.protocol, host: u.host, pathname: u.pathname }, qt: { webChannelTransport: {} } };
    sandbox.window = sandbox;
    sandbox.QWebChannel = function QWebChannel() {};
    vm.runInNewContext(source, sandbox);
    assert.equal(typeof sandbox.nookvale === 'object', bridged, href);
  }
});

test('the desktop\'s wish for less motion reaches the pages', async () => {
  // the shared program was started without one
  assert.equal(await app.cdp.eval(`matchMedia('(prefers-reduced-motion: reduce)').matches`), false);
  const home = mkdtempSync(join(tmpdir(), 'nv-e2e-'));
  mkdirSync(join(home, '.config/gtk-3.0'), { recursive: true });
  writeFileSync(join(home, '.config/gtk-3.0/settings.ini'), '[Settings]\ngtk-enable-animations=false\n');
  const calm = await startApp(x, { home });
  try {
    await waitFor('the page booted', () => calm.cdp.eval(`!!document.querySelector('#house svg')`));
    assert.equal(await calm.cdp.eval(`matchMedia('(prefers-reduced-motion: reduce)').matches`), true);
    assert.equal(await calm.cdp.eval(`document.getAnimations().filter((a) => a.playState === 'running').length`), 0);
  } finally {
    await calm.stop();
  }
});
