// The server connection against the park server and a few hand-made peers.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import { WebSocketServer } from '../../server/node_modules/ws/wrapper.mjs';
import { serveUi, launch, startPark, openPage, inApp, waitFor, sleep } from './harness.js';

let ui, browser;
before(async () => { ui = await serveUi(); browser = await launch(); });
after(async () => { await browser?.close(); await ui?.close(); });

const sockets = (page) => page.evaluate(() => window.__sockets.map((s) => s.t));

test('server down: retries 0.7, 1.4, 2.1 s apart (up to 30 % later at random); server up: one socket, retry count reset', async () => {
  const probe = await startPark();
  const port = probe.port;
  await probe.close();
  const page = await openPage(browser, ui.url, { server: `http://127.0.0.1:${port}/` });
  await waitFor(async () => (await sockets(page)).length >= 4, { timeout: 8000 });
  const t = await sockets(page);
  const gaps = t.slice(1, 4).map((x, i) => x - t[i]);
  [700, 1400, 2100].forEach((want, i) => assert.ok(gaps[i] >= want - 30 && gaps[i] < want * 1.3 + 600, `gap ${i}: ${gaps[i]} ms, want ${want}`));
  // [attempt, the random draw, the delay]
  const cases = [[1, 0, 700], [2, 0, 1400], [3, 0, 2100], [11, 0, 7700], [12, 0, 8000], [50, 0, 8000], [1, 0.5, 805], [12, 0.999, 10398]];
  assert.deepEqual(await inApp(page, (m, c) => c.map(([n, r]) => m.net.retryDelay(n, r)), cases), cases.map((c) => c[2]));
  // desks dropped together do not all come back at the same moment
  const spread = await inApp(page, (m) => new Set(Array.from({ length: 50 }, () => m.net.retryDelay(5))).size);
  assert.ok(spread > 10, `${spread} different delays of 50`);

  const park = await startPark({ port });
  try {
    await waitFor(() => inApp(page, (m) => m.state.S.ws && m.state.S.ws.readyState === 1), { timeout: 6000 });
    await sleep(400);
    assert.equal(await inApp(page, (m) => m.state.S.retry), 0);
    assert.equal(park.world.conns.size, 1);
    const before = (await sockets(page)).length;

    // a restart replaces the socket; the old one's close must not lead to a second open socket
    await inApp(page, (m) => m.net.restartSocket());
    await waitFor(() => inApp(page, (m) => m.state.S.ws && m.state.S.ws.readyState === 1), { timeout: 6000 });
    // a retry wrongly armed by the old socket's close (700 ms) would have opened another by now
    await sleep(1200);
    assert.equal(park.world.conns.size, 1);
    assert.equal((await sockets(page)).length, before + 1);
    assert.equal(await inApp(page, (m) => m.state.S.ws.readyState), 1);
  } finally {
    await park.close();
  }
  assert.deepEqual(page.errors, []);
  await page.ctx.close();
});

test('with a stored token the desk logs in; without one it stays anonymous; a second desk kicks the first', async () => {
  const park = await startPark();
  try {
    const acct = park.world.createAccount('amy', 'secret1', { name: '阿美' });
    const token = park.world.issueToken(acct);
    park.world.createAccount('bob', 'secret2');

    const anon = await openPage(browser, ui.url, { server: park.url });
    await waitFor(() => inApp(anon, (m) => m.state.S.ws && m.state.S.ws.readyState === 1));
    await sleep(500);
    assert.equal(await inApp(anon, (m) => m.state.S.me), null);
    assert.equal(park.world.players().length, 0, 'no login goes out without a token');

    const desk = await openPage(browser, ui.url, { server: park.url, storage: { nookvale_token: JSON.stringify(token) } });
    await waitFor(() => inApp(desk, (m) => m.state.S.me && m.state.S.me.id), { timeout: 10000 });
    const me = await inApp(desk, (m) => ({ uid: m.state.S.me.uid, at: m.state.S.me.at, glow: !!document.querySelector('.door-glow') }));
    assert.match(me.uid, /^\d{6}$/);
    assert.equal(me.at, 'desk');
    assert.ok(me.glow);
    // the anonymous page sees the arrival
    await waitFor(() => inApp(anon, (m, id) => m.state.S.online.some((p) => p.id === id), acct.id));

    const second = await openPage(browser, ui.url, { server: park.url, storage: { nookvale_token: JSON.stringify(token) }, hash: '#bar' });
    await waitFor(() => inApp(second, (m) => !!m.state.S.me));
    await inApp(desk, (m) => m.modes.setMode('bar'));
    await waitFor(() => inApp(desk, () => document.getElementById('toast').textContent === '这个账号在别处登录了'));
    await waitFor(() => inApp(desk, (m) => m.state.S.me === null));
    for (const p of [anon, desk, second]) { assert.deepEqual(p.errors, []); await p.ctx.close(); }
  } finally {
    await park.close();
  }
});

test('malformed frames and unknown types are dropped; the next good frame still lands', async () => {
  const wss = new WebSocketServer({ host: '127.0.0.1', port: 0 });
  await new Promise((r) => wss.once('listening', r));
  wss.on('connection', (ws) => {
    for (const f of ['not json', '[1,2]', '"text"', 'null', '{"t":""}', '{"t":5}', '{"t":"bogus","p":1}', '{"t":"pjoin"}']) ws.send(f);
    ws.send(JSON.stringify({ t: 'welcome', players: [{ id: 'ok', name: '好' }], chat: [{ from: 'ok', name: '好', text: 'hi' }] }));
  });
  const page = await openPage(browser, ui.url, { server: `http://127.0.0.1:${wss.address().port}/` });
  await waitFor(() => inApp(page, (m) => m.state.S.online.length === 1));
  assert.deepEqual(await inApp(page, (m) => [m.state.S.online[0].id, m.state.S.world.length]), ['ok', 1]);
  assert.deepEqual(page.errors, []);
  await page.ctx.close();
  for (const c of wss.clients) c.terminate();
  await new Promise((r) => wss.close(r));
});

test('send while the socket is still connecting fails with the toast instead of waiting', async () => {
  // a peer that accepts the connection and never answers the handshake
  const held = [];
  const srv = net.createServer((s) => held.push(s));
  await new Promise((r) => srv.listen(0, '127.0.0.1', r));
  const page = await openPage(browser, ui.url, { server: `http://127.0.0.1:${srv.address().port}/`, hash: '#bar' });
  await waitFor(() => inApp(page, (m) => m.state.S.ws && m.state.S.ws.readyState === 0));
  const sent = await inApp(page, (m) => m.net.send({ t: 'chat', text: 'hi' }));
  assert.equal(sent, false);
  assert.deepEqual(await page.evaluate(() => [document.getElementById('toast').hidden, document.getElementById('toast').textContent]),
    [false, '还没连上服务器，等一下再试']);
  await page.ctx.close();
  for (const s of held) s.destroy();
  await new Promise((r) => srv.close(r));
});
