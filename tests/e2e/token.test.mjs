// The token hand-over and the update check, through the real program and the development park.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import http from 'node:http';
import { startX, startApp, waitFor, freePort, sleep } from './harness.mjs';
import { createPark } from '../../server/park.js';

// Quotes, backslashes, Chinese, an astral character, a line separator, whitespace runs and "%".
const TOKEN = 'q"uo\'te\\back\\\\slash-中文令牌-😀-\u2028-</script>  tab\t%20 ';

let x, park;
before(async () => {
  x = await startX();
  park = createPark({ port: 0, quiet: true, latest: '9.1.0', note: '新的小屋' });
  await park.listen();
});
after(async () => {
  await park?.close();
  x?.stop();
});

// The remote-debugging address the harness gave the program.
function debugPort(app) {
  const env = readFileSync(`/proc/${app.proc.pid}/environ`, 'utf8').split('\0');
  const v = env.find((e) => e.startsWith('QTWEBENGINE_REMOTE_DEBUGGING='));
  return v.split(':').pop();
}

async function deskTarget(app, base = '') {
  const port = debugPort(app);
  return waitFor('the hidden desk page', async () => {
    const list = await (await fetch(`http://127.0.0.1:${port}/json`)).json();
    return list.find((t) => t.type === 'page' && t.url.startsWith(base) && t.url.includes('/desk.html?probe=1'));
  }, { timeout: 10000, every: 100 });
}

// The page's own start-up probe (it has no token yet) opens the hidden window soon after start;
// the newest token command owns the window, so the test's commands come after it. (Should a
// failed load not be listed, the probe has long started when the wait gives up.)
async function afterBootProbe(app) {
  await deskTarget(app).catch(() => {});
  return app;
}

// Evaluates in the hidden desk page while one is open.
async function evalInDesk(app, expr) {
  const target = await deskTarget(app, park.url);
  const ws = new WebSocket(target.webSocketDebuggerUrl);
  await new Promise((res, rej) => { ws.onopen = res; ws.onerror = () => rej(new Error('CDP socket failed')); });
  try {
    const reply = new Promise((res) => { ws.onmessage = (m) => res(JSON.parse(m.data)); });
    ws.send(JSON.stringify({ id: 1, method: 'Runtime.evaluate', params: { expression: expr, returnByValue: true } }));
    const r = await reply;
    return r.result.result.value;
  } finally {
    ws.close();
  }
}

test('a token goes to the park and back exactly, and is cleared', async () => {
  const app = await afterBootProbe(await startApp(x));
  try {
    const base = park.url.replace(/\/$/, '');
    const saved = await app.cdp.invoke('save_token', { server: base, token: TOKEN });
    assert.deepEqual(saved, { ok: true, value: null });

    // The probe page: the park's own origin, the token stored exactly, and no way to the commands.
    // A probe that finds the token closes its page at once, so looking inside can miss it: try a few probes.
    let seen;
    for (let attempt = 0; attempt < 5 && seen === undefined; attempt++) {
      const probing = app.cdp.invoke('probe_token', { server: park.url });
      seen = await evalInDesk(app, `JSON.stringify([location.origin, localStorage.getItem('wisp_token'),
        typeof window.nookvale, typeof window.qt])`).catch(() => undefined);
      assert.deepEqual(await probing, { ok: true, value: TOKEN });
    }
    assert.deepEqual(JSON.parse(seen), [base, TOKEN, 'undefined', 'undefined']);

    assert.deepEqual(await app.cdp.invoke('clear_token', { server: park.url }), { ok: true, value: null });
    const started = Date.now();
    assert.deepEqual(await app.cdp.invoke('probe_token', { server: base }), { ok: true, value: null });
    assert.ok(Date.now() - started >= 7500, 'an empty park answers only after the full rounds');

    const log = app.file('ui.log') || '';
    for (const piece of ['uo\'te', '中文令牌']) {
      assert.ok(!log.includes(piece), 'the token reached the log');
      assert.ok(!app.stderr.includes(piece), 'the token reached stderr');
    }
  } finally {
    await app.stop();
  }
});

test('the park keeps the token across runs of the program', async () => {
  const first = await afterBootProbe(await startApp(x));
  const home = first.home;
  try {
    assert.deepEqual(await first.cdp.invoke('save_token', { server: park.url, token: 'kept-1' }), { ok: true, value: null });
    // The web engine writes local storage to disk a few seconds after a change, and the harness
    // ends the program with SIGTERM, which leaves it no time to flush.
    await sleep(6000);
  } finally {
    await first.stop({ keepHome: true });
  }
  const again = await afterBootProbe(await startApp(x, { home }));
  try {
    assert.deepEqual(await again.cdp.invoke('probe_token', { server: park.url }), { ok: true, value: 'kept-1' });
  } finally {
    await again.stop();
  }
});

function serve(handler) {
  const server = http.createServer(handler);
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

test('the token never follows the desk page to another origin', async () => {
  const seen = [];
  const elsewhere = await serve((req, res) => {
    seen.push(req.url);
    res.writeHead(200, { 'content-type': 'text/html' });
    res.end('<title>WISP:planted</title><script>document.title = "WISP:planted"</script>');
  });
  const away = `http://127.0.0.1:${elsewhere.address().port}/desk.html?probe=1`;
  const moving = await serve((req, res) => {
    if (req.url.startsWith('/http/')) {
      res.writeHead(302, { location: away });
      return res.end();
    }
    res.writeHead(200, { 'content-type': 'text/html' });
    res.end(`<script>location.href = ${JSON.stringify(away)}</script>`);
  });
  const app = await afterBootProbe(await startApp(x));
  try {
    for (const how of ['http', 'script']) {
      const server = `http://127.0.0.1:${moving.address().port}/${how}/`;
      assert.deepEqual(await app.cdp.invoke('save_token', { server, token: 'secret-1' }), { ok: true, value: null });
    }
    const probed = await app.cdp.invoke('probe_token', { server: `http://127.0.0.1:${moving.address().port}/http` });
    assert.deepEqual(probed, { ok: true, value: null });
    assert.deepEqual(seen, []);
  } finally {
    await app.stop();
    elsewhere.close();
    moving.close();
  }
});

test('check_update reads the park version file; no park or https gives null', async () => {
  const app = await startApp(x);
  try {
    assert.deepEqual(await app.cdp.invoke('check_update', { server: park.url }), { ok: true, value: ['9.1.0', '新的小屋'] });
    const nobody = await freePort();
    assert.deepEqual(await app.cdp.invoke('check_update', { server: `http://127.0.0.1:${nobody}` }), { ok: true, value: null });
    assert.deepEqual(await app.cdp.invoke('check_update', { server: `https://127.0.0.1:${park.port}/` }), { ok: true, value: null });
    const failed = await app.cdp.invoke('save_token', { server: 'not a url', token: 't' });
    assert.deepEqual(failed, { ok: false, value: '起不了隐藏窗口' });
  } finally {
    await app.stop();
  }
});
