// The park against the clients a group's worst member would write: links that go quiet, readers
// that never read, floods from many sockets, strangers guessing passwords, and the operator's
// calls on look-alike accounts. PARK_BACKEND=memory|sqlite|postgres picks the store.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createPark } from '../../server/park.js';
import { LIMIT_TEXT } from '../../server/lib/limits.js';
import { startPostgres } from './services.mjs';
import { client, register, login, pause } from './client.mjs';

const BACKEND = process.env.PARK_BACKEND || 'memory';
let pg = null;
let dbs = 0;
const dirs = [];
const parks = [];

before(async () => { if (BACKEND === 'postgres') pg = await startPostgres(); });
after(async () => {
  for (const p of parks) await p.close();
  if (pg) await pg.stop();
  for (const d of dirs) fs.rmSync(d, { recursive: true, force: true });
});

// A park of its own on the chosen store, stopped when the file ends.
async function park(opts = {}) {
  const store = {};
  if (BACKEND === 'sqlite') {
    const d = fs.mkdtempSync(path.join(os.tmpdir(), 'nv-hostile-'));
    dirs.push(d);
    store.data = d;
  } else if (BACKEND === 'postgres') {
    store.db = await pg.database(`hostile_${process.pid}_${++dbs}`);
  }
  const p = createPark({ port: 0, quiet: true, ...store, limits: { register: { burst: 1000 } }, ...opts });
  await p.listen();
  parks.push(p);
  return p;
}

async function until(what, fn, ms = 8000) {
  const end = Date.now() + ms;
  while (!(await fn())) {
    if (Date.now() > end) throw new Error(`${what}: not within ${ms} ms`);
    await pause(20);
  }
}

test(`${BACKEND}: a link that goes quiet leaves the floor within two ping rounds, and what is whispered to it becomes mail`, async () => {
  const P = await park({ pingMs: 300, freshMs: 100, liveWaitMs: 300 });
  const dan = await login(P.url, await register(P.url, 'dan'));
  const tLap = await register(P.url, 'lap');
  // a laptop that slept: it neither reads nor answers pings, and sends no close
  const lap = await login(P.url, tLap, true, { autoPong: false });
  const idle = await login(P.url, await register(P.url, 'idle'));
  lap.ws._socket.pause();
  const cutAt = Date.now();
  const left = dan.next('pleave', (o) => o.id === lap.me.id, 5000);
  await pause(150);
  const ok = dan.next('dwhisperOk');
  dan.send({ t: 'whisper', to: lap.me.id, text: '醒了吗' });
  assert.equal((await ok).delivered, false, 'not written to a live socket');
  await left;
  assert.ok(Date.now() - cutAt < 3 * 300 + 600, `gone in ${Date.now() - cutAt} ms`);

  // a desk that is only quiet answers its pings: still there, still reached
  await pause(700);
  assert.ok(P.world.isOnline(idle.me.id));
  const ok2 = dan.next('dwhisperOk');
  dan.send({ t: 'whisper', to: idle.me.id, text: '在吗' });
  assert.equal((await ok2).delivered, true);

  const back = await login(P.url, tLap);
  const box = back.next('dmail');
  back.send({ t: 'mail' });
  assert.deepEqual((await box).list.map((m) => [m.k, m.text]), [['dm', '醒了吗']]);
  for (const c of [dan, lap, idle, back]) c.close();
});

test(`${BACKEND}: a reader that never reads is closed before its backlog grows, and refused logins earn no welcome each`, async () => {
  const P = await park({ maxBuffered: 256 * 1024 });
  const reader = await login(P.url, await register(P.url, 'reader'));
  const sleeper = await login(P.url, await register(P.url, 'sleeper'));
  sleeper.ws._socket.pause();
  const gone = reader.next('pleave', (o) => o.id === sleeper.me.id, 20000);
  // push until the park gives up on it, at most 64 MiB
  const text = '字'.repeat(8000);
  let sent = 0;
  for (; sent < 64 * 1024 * 1024 && P.world.isOnline(sleeper.me.id); sent += 24000) {
    P.world.notice(text);
    await new Promise((r) => setImmediate(r));
  }
  await gone;
  assert.match(P.metrics.text({ world: P.world, store: P.store, bus: null, limits: P.world.limits, wss: { clients: new Set() } }), /connections_closed_total\{reason="unread"\} 1/);
  assert.ok(reader.ws.readyState === 1, 'the reader stays');
  await until('the reader has every notice', () => reader.count('notice') === sent / 24000);

  // bad tokens from guests: one guest welcome per socket, then only the refusals, within a limit
  const guests = await Promise.all([1, 2, 3].map(() => client(P.url)));
  for (const g of guests) for (let i = 0; i < 30; i++) g.send({ t: 'login', token: 'bad' + i, desk: true });
  await pause(400);
  for (const g of guests) {
    assert.ok(g.count('welcome') <= 1, `welcomes ${g.count('welcome')}`);
    assert.ok(g.count('loginFail') <= 8, `refusals ${g.count('loginFail')}`);
  }
  for (const c of [reader, sleeper, ...guests]) c.close();
});

test(`${BACKEND}: one account flooding looks and reports from ten sockets is held, the room is still served, and a hose is closed`, async () => {
  const P = await park();
  const tFlood = await register(P.url, 'flood');
  const target = await login(P.url, await register(P.url, 'target'));
  const other = await login(P.url, await register(P.url, 'other'));
  const socks = await Promise.all(Array.from({ length: 10 }, () => login(P.url, tFlood, false)));
  await pause(100);
  const looks0 = other.count('pupd', (o) => o.p.name === 'flood');
  for (const s of socks) {
    for (let i = 0; i < 40; i++) {
      s.send({ t: 'setLook', note: `n${i}` });
      s.send({ t: 'report', to: target.me.id, reason: '其他' });
      s.send({ t: 'dgDecline', from: target.me.id });
    }
  }
  const heard = other.next('chat', (o) => o.msg.text === '还能说话');
  other.send({ t: 'chat', text: '还能说话' });
  await heard;
  await pause(300);
  const looks = other.count('pupd', (o) => o.p.name === 'flood') - looks0;
  assert.ok(looks <= 12, `looks applied ${looks}`);
  assert.ok(P.world.reports.length <= 8, `reports kept ${P.world.reports.length}`);
  assert.ok(target.count('dgNo') <= 10, `declines ${target.count('dgNo')}`);
  const notices = socks.flatMap((s) => s.seen.filter((o) => o.t === 'notice').map((o) => o.text));
  for (const kind of ['look', 'report']) assert.ok(notices.includes(LIMIT_TEXT[kind]), kind);
  assert.ok(socks.every((s) => s.ws.readyState === 1), 'held, not thrown out');
  // a socket that goes on far past the frame limit is closed
  const hose = await login(P.url, tFlood, false);
  for (let i = 0; i < 500; i++) hose.send({ t: 'fsearch', q: 'x' });
  await hose.closed;
  for (const c of [target, other, ...socks]) c.close();
});

test(`${BACKEND}: connections per address are capped, guests sooner`, async () => {
  const P = await park({ maxPerAddress: 4 });
  const token = await register(P.url, 'cap');
  const a = await client(P.url);
  const b = await client(P.url);
  // a third guest from the same address is turned away
  const c = await client(P.url);
  assert.equal(await c.closed, 1013);
  a.send({ t: 'login', token, desk: false });
  b.send({ t: 'login', token, desk: false });
  await a.next('welcome', (o) => !!o.me);
  await b.next('welcome', (o) => !!o.me);
  const d = await client(P.url);
  const e = await client(P.url);
  const f = await client(P.url);
  assert.equal(await f.closed, 1013, 'four from one address at most');
  for (const x of [a, b, d, e]) x.close();
});

test(`${BACKEND}: password tries count per account and address: a stranger cannot lock the owner out`, async () => {
  const P = await park({ trustProxy: true });
  await register(P.url, 'owner', 'right-pass');
  // the proxy appends the address it saw; whatever the client put before it is ignored
  const from = (addr) => client(P.url, { headers: { 'x-forwarded-for': `10.9.9.9, ${addr}` } });
  const stranger = await from('203.0.113.9');
  let last;
  for (let i = 0; i < 10; i++) {
    const p = stranger.next('acctFail');
    stranger.send({ t: 'acctLogin', login: 'owner', pass: 'guess' + i });
    last = (await p).msg;
  }
  assert.equal(last, LIMIT_TEXT.login);
  const owner = await from('203.0.113.10');
  const ok = owner.next('acctOk');
  owner.send({ t: 'acctLogin', login: 'owner', pass: 'right-pass' });
  assert.ok((await ok).token);
  for (const c of [stranger, owner]) c.close();
});

test(`${BACKEND}: a look's name is cut to 24 characters and never emptied`, async () => {
  const P = await park();
  const me = await login(P.url, await register(P.url, 'looks'));
  const cases = [
    ['   ', 'looks'],
    [' 名字 ', '名字'],
    ['a'.repeat(30), 'a'.repeat(24)],
    ['😀'.repeat(30), '😀'.repeat(24)],
  ];
  for (const [name, want] of cases) {
    const got = me.next('me');
    me.send({ t: 'setLook', name });
    assert.equal((await got).me.name, want, JSON.stringify(name));
    await pause(1100); // the look limit refills
  }
  me.close();
});

test(`${BACKEND}: operator calls name one account; kick logs out, purge clears screens, big bodies get 413, metrics need the token`, async () => {
  const secret = 'op-' + Math.random().toString(36).slice(2);
  const P = await park({ adminToken: secret, trustProxy: true });
  const call = (what, body, auth = secret) => fetch(P.url + 'admin/' + what, {
    method: body === undefined ? 'GET' : 'POST',
    headers: auth ? { authorization: `Bearer ${auth}` } : {},
    body: body === undefined ? undefined : typeof body === 'string' ? body : JSON.stringify(body),
  }).then(async (r) => [r.status, await r.json().catch(() => null)]);

  const abuser = await login(P.url, await register(P.url, 'abuser'));
  // a decoy whose login is the abuser's six-digit ID
  const decoy = await login(P.url, await register(P.url, abuser.me.uid));
  const watcher = await login(P.url, await register(P.url, 'watch'));
  const [, look] = await call(`lookup?q=${abuser.me.uid}`);
  assert.deepEqual(look.accounts.map((a) => a.login).sort(), [abuser.me.uid, 'abuser'].sort());

  const cases = [
    [{ who: abuser.me.uid, reason: 'x' }, 409, null],
    [{ who: `uid:${abuser.me.uid}`, reason: '刷广告' }, 200, 'abuser'],
    [{ who: `login:${abuser.me.uid}`, reason: '只是测试' }, 200, abuser.me.uid],
    [{ who: 'id:nobody' }, 404, null],
  ];
  for (const [body, status, login] of cases) {
    const [code, ans] = await call('ban', body);
    assert.equal(code, status, JSON.stringify(body));
    if (status === 409) assert.equal(ans.candidates.length, 2);
    if (login) assert.equal(ans.who.login, login);
  }
  await call('unban', { who: `login:${abuser.me.uid}` });
  assert.equal(P.world.find('abuser').banned, '刷广告');
  assert.equal(P.world.banOf(P.world.byLogin.get(abuser.me.uid)), null);
  const [, { audit }] = await call('audit');
  assert.deepEqual(audit[1].who, { id: decoy.me.id, login: abuser.me.uid, uid: decoy.me.uid, name: abuser.me.uid });

  // purge of the last minutes: the older line stays, the recent one leaves every screen
  const w = watcher;
  const eye = await login(P.url, await register(P.url, 'eye'));
  for (const t of ['早先的话', '刚说的话']) { const h = w.next('chat', (o) => o.msg.text === t); w.send({ t: 'chat', text: t }); await h; }
  P.world.room.find((m) => m.text === '早先的话').at -= 30 * 60_000;
  const fresh = eye.next('welcome', (o) => !o.chat.some((m) => m.text === '刚说的话'));
  assert.equal((await call('purge', { who: 'watch', minutes: 10 }))[0], 200);
  const again = await fresh;
  assert.ok(again.chat.some((m) => m.text === '早先的话'), 'the older line is kept');
  assert.equal(again.me.id, eye.me.id, 'still logged in');

  // kick: the desk sees itself logged out (as a ban does)
  const out = eye.next('welcome', (o) => !o.me);
  const kicked = eye.next('kicked');
  assert.equal((await call('kick', { who: `id:${eye.me.id}` }))[0], 200);
  await out;
  await kicked;
  assert.ok(!P.world.isOnline(eye.me.id));
  assert.ok(decoy.seen.some((o) => o.t === 'welcome' && !o.me && decoy.seen.indexOf(o) > 0), 'the banned decoy was logged out too');

  assert.equal((await call('notice', JSON.stringify({ text: 'x'.repeat(9000) })))[0], 413);
  assert.equal((await fetch(P.url + 'metrics')).status, 403, 'behind a proxy a local caller is nobody');
  const m = await fetch(P.url + 'metrics', { headers: { authorization: `Bearer ${secret}` } });
  assert.equal(m.status, 200);
  assert.match(await m.text(), /^nookvale_park_people_online \d+$/m);
  for (const c of [abuser, decoy, watcher, eye]) c.close();
});

test(`${BACKEND}: a storm of logins is let in at a bounded rate: everyone gets in, and those already in are still served`, async () => {
  const P = await park({ limits: { register: { burst: 1000 }, admit: { burst: 5, perSec: 40 } }, maxPerAddress: 200 });
  const tokens = [];
  for (let i = 0; i < 40; i++) tokens.push(await register(P.url, `storm${i}`));
  const inside = await login(P.url, await register(P.url, 'inside'));
  await pause(300);
  const t0 = Date.now();
  const storm = Promise.all(tokens.map((tk) => login(P.url, tk)));
  const heard = inside.next('chat', (o) => o.msg.text === '我还在');
  inside.send({ t: 'chat', text: '我还在' });
  await heard;
  const servedIn = Date.now() - t0;
  const all = await storm;
  const took = Date.now() - t0;
  // 5 at once, then 40 a second: the last of 40 after about 0.9 s
  assert.ok(took >= 600, `the storm was spread out (${took} ms)`);
  assert.ok(servedIn < took, `the room answered (${servedIn} ms) before the storm was in (${took} ms)`);
  for (const c of [inside, ...all]) c.close();
});
