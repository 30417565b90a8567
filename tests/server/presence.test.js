// Presence news goes out once a tick: what each client hears when people come, go and change
// within one tick, and whether a welcome plus that news gives the floor as it really is.
import test from 'node:test';
import assert from 'node:assert/strict';
import { World } from '../../server/lib/world.js';

const tick = () => new Promise((r) => setImmediate(r));

// A client as the world sees one: it keeps what it is sent and applies it as the pages do.
function fakeConn() {
  const c = {
    got: [],
    floor: new Map(),
    sendRaw(b) { c.take(JSON.parse(String(b))); return true; },
    send(o) { c.take(o); return true; },
    take(o) {
      c.got.push(o);
      if (o.t === 'welcome') { c.floor = new Map(o.players.map((p) => [p.id, p])); if (o.me) c.floor.delete(o.me.id); }
      if ((o.t === 'pjoin' || o.t === 'pupd') && o.p.id !== c.me) c.floor.set(o.p.id, o.p);
      if (o.t === 'pleave') c.floor.delete(o.id);
    },
  };
  return c;
}

function setup(names) {
  const w = new World();
  const acct = Object.fromEntries(names.map((n) => [n, w.createAccount(n, null)]));
  const join = (n) => { const c = fakeConn(); w.attach(c); w.loginConn(c, acct[n], true); c.me = acct[n].id; return c; };
  const leave = (c) => w.detach(c);
  const look = (n, name) => { acct[n].name = name; w.meChanged(acct[n]); };
  return { w, acct, join, leave, look };
}

const news = (c) => c.got.filter((o) => ['pjoin', 'pupd', 'pleave'].includes(o.t)).map((o) => `${o.t} ${o.p ? o.p.name : o.id}`);

test('what a watcher hears of one tick', async () => {
  // [what happens within one tick (after the watcher and `old` are settled), what the watcher hears]
  const cases = [
    ['a comes', (s) => { s.join('a'); }, ['pjoin a']],
    ['a comes and goes', (s) => { s.leave(s.join('a')); }, []],
    ['old goes', (s) => { s.leave(s.conns.old); }, ['pleave ' + 'OLD']],
    ['old goes and comes back', (s) => { s.leave(s.conns.old); s.join('old'); }, ['pupd old']],
    ['old changes twice', (s) => { s.look('old', 'x1'); s.look('old', 'x2'); }, ['pupd x2']],
    ['a comes on two connections', (s) => { s.join('a'); s.join('a'); }, ['pjoin a']],
    ['a and b come, in that order', (s) => { s.join('a'); s.join('b'); }, ['pjoin a', 'pjoin b']],
    ['b, then a', (s) => { s.join('b'); s.join('a'); }, ['pjoin b', 'pjoin a']],
    ['one who blocked the watcher comes', (s) => { s.w.noteBlock(s.acct.a, s.acct.watch.id, true); s.join('a'); }, []],
  ];
  for (const [label, act, want] of cases) {
    const s = setup(['watch', 'old', 'a', 'b']);
    s.conns = { old: s.join('old') };
    const watcher = s.join('watch');
    await tick();
    watcher.got = [];
    act(s);
    await tick();
    assert.deepEqual(news(watcher), want.map((x) => x.replace('OLD', s.acct.old.id)), label);
  }
});

test('a welcome in a busy tick, plus that tick\'s news, is the floor as it is (or its first share, in a crowd)', async () => {
  // [what else happens in the tick in which the newcomer logs in]
  const cases = [
    ['nothing', () => {}],
    ['someone leaves before', (s) => s.leave(s.conns.p3)],
    ['someone comes before', (s) => s.join('q1')],
    ['someone changes before', (s) => s.look('p5', 'new look')],
    ['someone leaves after', (s) => s.after.push(() => s.leave(s.conns.p7))],
    ['someone comes and changes after', (s) => s.after.push(() => { s.join('q2'); s.look('q2', 'q2 now'); })],
  ];
  for (const crowd of [50, 300]) {
    for (const [label, act] of cases) {
      const names = ['me', 'q1', 'q2', ...Array.from({ length: crowd }, (_, i) => `p${i}`)];
      const s = setup(names);
      s.conns = {};
      for (let i = 0; i < crowd; i++) s.conns[`p${i}`] = s.join(`p${i}`);
      await tick();
      s.after = [];
      act(s);
      const me = s.join('me');
      for (const f of s.after) f();
      await tick();
      const truth = new Map(s.w.players().filter((p) => p.id !== s.acct.me.id).map((p) => [p.id, p.name]));
      const floor = new Map([...me.floor].map(([id, p]) => [id, p.name]));
      const what = `${label}, ${crowd} people`;
      assert.equal(floor.size, Math.min(truth.size, s.w.viewMax), what);
      for (const [id, name] of floor) assert.equal(truth.get(id), name, `${what}: ${name} as they are`);
      assert.equal(me.got.filter((o) => o.t === 'welcome').length, 1);
    }
  }
});

test('in a crowd: an arrival costs a full floor nothing, a departure from it is refilled', async () => {
  const names = ['watch', 'late', ...Array.from({ length: 200 }, (_, i) => `p${i}`)];
  const s = setup(names);
  const conns = Array.from({ length: 200 }, (_, i) => s.join(`p${i}`));
  const watcher = s.join('watch');
  await tick();
  assert.equal(watcher.floor.size, s.w.viewMax);
  watcher.got = [];
  s.join('late');
  await tick();
  assert.deepEqual(news(watcher), [], 'nothing for a full floor');
  // one the watcher holds goes: the next one not yet held takes the place
  const held = [...watcher.floor.keys()][0];
  s.leave(conns.find((c) => c.me === held));
  await tick();
  assert.equal(watcher.floor.size, s.w.viewMax);
  assert.ok(!watcher.floor.has(held));
  assert.deepEqual(news(watcher).map((x) => x.split(' ')[0]), ['pleave', 'pjoin']);
  const truth = new Set(s.w.players().map((p) => p.id));
  for (const id of watcher.floor.keys()) assert.ok(truth.has(id));
});

test('a connection hears no presence news before its welcome, and its welcome brings the floor', async () => {
  const s = setup(['a', 'b']);
  const early = fakeConn();
  s.w.attach(early);
  s.join('a');
  await tick();
  assert.deepEqual(early.got, [], 'nothing before the welcome');
  s.w.welcomeAnon(early);
  s.join('b');
  await tick();
  assert.deepEqual([...early.floor.values()].map((p) => p.name).sort(), ['a', 'b']);
  s.w.detach(early);
});
