// Two park processes over one private Redis and one shared SQLite folder serve one room, also
// across a Redis outage.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startRedis, startLink } from './services.mjs';
import { client, register, login, startPark, pause } from './client.mjs';

const TTL = 1200;

async function until(fn, ms = 10000, what = 'condition') {
  const end = Date.now() + ms;
  while (!(await fn())) {
    if (Date.now() > end) throw new Error(`${what} not met within ${ms} ms`);
    await pause(50);
  }
}
let redis;
const dirs = [];
const parks = [];
const links = [];

before(async () => { redis = await startRedis(); });
after(async () => {
  for (const p of parks) await p.kill('SIGKILL');
  for (const l of links) await l.stop();
  if (redis) await redis.stop();
  for (const d of dirs) fs.rmSync(d, { recursive: true, force: true });
});

// Two fresh processes of one park, for one test only (registrations are limited per process, and
// processes left running would share their people with the next test's over the same Redis).
async function pair(t, { url = redis.url, ttl = TTL } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'nv-park-redis-'));
  dirs.push(dir);
  const args = ['--data', dir, '--redis', url, '--presence-ttl', String(ttl)];
  const A = await startPark(args);
  parks.push(A);
  const B = await startPark(args);
  parks.push(B);
  t.after(() => Promise.all([A, B].map(stop)));
  return [A, B];
}

// A clean stop takes the process's people out of Redis at once; one that hangs is killed.
async function stop(park) {
  const timer = setTimeout(() => park.kill('SIGKILL'), 10000);
  await park.kill('SIGTERM');
  clearTimeout(timer);
}
const state = async (park) => (await fetch(park.url + '_test/state')).json();
const floor = async (park) => (await state(park)).online.map((p) => p.id).sort();
// The first answer of several; the others stop waiting without a stray rejection.
const race = (...waits) => { for (const w of waits) w.catch(() => {}); return Promise.race(waits); };
const health = async (park) => { const r = await fetch(park.url + 'healthz'); return { status: r.status, ...(await r.json()) }; };

test('two processes, one park: presence, room, whispers, invitations, blocks, desk kicks, a dead process', async (t) => {
  const [A, B] = await pair(t);
  const annToken = await register(A.url, 'ann');
  const bobToken = await register(B.url, 'bob');
  await pause(100);
  const ann = await login(A.url, annToken);
  const joined = ann.next('pjoin', (o) => o.p.name === 'bob');
  await until(async () => (await (await fetch(B.url + '_test/state')).json()).online.some((p) => p.id === ann.me.id));
  const bob = await login(B.url, bobToken);
  assert.ok(bob.welcome.players.some((p) => p.id === ann.me.id && p.at === 'desk'), 'B shows who is on A');
  assert.equal((await joined).p.at, 'desk', 'A hears who came to B');

  const line = ann.next('chat', (o) => o.msg.text === '隔壁好');
  bob.send({ t: 'chat', text: '隔壁好' });
  await line;

  const whisper = bob.next('dwhisper');
  ann.send({ t: 'whisper', to: bob.me.id, text: '在吗' });
  assert.equal((await ann.next('dwhisperOk')).delivered, true);
  assert.deepEqual([(await whisper).from, (await whisper).text], [ann.me.id, '在吗']);

  const invite = bob.next('dgInvite');
  ann.send({ t: 'invite', to: bob.me.id, g: 'gomoku' });
  await ann.next('dgSent');
  assert.equal((await invite).from.id, ann.me.id);

  // bob blocks ann on B: ann's floor on A loses bob, and nothing of ann's reaches bob any more
  const hidden = ann.next('pleave', (o) => o.id === bob.me.id);
  bob.send({ t: 'block', to: ann.me.id, on: true });
  await hidden;
  const before = bob.seen.length;
  ann.send({ t: 'whisper', to: bob.me.id, text: '还在吗' });
  assert.equal((await ann.next('dwhisperOk')).delivered, false, 'to the blocked sender bob looks offline');
  ann.send({ t: 'invite', to: bob.me.id, g: 'xq' });
  await ann.next('notice', (o) => o.text === 'bob 不在线');
  ann.send({ t: 'fadd', to: bob.me.id });
  await pause(300);
  assert.deepEqual(bob.seen.slice(before).filter((o) => ['dwhisper', 'dgInvite', 'dmail'].includes(o.t)), []);

  // the same account's desk on the other process sends this one back to anonymous
  const kicked = ann.next('kicked');
  const annOnB = await login(B.url, annToken);
  await kicked;
  annOnB.close();

  // cat stays on B; dan is on A, which dies without a word
  const cat = await login(B.url, await register(B.url, 'cat'));
  const danToken = await register(A.url, 'dan');
  const danHere = cat.next('pjoin', (o) => o.p.name === 'dan');
  const dan = await login(A.url, danToken);
  await danHere;
  const danLeft = cat.next('pleave', (o) => o.id === dan.me.id, TTL * 10);
  const killedAt = Date.now();
  await A.kill('SIGKILL');
  await danLeft;
  // the expiry and one refresh round, with room for a slow machine
  assert.ok(Date.now() - killedAt < TTL * 6, `gone within the expiry (${Date.now() - killedAt} ms)`);
  const watcher = await client(B.url);
  const w = await watcher.next('welcome');
  const names = w.players.map((p) => p.name).sort();
  assert.deepEqual(names, ['bob', 'cat'], "B's people stay on the floor, A's are gone");
  for (const c of [ann, bob, cat, dan, watcher]) c.close();
});

test('Redis restarted mid-session: floors equal again, whispers cross again, nothing said during the outage is lost', async (t) => {
  const [A, B] = await pair(t);
  const tokens = { ann: await register(A.url, 'ann'), bob: await register(B.url, 'bob'), cat: await register(A.url, 'cat') };
  const ann = await login(A.url, tokens.ann);
  const bob = await login(B.url, tokens.bob);
  await until(async () => (await floor(A)).length === 2 && (await floor(B)).length === 2, 10000, 'ann and bob on both floors');

  let cat, danToken;
  await redis.halt();
  try {
    await until(async () => {
      for (const p of [A, B]) { const h = await health(p); if (h.status !== 503 || h.ok !== false || h.redis !== 'down') return false; }
      return true;
    }, 10000, 'both /healthz 503 with redis down');
    // bob's process cannot be asked whether his socket took it: it becomes mail
    const kept = ann.next('dwhisperOk');
    ann.send({ t: 'whisper', to: bob.me.id, text: '断线时说的' });
    assert.equal((await kept).delivered, false);
    cat = await login(A.url, tokens.cat);
    danToken = await register(B.url, 'dan');
  } finally {
    await redis.resume();
  }

  const want = [ann.me.id, bob.me.id, cat.me.id].sort();
  await until(async () => {
    const [a, b] = await Promise.all([floor(A), floor(B)]);
    return JSON.stringify(a) === JSON.stringify(want) && JSON.stringify(b) === JSON.stringify(want);
  }, 15000, 'both floors ann, bob, cat');
  for (const p of [A, B]) assert.equal((await health(p)).status, 200);

  const heard = bob.next('dwhisper', (o) => o.text === '又通了');
  const live = ann.next('dwhisperOk');
  ann.send({ t: 'whisper', to: bob.me.id, text: '又通了' });
  assert.equal((await live).delivered, true);
  await heard;

  const box = bob.next('dmail');
  bob.send({ t: 'mail' });
  assert.deepEqual((await box).list.map((m) => [m.k, m.fromName, m.text]), [['dm', 'ann', '断线时说的']]);

  // dan was registered on B while A heard nothing of it
  const dan = await login(A.url, danToken);
  assert.equal(dan.me.name, 'dan');
  const pw = await client(A.url);
  const ok = pw.next('acctOk');
  pw.send({ t: 'acctLogin', login: 'dan', pass: 'pass1234' });
  await ok;
  for (const c of [ann, bob, cat, dan, pw]) c.close();
});

// Redis keeps running through the break, so A's presence entries outlive it unless A rewrites them.
test('a short break in the link to Redis: who left during it leaves every floor', async (t) => {
  const link = await startLink(redis.port);
  links.push(link);
  const [A, B] = await pair(t, { url: link.url, ttl: 5000 });
  const ann = await login(A.url, await register(A.url, 'ann'));
  const bob = await login(B.url, await register(B.url, 'bob'));
  await until(async () => (await floor(A)).length === 2 && (await floor(B)).length === 2, 10000, 'ann and bob on both floors');
  link.cut();
  try {
    await until(async () => (await health(A)).redis === 'down', 5000, 'A sees Redis gone');
    ann.close();
    await until(async () => (await floor(A)).length === 1, 5000, 'ann gone from A\'s floor');
  } finally {
    // well within the 5 s lifetime of A's entries in Redis
    link.mend();
  }
  await until(async () => (await health(A)).status === 200 && (await health(B)).status === 200, 10000, 'both healthy again');
  await until(async () => JSON.stringify(await floor(B)) === JSON.stringify([bob.me.id]), 5000, 'ann gone from B\'s floor');
  bob.close();
});

test('register on A, log in on B at once: the token and the password work there straight away', async (t) => {
  const [A, B] = await pair(t);
  const reg = await client(A.url);
  const got = [];
  for (let i = 0; i < 10; i++) {
    const name = `now${i}`;
    // B's two connections are open before the account exists, so the logins leave the moment it does
    const [byToken, byPass] = await Promise.all([client(B.url), client(B.url)]);
    const onToken = race(byToken.next('welcome', (o) => !!o.me).then((o) => o.me.name), byToken.next('loginFail').then(() => 'loginFail'));
    const onPass = race(byPass.next('acctOk').then(() => 'acctOk'), byPass.next('acctFail').then((o) => o.msg));
    const acked = reg.next('acctOk');
    reg.send({ t: 'register', login: name, pass: 'pass1234' });
    const { token } = await acked;
    byToken.send({ t: 'login', token, desk: false });
    byPass.send({ t: 'acctLogin', login: name, pass: 'pass1234' });
    const answers = await Promise.all([onToken, onPass]);
    got.push([name, ...answers]);
    byToken.close(); byPass.close();
  }
  assert.deepEqual(got, Array.from({ length: 10 }, (_, i) => [`now${i}`, `now${i}`, 'acctOk']));
  reg.close();
});

test('a person on A stays on B\'s floor across several presence lifetimes while A is alive', async (t) => {
  const [A, B] = await pair(t);
  const ann = await login(A.url, await register(A.url, 'ann'));
  const watcher = await client(B.url);
  await watcher.next('welcome');
  await until(async () => (await floor(B)).includes(ann.me.id), 10000, 'ann on B\'s floor');
  // a heartbeat slower than the lifetime lets A's marker lapse between beats, and B drops A's people
  const end = Date.now() + 4 * TTL;
  let looks = 0;
  while (Date.now() < end) {
    assert.ok((await floor(B)).includes(ann.me.id), `ann still on B's floor after ${looks} looks`);
    looks++;
    await pause(100);
  }
  assert.equal(watcher.count('pleave', (o) => o.id === ann.me.id), 0, 'B never said ann left');
  ann.close(); watcher.close();
});
