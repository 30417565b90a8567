// What was acknowledged survives the park process being killed, on SQLite (a --data folder) or on
// PostgreSQL (a private server): accounts, tokens, friends, blocks, mail, bans, the room's history.
// What was refused is not there, and a store that cannot be written is said so at once.
// PARK_BACKEND=sqlite|postgres picks the store.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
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
const cleanups = []; // run in after(), newest first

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
  for (const f of cleanups.reverse()) await f();
  if (pg) await pg.stop();
  fs.rmSync(dir, { recursive: true, force: true });
});

const start = (args = storeArgs) => startPark(args, { NOOKVALE_PARK_ADMIN_TOKEN: ADMIN });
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

const health = async (park) => { const r = await fetch(park.url + 'healthz'); return { status: r.status, ...(await r.json()) }; };

async function until(what, fn, ms = 10000) {
  const end = Date.now() + ms;
  while (!(await fn())) {
    if (Date.now() > end) throw new Error(`${what}: not within ${ms} ms`);
    await pause(100);
  }
}

async function mailOf(park, token) {
  const c = await login(park.url, token);
  const box = c.next('dmail');
  c.send({ t: 'mail' });
  const { list } = await box;
  c.close();
  return list;
}

// The first of these messages to arrive; the others stop waiting without a stray rejection.
function first(c, ...types) {
  const waits = types.map((t) => c.next(t));
  for (const w of waits) w.catch(() => {});
  return Promise.race(waits);
}

async function passwordLogin(park, loginName, pass) {
  const c = await client(park.url);
  const answer = first(c, 'acctOk', 'acctFail', 'banned');
  c.send({ t: 'acctLogin', login: loginName, pass });
  const o = await answer;
  c.close();
  return o;
}

// Fills a disk up to its last block; false when the disk took 64 MB (it is not the small one).
function fillDisk(file) {
  const fd = fs.openSync(file, 'w');
  const chunk = Buffer.alloc(64 * 1024, 7);
  try {
    for (let i = 0; i < 1024; i++) {
      try { fs.writeSync(fd, chunk); } catch (e) { if (e.code === 'ENOSPC') return true; throw e; }
    }
    return false;
  } finally { fs.closeSync(fd); }
}

// A store of its own that can be broken and mended: a full disk for SQLite (a 4 MB tmpfs), a
// halted server for PostgreSQL. { skip } when this machine cannot do it.
async function breakableStore() {
  if (BACKEND === 'postgres') {
    cleanups.push(() => pg.resume());
    return { args: ['--db', await pg.database('park_broken')], break: () => pg.halt(), mend: () => pg.resume() };
  }
  const disk = fs.mkdtempSync(path.join(os.tmpdir(), 'nv-park-full-'));
  const m = spawnSync('mount', ['-t', 'tmpfs', '-o', 'size=4m', 'tmpfs', disk], { encoding: 'utf8' });
  if (m.status !== 0) {
    fs.rmSync(disk, { recursive: true, force: true });
    return { skip: `a full disk needs a small tmpfs, and mount failed here (${(m.stderr || m.error?.message || '').trim()}); run as root to cover it` };
  }
  cleanups.push(() => {
    // a park still holding a file open would keep it busy: detach it lazily then
    if (spawnSync('umount', [disk]).status !== 0) spawnSync('umount', ['-l', disk]);
    fs.rmSync(disk, { recursive: true, force: true });
  });
  const filler = path.join(disk, 'filler');
  return {
    args: ['--data', disk],
    break: () => assert.ok(fillDisk(filler), 'the tmpfs filled up'),
    mend: () => fs.rmSync(filler, { force: true }),
  };
}

test(`${BACKEND}: a store that cannot be written: nothing acknowledged, the client told, /healthz 503, and everything acknowledged is back after a restart`, async (t) => {
  const store = await breakableStore();
  if (store.skip) { t.skip(store.skip); return; }
  let park = await start(store.args);
  try {
    const tokens = { ann: await register(park.url, 'ann'), bob: await register(park.url, 'bob') };
    const bobId = await idOf(park, 'bob');
    const ann = await login(park.url, tokens.ann);
    const guest = await client(park.url);
    const said = ann.next('chat', (o) => o.msg.text === 'before');
    ann.send({ t: 'chat', text: 'before' });
    await said;
    ann.send({ t: 'setLook', note: '早' });
    await ann.next('me');

    await store.break();
    // [what, who sends it, frame, the failure answer [type, text], the acknowledgement that must not come]
    const refused = [
      ['chat', ann, { t: 'chat', text: 'during' }, ['notice', '这句话没存上，请再说一次'], 'chat'],
      ['whisper to offline bob', ann, { t: 'whisper', to: bobId, text: 'during' }, ['notice', '悄悄话没存上，请再发一次'], 'dwhisperOk'],
      ['setLook', ann, { t: 'setLook', note: 'during' }, ['notice', '没改成，请再试一次'], 'me'],
      ['fadd', ann, { t: 'fadd', to: bobId }, ['notice', '好友没加上，请再试一次'], 'dmail'],
      ['register', guest, { t: 'register', login: 'cat', pass: 'during1' }, ['acctFail', '注册没成功，请再试一次'], 'acctOk'],
    ];
    for (const [what, c, frame, [type, text], ack] of refused) {
      const n = c.seen.length;
      const told = c.next(type, (o) => (o.text ?? o.msg) === text);
      c.send(frame);
      await told;
      await pause(300);
      assert.deepEqual(c.seen.slice(n).filter((o) => o.t === ack), [], `${what}: no acknowledgement`);
    }
    assert.ok((await admin(park, 'ban', { who: 'login:bob', reason: 'during' })).status >= 500, 'a ban that was not stored is not reported done');
    const sick = await health(park);
    assert.deepEqual([sick.status, sick.ok], [503, false]);
    // nothing refused was taken into memory either (it would show until the next restart)
    const mid = await (await fetch(park.url + '_test/state')).json();
    const bobMid = mid.accounts.find((a) => a.login === 'bob');
    assert.deepEqual([mid.accounts.map((a) => a.login).sort(), bobMid.mails, bobMid.banned, bobMid.friends], [['ann', 'bob'], 0, null, []]);

    await store.mend();
    // the probe write runs every 5 s
    await until('/healthz back to 200', async () => (await health(park)).status === 200, 12000);
    const later = ann.next('chat', (o) => o.msg.text === 'after');
    ann.send({ t: 'chat', text: 'after' });
    await later;
    const again = guest.next('acctOk');
    guest.send({ t: 'register', login: 'cat', pass: 'after123' });
    await again;
    await pause(50);
    ann.close(); guest.close();

    await park.kill('SIGKILL');
    park = await start(store.args);
    const back = await login(park.url, tokens.ann);
    assert.deepEqual(back.welcome.chat.map((m) => m.text), ['before', 'after']);
    assert.equal(back.me.note, '早');
    assert.deepEqual(back.me.friends, []);
    back.close();
    assert.deepEqual(await mailOf(park, tokens.bob), []);
    assert.equal((await passwordLogin(park, 'bob', 'pass1234')).t, 'acctOk', 'bob is not banned');
    assert.equal((await passwordLogin(park, 'cat', 'after123')).t, 'acctOk', 'the name refused during the outage was free again');
  } finally {
    await park.kill('SIGKILL');
    await store.mend?.();
  }
});

// Kills the park from inside the client's message handler, the moment the acknowledgement lands.
function killOnAck(c, park, type, pred) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no ${type} within 15 s`)), 15000);
    c.ws.on('message', (d) => {
      const o = JSON.parse(String(d));
      if (o.t !== type || !pred(o)) return;
      try { process.kill(park.child.pid, 'SIGKILL'); } catch { /* gone */ }
      clearTimeout(timer);
      resolve(o);
    });
  });
}

// Every row written waits 0.25 s inside its transaction. A park that answered before its write
// committed would be killed while the row still sleeps, and PostgreSQL rolls the transaction back.
test('postgres: slowed writes, killed right after the ack: nothing acknowledged is lost', { skip: BACKEND !== 'postgres' && 'PostgreSQL only' }, async () => {
  const url = await pg.database('park_slow');
  const args = ['--db', url];
  let park = await start(args);
  const tokens = {};
  for (const who of ['ann', 'bob', 'cat']) tokens[who] = await register(park.url, who);
  const ids = { bob: await idOf(park, 'bob'), cat: await idOf(park, 'cat') };
  await park.kill('SIGKILL');
  const db = await pg.connect(url);
  try {
    await db.query(`CREATE FUNCTION slow() RETURNS trigger LANGUAGE plpgsql AS $$
      BEGIN PERFORM pg_sleep(0.25); RETURN COALESCE(NEW, OLD); END $$`);
    for (const table of ['room', 'mails', 'friends', 'accounts', 'tokens']) {
      await db.query(`CREATE TRIGGER slow BEFORE INSERT OR DELETE ON ${table} FOR EACH ROW EXECUTE FUNCTION slow()`);
    }
  } finally { await db.end(); }

  const as = (who) => (p) => login(p.url, tokens[who]);
  // [what, who acts, frame, whose client hears the acknowledgement (the actor's when null), [type, pred],
  // the change read back]
  const cases = [
    ['register', (p) => client(p.url), { t: 'register', login: 'dan', pass: 'pass1234' }, null, ['acctOk', (o) => !!o.token],
      async (p, ack) => { (await login(p.url, ack.token)).close(); assert.equal((await passwordLogin(p, 'dan', 'pass1234')).t, 'acctOk'); }],
    ['chat', as('ann'), { t: 'chat', text: '慢慢说' }, null, ['chat', (o) => o.msg.text === '慢慢说'],
      async (p) => { const c = await login(p.url, tokens.bob); c.close(); assert.equal(c.welcome.chat.at(-1)?.text, '慢慢说'); }],
    ['whisper to offline cat', as('ann'), { t: 'whisper', to: ids.cat, text: '慢信' }, null, ['dwhisperOk', (o) => o.delivered === false],
      async (p) => assert.deepEqual((await mailOf(p, tokens.cat)).map((m) => [m.k, m.text]), [['dm', '慢信']])],
    ['setLook', as('ann'), { t: 'setLook', note: '慢' }, null, ['me', (o) => o.me.note === '慢'],
      async (p) => { const c = await login(p.url, tokens.ann); c.close(); assert.equal(c.me.note, '慢'); }],
    ['fadd', as('ann'), { t: 'fadd', to: ids.bob }, as('bob'), ['dmail', (o) => o.list.some((m) => m.text === 'ann 加你为好友了')],
      async (p) => { const c = await login(p.url, tokens.ann); c.close(); assert.deepEqual(c.me.friends.map((f) => f.name), ['bob']); }],
  ];
  for (const [what, actor, frame, hearer, [type, pred], kept] of cases) {
    park = await start(args);
    try {
      const c = await actor(park);
      const h = hearer ? await hearer(park) : c;
      const acked = killOnAck(h, park, type, pred);
      const t0 = Date.now();
      c.send(frame);
      const ack = await acked;
      assert.ok(Date.now() - t0 >= 250, `${what}: the write was slowed (${Date.now() - t0} ms)`);
      await park.exited;
      c.close(); h.close();
      park = await start(args);
      await kept(park, ack);
    } finally {
      await park.kill('SIGKILL');
    }
  }
});
