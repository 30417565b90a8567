// Two park processes over one private Redis and one shared SQLite folder serve one room.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startRedis } from './services.mjs';
import { client, register, login, startPark, pause } from './client.mjs';

const TTL = 1200;

async function until(fn, ms = 10000) {
  const end = Date.now() + ms;
  while (!(await fn())) {
    if (Date.now() > end) throw new Error('condition not met in time');
    await pause(50);
  }
}
let redis, dir, A, B;

before(async () => {
  redis = await startRedis();
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'nv-park-redis-'));
  const args = ['--data', dir, '--redis', redis.url, '--presence-ttl', String(TTL)];
  A = await startPark(args);
  B = await startPark(args);
});
after(async () => {
  for (const p of [A, B]) if (p) await p.kill('SIGKILL');
  if (redis) await redis.stop();
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

test('two processes, one park: presence, room, whispers, invitations, blocks, desk kicks, a dead process', async () => {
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
