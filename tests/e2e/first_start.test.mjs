// A first start whose server does not answer, on the real program: the bar says which address
// and that it keeps trying, the login sheet changes the address, and the page then connects.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startX, startApp, waitFor, freePort } from './harness.mjs';
import { pageDriver } from './page.mjs';
import { createPark } from '../../server/park.js';

let x;
before(async () => { x = await startX(); });
after(() => x?.stop());

test('a closed port: the unreachable state shows, and the login sheet changes the address', async () => {
  const closed = await freePort();
  const park = createPark({ port: 0, quiet: true });
  await park.listen();
  const app = await startApp(x);
  const ui = pageDriver(() => x);
  try {
    await waitFor('the house', () => app.cdp.eval('!!document.querySelector("#ball svg")'));
    await app.cdp.eval(`localStorage.setItem('nookvale_server', 'http://127.0.0.1:${closed}/'); location.reload(); 1`);
    await waitFor('the page again', () => app.cdp.eval('document.readyState === "complete" && !!document.querySelector("#ball svg")'));
    const r = x.windowRect();
    x.run('xdotool', ['mousemove', String(r.x + 34), String(r.y + 34), 'click', '1']);
    await waitFor('bar mode', () => app.cdp.eval('document.body.classList.contains("mode-bar")'));

    // the bar names the address and that it retries
    await waitFor('the unreachable state', () => ui.shown(app, '.linkState'), { timeout: 30000 });
    const said = await ui.text(app, '.linkState');
    assert.match(said, /连不上服务器/);
    assert.ok(said.includes(`127.0.0.1:${closed}`), said);
    assert.match(said, /重试/);
    await ui.shot('first-start-unreachable', app);

    // the login sheet shows the same address and changes it
    await ui.click(app, '#loginBtn');
    await waitFor('the login sheet', () => ui.shown(app, '.loginCard .srv'));
    assert.ok((await ui.text(app, '.loginCard .srv')).includes(`127.0.0.1:${closed}`));
    await ui.shot('first-start-login', app);
    await ui.click(app, '.loginCard [data-act="server"]');
    await waitFor('the address prompt', () => ui.shown(app, '#pv'));
    await app.cdp.eval(`(() => { const i = document.getElementById('pv'); i.value = ''; i.focus(); return true; })()`);
    await ui.typeInto(app, '#pv', `127.0.0.1:${park.port}`);
    await ui.shot('first-start-address', app);
    await ui.click(app, '[data-ok]');

    // connected: the state goes away and the stored address is the new one
    await waitFor('the state gone', async () => !(await ui.shown(app, '.linkState')), { timeout: 30000 });
    assert.equal(await app.cdp.eval(`localStorage.getItem('nookvale_server')`), `http://127.0.0.1:${park.port}/`);
    await waitFor('a guest welcome', () => app.cdp.eval(`import('./app/state.js').then((m) => !!m.S.link && m.S.link.up === true)`), { timeout: 30000 });
  } finally {
    await app.stop();
    await park.close();
  }
});
