// What was acknowledged survives the park process being killed, on SQLite (a --data folder) or on
// PostgreSQL (a private server): accounts, tokens, friends, blocks, mail, bans, the room's history.
// PARK_BACKEND=sqlite|postgres picks the store.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startPostgres } from './services.mjs';
import { client, register, login, startPark, pause } from './client.mjs';

const BACKEND = process.env.PARK_BACKEND || 'sqlite';
const ADMIN = 'op-' + Math.random().toString(36).slice(2);
let pg = null;
let dir = null;
let storeArgs;

before(async () => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'nv-park-'));
  if (BACKEND === 'postgres') {
    pg = await startPostgres();
    storeArgs = ['--db', await pg.database('park_durable')];
  } else {
    storeArgs = ['--data', dir];
  }
});
after(async () => {
  if (pg) await pg.stop();
  fs.rmSync(dir, { recursive: true, force: true });
});

const start = () => startPark(storeArgs, { NOOKVALE_PARK_ADMIN_TOKEN: ADMIN });
const admin = (park, what, body) => fetch(park.url + 'admin/' + what, {
  method: body ? 'POST' : 'GET', headers: { authorization: `Bearer ${ADMIN}`, 'content-type': 'application/json' },
  body: body ? JSON.stringify(body) : undefined,
}).then(async (r) => ({ status: r.status, body: await r.json() }));

test(`${BACKEND}: a killed park comes back with everything it acknowledged`, async () => {
  let park = await start();
  try {
    assert.match(park.out.split('\n')[0], /"msg":"park: listening on http:\/\/127\.0\.0\.1:\d+\/ \(port \d+\)"/, 'first line is the JSON address line');
    const tokens = {};
    for (const who of ['ann', 'bob', 'cat', 'dan']) tokens[who] = await register(park.url, who);
    const ann = await login(park.url, tokens.ann);
    const bob = await login(park.url, tokens.bob);
    const cat = await login(park.url, tokens.cat);

    ann.send({ t: 'fadd', to: bob.me.id });
    await bob.next('dmail');
    ann.send({ t: 'block', to: cat.me.id, on: true });
    await cat.next('pleave', (o) => o.id === ann.me.id);
    const heard = bob.next('chat', (o) => o.msg.text === '存下来的一句');
    ann.send({ t: 'chat', text: '存下来的一句' });
    await heard;
    ann.send({ t: 'setLook', note: '在开会' });
    await ann.next('me');
    // dan is offline: the whisper becomes mail, acknowledged with delivered false
    ann.send({ t: 'whisper', to: await idOf(park, 'dan'), text: '回来看信' });
    assert.equal((await ann.next('dwhisperOk')).delivered, false);
    const gone = cat.next('banned');
    assert.equal((await admin(park, 'ban', { who: 'cat', reason: '刷屏，停用一天', minutes: 1440 })).status, 200);
    assert.equal((await gone).msg, '刷屏，停用一天');
    await pause(50);
    for (const c of [ann, bob, cat]) c.close();

    await park.kill('SIGKILL');
    park = await start();

    const again = await login(park.url, tokens.ann);
    assert.deepEqual(again.me.friends.map((f) => f.name), ['bob']);
    assert.equal(again.me.note, '在开会');
    assert.ok(again.welcome.chat.some((m) => m.text === '存下来的一句' && m.name === 'ann'), 'room history is back');
    const state = await (await fetch(park.url + '_test/state')).json();
    const annState = state.accounts.find((a) => a.login === 'ann');
    const catState = state.accounts.find((a) => a.login === 'cat');
    assert.deepEqual(annState.blocked, [catState.id], 'the block is back');
    assert.equal(catState.banned, '刷屏，停用一天');

    const pw = await client(park.url);
    const acct = pw.next('acctOk');
    pw.send({ t: 'acctLogin', login: 'bob', pass: 'pass1234' });
    assert.ok((await acct).token, 'the password still works');
    const refused = pw.next('banned');
    pw.send({ t: 'acctLogin', login: 'cat', pass: 'pass1234' });
    assert.equal((await refused).msg, '刷屏，停用一天');
    pw.close();

    const dan = await login(park.url, tokens.dan);
    const mail = dan.next('dmail');
    dan.send({ t: 'mail' });
    const list = (await mail).list;
    assert.deepEqual(list.map((m) => [m.k, m.fromName, m.text]), [['dm', 'ann', '回来看信']]);

    const audit = await admin(park, 'audit');
    assert.equal(audit.body.audit[0].action, 'ban');
    again.close(); dan.close();
  } finally {
    await park.kill('SIGKILL');
  }
});

test(`${BACKEND}: SIGTERM tells the clients, stops cleanly, and a second start migrates nothing twice`, async () => {
  const park = await start();
  const c = await login(park.url, await register(park.url, 'eve'));
  const told = c.next('notice');
  const code = park.kill('SIGTERM');
  assert.match((await told).text, /重启/);
  assert.equal(await code, 0);
  assert.match(park.out, /"msg":"stopped"/);
  const back = await start();
  try {
    const health = await (await fetch(back.url + 'healthz')).json();
    assert.equal(health.ok, true);
    assert.equal(health.store, BACKEND);
    assert.doesNotMatch(back.out, /schema migrated/);
  } finally {
    await back.kill('SIGKILL');
  }
});

async function idOf(park, login) {
  const state = await (await fetch(park.url + '_test/state')).json();
  return state.accounts.find((a) => a.login === login).id;
}
