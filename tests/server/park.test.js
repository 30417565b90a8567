// The development park server: the protocol paths the pages rely on, over real sockets on loopback.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { createPark, parseArgs } from '../../server/park.js';
import { World } from '../../server/lib/world.js';
import { startBots, BOT_REPLY } from '../../server/lib/bots.js';
import { Client } from './client.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
let park;
// many accounts from one address here: registration is not what this file throttles
before(async () => { park = createPark({ port: 0, quiet: true, testHooks: true, limits: { register: { burst: 1000 } } }); await park.listen(); });
after(async () => { await park.close(); });


async function client(base = park.url) { const c = new Client(base); await c.open; return c; }
const pause = (ms) => new Promise((r) => setTimeout(r, ms));

async function account(login, pass = 'pass1234', base = park.url) {
  const c = await client(base);
  const ok = c.next('acctOk');
  c.send({ t: 'register', login, pass });
  const { token } = await ok;
  c.close();
  return token;
}

async function desk(token, isDesk = true, base = park.url) {
  const c = await client(base);
  const w = c.next('welcome', (o) => !!o.me);
  c.send({ t: 'login', token, desk: isDesk });
  c.me = (await w).me;
  return c;
}

test('accounts: register, log in, failures; passwords stored salted and hashed', async () => {
  const c = await client();
  const cases = [
    [{ t: 'register', login: '', pass: 'abcd' }, 'acctFail', '先填账号'],
    [{ t: 'register', login: 'ann', pass: 'abc' }, 'acctFail', '密码至少 4 位'],
    [{ t: 'register', login: 'ann', pass: 'abcd' }, 'acctOk'],
    [{ t: 'register', login: 'ann', pass: 'zzzz' }, 'acctFail', '这个账号已经有人用了'],
    [{ t: 'acctLogin', login: 'ann', pass: 'wrong' }, 'acctFail', '账号或密码不对'],
    [{ t: 'acctLogin', login: ' ann ', pass: 'abcd' }, 'acctOk'],
  ];
  for (const [msg, type, text] of cases) {
    const p = Promise.race([c.next('acctOk'), c.next('acctFail')]);
    c.send(msg);
    const o = await p;
    assert.equal(o.t, type, JSON.stringify(msg));
    if (text) assert.equal(o.msg, text);
    else assert.match(o.token, /^[\w-]{20,}$/);
  }
  const acct = park.world.find('ann');
  assert.ok(acct.salt && acct.hash && !acct.hash.includes('abcd'));
  for (const token of ['nope', 'nope either']) {
    const bad = c.next('loginFail');
    c.send({ t: 'login', token, desk: true });
    await bad;
  }
  await pause(100);
  // it stays an anonymous guest, with one guest's view of the floor, not one per refusal
  assert.equal(c.count('welcome', (o) => !o.me), 1);
  c.close();
});

test('presence: welcome with me and players, pjoin/pupd/pleave, anonymous welcome without me', async () => {
  const watcher = await client();
  const first = await watcher.next('welcome');
  assert.equal(first.me, undefined);
  assert.ok(Array.isArray(first.players) && Array.isArray(first.chat));

  const token = await account('bea');
  const joined = watcher.next('pjoin', (o) => o.p.name === 'bea');
  const c = await desk(token);
  assert.match(c.me.uid, /^\d{6}$/);
  assert.equal(c.me.at, 'desk');
  assert.equal(typeof c.me.coins, 'number');
  assert.deepEqual(c.me.friends, []);
  assert.equal((await joined).p.at, 'desk');
  assert.equal((await joined).p.coins, undefined, 'others do not see coins');

  const changed = watcher.next('pupd', (o) => o.p.id === c.me.id);
  const mine = c.next('me');
  c.send({ t: 'setLook', note: '开会', outfit: { top: { color: '#112233' }, hair: { id: 'bun', color: 'red; x' } } });
  assert.equal((await changed).p.note, '开会');
  assert.deepEqual((await mine).me.outfit, { top: { color: '#112233' }, hair: { id: 'bun' } }, 'only plain hex colours pass');

  const left = watcher.next('pleave', (o) => o.id === c.me.id);
  c.close();
  await left;
  watcher.close();
});

test('room: everyone hears a line, the sender too; history comes with welcome; limits', async () => {
  const a = await desk(await account('cat'));
  const b = await client();
  await b.next('welcome');
  const heardA = a.next('chat', (o) => o.msg.text === '你好');
  const heardB = b.next('chat', (o) => o.msg.text === '你好');
  a.send({ t: 'chat', text: '  你好  ' });
  const m = (await heardA).msg;
  assert.deepEqual([m.from, m.name, m.text], [a.me.id, 'cat', '你好']);
  await heardB;
  const before = a.count('chat');
  a.send({ t: 'chat', text: 'x'.repeat(201) });
  a.send({ t: 'chat', text: '   ' });
  const refused = b.next('notice');
  b.send({ t: 'chat', text: 'anonymous' });
  await refused;
  const late = await client();
  const w = await late.next('welcome');
  assert.equal(w.chat.at(-1).text, '你好');
  assert.equal(a.count('chat'), before);
  for (const c of [a, b, late]) c.close();
});

test('whispers: to every connection of the account, offline as mail, blocked goes nowhere', async () => {
  const tDan = await account('dan');
  const tEve = await account('eve');
  const dan = await desk(tDan);
  const eve1 = await desk(tEve, false);
  const eve2 = await desk(tEve, true);
  const got1 = eve1.next('dwhisper'); const got2 = eve2.next('dwhisper');
  const ok = dan.next('dwhisperOk');
  dan.send({ t: 'whisper', to: eve1.me.id, text: '悄悄话' });
  assert.equal((await ok).delivered, true);
  for (const g of [await got1, await got2]) assert.deepEqual([g.from, g.fromName, g.text, typeof g.at], [dan.me.id, 'dan', '悄悄话', 'number']);

  // eve blocks dan: no more whispers arrive, none is kept for her, and dan hears what he would
  // for anyone offline (eve has left his floor)
  eve2.send({ t: 'block', to: dan.me.id, on: true });
  await dan.next('pleave', (o) => o.id === eve1.me.id);
  const ok2 = dan.next('dwhisperOk');
  dan.send({ t: 'whisper', to: eve1.me.id, text: 'again' });
  assert.equal((await ok2).delivered, false);
  await new Promise((r) => setTimeout(r, 100));
  assert.equal(eve1.count('dwhisper'), 1);
  assert.equal(park.world.find('eve').mails.length, 0);
  eve2.send({ t: 'block', to: dan.me.id, on: false });

  // eve goes offline: the whisper is kept as mail
  eve1.close(); eve2.close();
  await new Promise((r) => setTimeout(r, 100));
  const ok3 = dan.next('dwhisperOk');
  dan.send({ t: 'whisper', to: eve1.me.id, text: '留言' });
  assert.equal((await ok3).delivered, false);
  const eve3 = await desk(tEve);
  const box = eve3.next('dmail');
  eve3.send({ t: 'mail' });
  const list = (await box).list;
  assert.deepEqual([list.at(-1).k, list.at(-1).fromName, list.at(-1).text], ['dm', 'dan', '留言']);
  dan.close(); eve3.close();
});

test('friends, invitations, reports', async () => {
  const fay = await desk(await account('fay'));
  const gus = await desk(await account('gus'));
  const byUid = fay.next('fsearch');
  fay.send({ t: 'fsearch', q: gus.me.uid });
  const hit = (await byUid).hit;
  assert.deepEqual([hit.id, hit.name, hit.online, hit.friend], [gus.me.id, 'gus', true, false]);
  const byName = fay.next('fsearch');
  fay.send({ t: 'fsearch', q: 'gu' });
  assert.equal((await byName).hit, undefined, 'names match exactly');

  const letter = gus.next('dmail');
  // both sides hear their own record with the friend in it, not only at their next welcome
  const friendOf = (c, other) => c.next('me', (o) => o.me.friends.some((f) => f.id === other.me.id));
  const both = [friendOf(fay, gus), friendOf(gus, fay)];
  fay.send({ t: 'fadd', to: gus.me.id });
  assert.equal((await letter).list.at(-1).fromName, 'fay');
  assert.deepEqual((await Promise.all(both)).map((o) => o.me.friends.map((f) => f.name)), [['gus'], ['fay']]);
  const again = await desk(park.world.issueToken(park.world.find('fay')), false);
  assert.deepEqual(again.me.friends.map((f) => f.name), ['gus']);

  const sent = fay.next('dgSent'); const inv = gus.next('dgInvite');
  fay.send({ t: 'invite', to: gus.me.id, g: 'gomoku' });
  assert.equal((await sent).name, 'gus');
  assert.deepEqual([(await inv).from.name, (await inv).title], ['fay', '五子棋']);
  const no = fay.next('dgNo');
  gus.send({ t: 'dgDecline', from: fay.me.id });
  assert.equal((await no).name, 'gus');

  gus.send({ t: 'report', to: fay.me.id, reason: '广告诈骗' });
  gus.send({ t: 'report', to: fay.me.id, reason: 'made up' });
  await new Promise((r) => setTimeout(r, 100));
  assert.deepEqual(park.world.reports.filter((r) => r.to === fay.me.id).map((r) => r.reason), ['广告诈骗', '其他']);
  for (const c of [fay, gus, again]) c.close();
});

test('a second desk kicks the first desk; the web park does not', async () => {
  const t = await account('hal');
  const d1 = await desk(t);
  const web = await desk(t, false);
  await new Promise((r) => setTimeout(r, 100));
  assert.equal(d1.count('kicked'), 0);
  const kicked = d1.next('kicked');
  const guest = d1.next('welcome', (o) => !o.me);
  const d2 = await desk(t);
  await kicked;
  await guest;
  assert.equal(web.count('kicked'), 0);
  for (const c of [d1, d2, web]) c.close();
});

test('HTTP: version file, desk page, park page, loopback test hooks only with the test option', async () => {
  const get = (p, init) => fetch(park.url + p, init);
  assert.deepEqual(Object.keys(await (await get('version.json')).json()), ['win', 'note']);
  assert.match(await (await get('desk.html')).text(), /wisp_token/);
  assert.match(await (await get('')).text(), /wisp_token/);
  assert.equal((await get('nope')).status, 404);

  const ivy = await desk(await account('ivy'));
  const note = ivy.next('notice');
  assert.equal((await get('_test/notice?text=' + encodeURIComponent('维护中'), { method: 'POST' })).status, 200);
  assert.equal((await note).text, '维护中');
  assert.equal((await get('_test/ban?who=ivy')).status, 403, 'hooks change nothing on GET');
  const banned = ivy.next('banned');
  await get('_test/ban?who=ivy&msg=' + encodeURIComponent('停用了'), { method: 'POST' });
  assert.equal((await banned).msg, '停用了');
  const c = await client();
  const b2 = c.next('banned');
  c.send({ t: 'acctLogin', login: 'ivy', pass: 'pass1234' });
  assert.equal((await b2).msg, '停用了');
  assert.equal((await get('_test/kick?who=nobody', { method: 'POST' })).status, 404);
  // a hook never hands out a token for an account someone registered with a password
  assert.equal((await get('_test/accounts?n=1&prefix=ivy', { method: 'POST' })).status, 200, 'ivy0 is new');
  const taken = await get('_test/accounts?n=3&prefix=iv', { method: 'POST' });
  assert.equal(taken.status, 200, 'iv0..iv2 do not exist');
  await account('rr1');
  assert.equal((await get('_test/accounts?n=3&prefix=rr', { method: 'POST' })).status, 409);
  ivy.close(); c.close();

  // without the option, and never behind a proxy
  const plain = createPark({ port: 0, quiet: true });
  await plain.listen();
  try {
    for (const [p, method] of [['_test/state', 'GET'], ['_test/accounts?n=1', 'POST'], ['_test/ban?who=x', 'POST']]) {
      assert.equal((await fetch(plain.url + p, { method })).status, 404, p);
    }
  } finally { await plain.close(); }
  assert.throws(() => createPark({ testHooks: true, trustProxy: true }), /exclude/);
  assert.throws(() => parseArgs(['--test-hooks', '--trust-proxy']), /exclude/);
});

test('blocking hides the blocker from the blocked: floor, welcome, updates, search; unblocking shows them again', async () => {
  const jo = await desk(await account('jo'));
  const tKim = await account('kim');
  const kim = await desk(tKim);
  const gone = kim.next('pleave', (o) => o.id === jo.me.id);
  jo.send({ t: 'block', to: kim.me.id, on: true });
  await gone;

  const kim2 = await desk(tKim, false);
  const w = kim2.seen.find((o) => o.t === 'welcome' && o.me);
  assert.ok(!w.players.some((p) => p.id === jo.me.id), 'not in the blocked one\'s welcome');
  const found = kim.next('fsearch');
  kim.send({ t: 'fsearch', q: 'jo' });
  assert.equal((await found).hit.online, false);
  jo.send({ t: 'setLook', note: '看不见我' });
  await jo.next('me');
  await pause(100);
  assert.ok(!kim.seen.some((o) => o.t === 'pupd' && o.p.id === jo.me.id), 'no updates leak');

  // a second block, and malformed ones, change nothing and say nothing
  const before = kim.seen.length;
  for (const on of [true, 'no', 1, null]) jo.send({ t: 'block', to: kim.me.id, on });
  jo.send({ t: 'block', to: 'nobody', on: true });
  await pause(100);
  assert.equal(kim.seen.length, before);
  assert.deepEqual([...park.world.find('jo').blocked], [kim.me.id]);

  const back = kim.next('pjoin', (o) => o.p.id === jo.me.id);
  jo.send({ t: 'block', to: kim.me.id, on: false });
  assert.equal((await back).p.name, 'jo');
  for (const c of [jo, kim, kim2]) c.close();
});

test('hostile frames: dropped or refused, and the connection keeps working', async () => {
  const lu = await desk(await account('lu'));
  const mo = await desk(await account('mo'));
  const raw = ['not json', '[1,2]', 'null', '"chat"', '{"t":5}', '{"t":""}', '{}'];
  for (const r of raw) lu.ws.send(r);
  lu.ws.send(Buffer.from('{"t":"chat","text":"binary"}'), { binary: true });
  // [frame, the one answer expected (type and text), or null for silence]
  const cases = [
    [{ t: 'invite', to: mo.me.id, g: '__proto__' }, ['notice', '没有这个游戏']],
    [{ t: 'invite', to: mo.me.id, g: 'constructor' }, ['notice', '没有这个游戏']],
    [{ t: 'invite', to: lu.me.id, g: 'xq' }, ['notice', '找不到这个人']],
    [{ t: 'invite', to: { id: mo.me.id }, g: 'xq' }, ['notice', '找不到这个人']],
    [{ t: 'whisper', to: lu.me.id, text: 'me' }, ['notice', '找不到这个人']],
    [{ t: 'whisper', to: ['x'], text: 'hi' }, ['notice', '找不到这个人']],
    [{ t: 'whisper', to: mo.me.id, text: '字'.repeat(2001) }, ['notice', '悄悄话太长了，没发出去']],
    [{ t: 'whisper', to: mo.me.id, text: { toString: 1 } }, null],
    [{ t: 'chat', text: 42 }, null],
    [{ t: 'fadd', to: lu.me.id }, null],
    [{ t: 'report', to: mo.me.id, reason: { a: 1 } }, null],
    [{ t: 'setLook', name: 7, outfit: [1], note: null }, ['me', null]],
    [{ t: 'register', login: ['a'], pass: 'abcd' }, ['acctFail', '先填账号']],
    [{ t: 'acctLogin', login: '  ', pass: 'abcd' }, ['acctFail', '先填账号']],
    [{ t: 'nosuchthing' }, null],
  ];
  for (const [frame, want] of cases) {
    const n = lu.seen.length;
    // wait for the answer itself on a slow machine, then a little for anything more
    const answer = want && lu.next(want[0]);
    lu.send(frame);
    if (answer) await answer;
    await pause(60);
    const got = lu.seen.slice(n).filter((o) => o.t !== 'pupd' && o.t !== 'pjoin');
    const label = JSON.stringify(frame).slice(0, 80);
    if (!want) { assert.deepEqual(got, [], label); continue; }
    assert.equal(got.length, 1, label);
    assert.equal(got[0].t, want[0], label);
    if (want[1]) assert.equal(got[0].msg ?? got[0].text, want[1], label);
  }
  assert.equal(mo.count('dgInvite'), 0);
  assert.equal(mo.count('dwhisper'), 0);
  assert.equal(lu.me.name, park.world.find('lu').name, 'a name that is not a text is not taken');
  const heard = mo.next('chat', (o) => o.msg.text === '还在');
  lu.send({ t: 'chat', text: '还在' });
  await heard;
  lu.close(); mo.close();
});

test('bots answer: a whisper back after a pause, a game declined, a friend request taken', async () => {
  const botPark = createPark({ port: 0, quiet: true, bots: 2, botSeed: 7, botTickMs: 0, botPresent: 1, botReplyMs: [80, 120] });
  await botPark.listen();
  try {
    const base = botPark.url;
    const nan = await desk(await account('nan', 'pass1234', base), true, base);
    const w = nan.seen.find((o) => o.t === 'welcome' && o.me);
    const bots = w.players.filter((p) => p.id !== nan.me.id);
    assert.equal(bots.length, 2, 'every bot is there');
    const [bot, other] = bots;

    let sent = Date.now();
    const reply = nan.next('dwhisper', () => true, 2000);
    nan.send({ t: 'whisper', to: bot.id, text: '在吗' });
    assert.equal((await nan.next('dwhisperOk')).delivered, true);
    const r = await reply;
    assert.deepEqual([r.from, r.fromName, r.text], [bot.id, bot.name, BOT_REPLY]);
    assert.ok(Date.now() - sent >= 70, 'the answer takes a moment');

    sent = Date.now();
    const no = nan.next('dgNo', () => true, 2000);
    nan.send({ t: 'invite', to: other.id, g: 'gomoku' });
    assert.equal((await nan.next('dgSent')).name, other.name);
    assert.equal((await no).name, other.name);
    assert.ok(Date.now() - sent >= 70);

    nan.send({ t: 'fadd', to: bot.id });
    await pause(50);
    const again = await desk(botPark.world.issueToken(botPark.world.find('nan')), false, base);
    assert.deepEqual(again.me.friends.map((f) => f.id), [bot.id]);
    const found = again.next('fsearch');
    again.send({ t: 'fsearch', q: bot.uid });
    assert.equal((await found).hit.friend, true);

    // blocked bots and bots whispering bots stay quiet
    nan.send({ t: 'block', to: bot.id, on: true });
    const quiet = nan.count('dwhisper');
    nan.send({ t: 'whisper', to: bot.id, text: '还在吗' });
    await pause(300);
    assert.equal(nan.count('dwhisper'), quiet);
    const world = botPark.world;
    let whispers = 0;
    const whisper = world.whisper.bind(world);
    world.whisper = (...a) => { whispers++; return whisper(...a); };
    world.whisper(world.accounts.get(other.id), world.accounts.get(bot.id), 'bot to bot');
    await pause(300);
    assert.equal(whispers, 1, 'no bot answers a bot');
    nan.close(); again.close();
  } finally {
    await botPark.close();
  }
});

test('stopping the bots drops answers still waiting', async () => {
  const world = new World();
  const ctl = startBots(world, 1, { seed: 1, tickMs: 0, present: 1, replyMs: [30, 30] });
  const heard = [];
  const human = { send: (o) => heard.push(o.t) };
  world.conns.add(human);
  world.loginConn(human, world.createAccount('oli', 'pass1234'), true);
  const bot = ctl.bots[0].acct;
  world.whisper(world.find('oli'), bot, 'hi');
  ctl.stop();
  await pause(80);
  assert.ok(!heard.includes('dwhisper'));
});

test('command line: options, errors, port 0 prints the port, bots fill the floor', async () => {
  assert.deepEqual(parseArgs([]), { host: '127.0.0.1', port: 8787, bots: 0, latest: '2.8.0' });
  assert.equal(parseArgs(['--port', '0', '--bots', '3']).bots, 3);
  for (const bad of [['--port'], ['--port', 'x'], ['--bots', '-1'], ['--what']]) assert.throws(() => parseArgs(bad));

  const child = spawn(process.execPath, [path.join(here, '../../server/park.js'), '--port', '0', '--bots', '4', '--quiet', '--memory'], { stdio: ['ignore', 'pipe', 'pipe'] });
  try {
    const port = await new Promise((resolve, reject) => {
      let out = '';
      child.stdout.on('data', (d) => { out += d; const m = /port (\d+)\)/.exec(out); if (m) resolve(Number(m[1])); });
      child.once('exit', (code) => reject(new Error('exited ' + code)));
      setTimeout(() => reject(new Error('no port printed')), 30000);
    });
    const c = new Client(`http://127.0.0.1:${port}/`);
    await c.open;
    const w = await c.next('welcome');
    assert.ok(w.players.length >= 1, 'some bots are there from the start');
    assert.ok(w.players.every((p) => p.outfit && p.name));
    c.close();
  } finally {
    child.kill('SIGTERM');
  }
});

test('a blocked sender reaches nothing: whispers, invitations and friend requests go nowhere, and the sender is not told', async () => {
  const ivy = await desk(await account('ira'));
  const jon = await desk(await account('jos'));
  jon.send({ t: 'block', to: ivy.me.id, on: true });
  await ivy.next('pleave', (o) => o.id === jon.me.id);
  // [what ivy sends, what ivy hears back (what anyone hears of a person who is offline), what jon
  // would have got]
  const cases = [
    [{ t: 'whisper', to: jon.me.id, text: '在吗' }, ['dwhisperOk', (o) => o.delivered === false], 'dwhisper'],
    [{ t: 'invite', to: jon.me.id, g: 'gomoku' }, ['notice', (o) => o.text === 'jos 不在线'], 'dgInvite'],
    [{ t: 'fadd', to: jon.me.id }, null, 'dmail'],
    [{ t: 'dgDecline', from: jon.me.id }, null, 'dgNo'],
  ];
  for (const [frame, answer, never] of cases) {
    const n = jon.seen.length;
    const back = answer && ivy.next(...answer);
    ivy.send(frame);
    if (back) await back;
    await pause(80);
    assert.deepEqual(jon.seen.slice(n).filter((o) => o.t === never), [], frame.t);
  }
  assert.equal(park.world.find('jos').mails.length, 0, 'nothing is kept for the blocker either');
  assert.deepEqual(park.world.find('jos').friends.size, 0, 'no friendship was made');
  assert.equal(park.world.find('ira').friends.size, 0);
  // unblocked, the same three arrive
  jon.send({ t: 'block', to: ivy.me.id, on: false });
  await ivy.next('pjoin', (o) => o.p.id === jon.me.id);
  for (const [frame, , arrives] of cases) {
    if (frame.t === 'dgDecline') continue; // (only after an invitation of jon's)
    const got = jon.next(arrives);
    ivy.send(frame);
    await got;
  }
  ivy.close(); jon.close();
});

test('floods: answered with notices, the connection stays, other people are not held up', async () => {
  const kim = await desk(await account('kit'));
  const leo = await desk(await account('lev'));
  const n0 = leo.count('chat');
  for (let i = 0; i < 40; i++) kim.send({ t: 'chat', text: `刷屏 ${i}` });
  for (let i = 0; i < 40; i++) kim.send({ t: 'fsearch', q: 'lev' });
  const heard = kim.next('chat', (o) => o.msg.text === '我也说一句');
  leo.send({ t: 'chat', text: '我也说一句' });
  await heard;
  await pause(100);
  const floods = leo.count('chat', (o) => o.msg.from === kim.me.id) - n0;
  assert.ok(floods >= 5 && floods <= 20, `a burst gets through, the rest does not (${floods})`);
  const notices = kim.seen.filter((o) => o.t === 'notice').map((o) => o.text);
  assert.ok(notices.includes('说得太快了，歇一会儿再说'), notices.join());
  assert.ok(notices.includes('搜索太频繁了，等一下再试'), notices.join());
  assert.ok(notices.length < 20, `one notice a second per kind, not one per line (${notices.length})`);
  assert.equal(kim.ws.readyState, 1, 'still connected');

  // too many password tries for one account are refused before the password is looked at
  const c = await client();
  let last;
  for (let i = 0; i < 10; i++) {
    const p = c.next('acctFail');
    c.send({ t: 'acctLogin', login: 'kit', pass: 'wrong' + i });
    last = (await p).msg;
  }
  assert.equal(last, '尝试次数太多，请过一会儿再试');
  const still = c.next('acctFail');
  c.send({ t: 'acctLogin', login: 'kit', pass: 'pass1234' });
  assert.equal((await still).msg, '尝试次数太多，请过一会儿再试');
  for (const x of [kim, leo, c]) x.close();
});

test('registration per address: a burst, then a refusal', async () => {
  const small = createPark({ port: 0, quiet: true, limits: { register: { burst: 3, perSec: 0.001 } } });
  await small.listen();
  try {
    const c = await client(small.url);
    const got = [];
    for (let i = 0; i < 5; i++) {
      const p = Promise.race([c.next('acctOk'), c.next('acctFail')]);
      c.send({ t: 'register', login: `r${i}`, pass: 'abcd' });
      const o = await p;
      got.push(o.t === 'acctOk' ? 'ok' : o.msg);
    }
    assert.deepEqual(got, ['ok', 'ok', 'ok', '这个网络注册得太频繁了，请过一会儿再试', '这个网络注册得太频繁了，请过一会儿再试']);
    c.close();
  } finally { await small.close(); }
});

test('operator API: bearer token from the setting only; ban with reason and expiry, unban, kick, notice, purge; all audited', async () => {
  const off = createPark({ port: 0, quiet: true, adminToken: '' });
  await off.listen();
  const r0 = await fetch(off.url + 'admin/kick', { method: 'POST', body: '{}', headers: { authorization: 'Bearer ' } });
  assert.equal(r0.status, 403, 'no token set: the API is off');
  await off.close();

  const secret = 'op-secret-' + Date.now();
  const op = createPark({ port: 0, quiet: true, adminToken: secret });
  await op.listen();
  try {
    const call = (what, body, auth = `Bearer ${secret}`) => fetch(op.url + 'admin/' + what, {
      method: body === undefined ? 'GET' : 'POST', headers: auth ? { authorization: auth } : {}, body: body === undefined ? undefined : JSON.stringify(body),
    }).then(async (r) => [r.status, await r.json()]);
    for (const auth of [null, 'Bearer', 'Bearer wrong', `Basic ${secret}`, `Bearer ${secret}x`, `bearer  ${secret}`]) {
      assert.equal((await call('notice', { text: 'x' }, auth))[0], 401, String(auth));
    }
    const mia = await desk(await account('mia', 'pass1234', op.url), true, op.url);
    const ned = await desk(await account('ned', 'pass1234', op.url), true, op.url);
    for (const t of ['第一句', '第二句']) { const h = ned.next('chat', (o) => o.msg.text === t); mia.send({ t: 'chat', text: t }); await h; }

    const cases = [
      ['notice', { text: '晚上十点维护' }, 200, () => ned.next('notice', (o) => o.text === '晚上十点维护')],
      ['notice', { text: '只给你', who: 'ned' }, 200, () => ned.next('notice', (o) => o.text === '只给你')],
      ['notice', { text: '' }, 400],
      ['ban', { who: 'nobody' }, 404],
      ['ban', { who: 'mia', minutes: -1 }, 400],
      ['purge', { who: 'mia' }, 200],
      ['kick', { who: 'ned' }, 200, () => ned.next('kicked')],
      ['ban', { who: 'mia', reason: '广告，停用 1 分钟', minutes: 0.002 }, 200, () => mia.next('banned', (o) => o.msg === '广告，停用 1 分钟')],
      ['whatever', {}, 404],
    ];
    for (const [what, body, status, heard] of cases) {
      const w = heard && heard();
      const [code] = await call(what, body);
      assert.equal(code, status, `${what} ${JSON.stringify(body)}`);
      if (w) await w;
    }
    assert.equal(op.world.room.filter((m) => m.from === mia.me.id).length, 0, 'her lines left the history');
    const guest = await client(op.url);
    assert.ok(!(await guest.next('welcome')).chat.some((m) => m.text === '第一句'));
    // the short ban runs out by itself
    await pause(200);
    const back = await desk(op.world.issueToken(op.world.find('mia')), true, op.url);
    assert.equal(back.me.name, 'mia');
    await call('ban', { who: 'mia', reason: '再犯' });
    const refused = await client(op.url);
    const b = refused.next('banned');
    refused.send({ t: 'acctLogin', login: 'mia', pass: 'pass1234' });
    assert.equal((await b).msg, '再犯');
    assert.equal((await call('unban', { who: 'mia' }))[0], 200);
    const ok = refused.next('acctOk');
    refused.send({ t: 'acctLogin', login: 'mia', pass: 'pass1234' });
    await ok;

    const [, { audit }] = await call('audit');
    assert.deepEqual(audit.map((e) => e.action).reverse(), ['notice', 'notice', 'purge', 'kick', 'ban', 'ban', 'unban']);
    for (const c of [mia, ned, guest, back, refused]) c.close();
  } finally { await op.close(); }
});
