// Records from the server at and past every limit, and the people held by id: plain modules, no browser.
import test from 'node:test';
import assert from 'node:assert/strict';
import { LIMITS, text, nameText, idOf, personOf, meOf, chatOf, mailOf, listOf } from '../../ui/app/records.js';
import { S, people, onlineCount } from '../../ui/app/state.js';

const x = (n) => 'x'.repeat(n);
const SMILE = '\u{1F600}'; // two UTF-16 units

test('each text field keeps its limit exactly and is cut one past it', () => {
  const P = (f, v) => personOf({ id: 'p', [f]: v });
  // [field, limit, read the record made from a value]
  const fields = [
    ['name', LIMITS.name, (v) => P('name', v).name],
    ['note', LIMITS.note, (v) => P('note', v).note],
    ['uid', LIMITS.short, (v) => P('uid', v).uid],
    ['at', LIMITS.short, (v) => P('at', v).at],
    ['act', LIMITS.short, (v) => P('act', v).act],
    ['outfit colour', LIMITS.short, (v) => personOf({ id: 'p', outfit: { top: { color: v } } }).outfit.top.color],
    ['hair id', LIMITS.short, (v) => personOf({ id: 'p', outfit: { hair: { id: v } } }).outfit.hair.id],
    ['friend name', LIMITS.name, (v) => meOf({ id: 'me', friends: [{ id: 'f', name: v }] }).friends[0].name],
    ['room line', LIMITS.chat, (v) => chatOf({ from: 'p', text: v }).text],
    ['room line sender', LIMITS.name, (v) => chatOf({ from: 'p', name: v }).name],
    ['letter', LIMITS.mail, (v) => mailOf({ text: v }).text],
    ['letter sender', LIMITS.name, (v) => mailOf({ fromName: v }).fromName],
    ['letter kind', LIMITS.short, (v) => mailOf({ k: v }).k],
  ];
  assert.deepEqual([LIMITS.name, LIMITS.note, LIMITS.chat, LIMITS.mail], [64, 200, 1000, 2000]);
  for (const [what, max, read] of fields) {
    assert.equal(read(x(max)), x(max), `${what} at ${max}`);
    assert.equal(read(x(max + 1)), x(max), `${what} at ${max + 1}`);
    assert.equal(read(x(max * 50)), x(max), `${what} far past`);
    // a cut through a surrogate pair drops its first half too; a pair just inside stays whole
    assert.equal(read(x(max - 1) + SMILE), x(max - 1), `${what}: pair across the cut`);
    assert.equal(read(x(max - 2) + SMILE + 'y'), x(max - 2) + SMILE, `${what}: pair at the end`);
  }
});

test('text: what becomes a text and what does not', () => {
  const cases = [
    ['abc', 'abc'], [12, '12'], [12.5, '12.'], [true, 'tru'], [null, ''], [undefined, ''], [{ toString: () => 'x' }, ''], [['a'], ''],
    [SMILE + SMILE, SMILE], // cut at 3 of 4 units: the second pair goes whole
    ['\uD800' + x(5), '\uD800xx'], // a lone half before the cut is the sender's, not made by the cut
  ];
  for (const [v, want] of cases) assert.equal(text(v, 3), want, JSON.stringify(v));
});

test('ids: at most 128 units, never cut; numbers as text; anything else is no id', () => {
  const cases = [
    [x(LIMITS.id), x(128)], [x(LIMITS.id + 1), null], [x(5000), null], ['', null], [0, '0'], [7, '7'],
    [NaN, null], [Infinity, null], [{}, null], [null, null], [true, null],
  ];
  assert.equal(LIMITS.id, 128);
  for (const [v, want] of cases) assert.equal(idOf(v), want, String(v).slice(0, 20));
  // two ids alike in their first 128 units are not made one person: the long one is refused
  assert.equal(personOf({ id: x(129) }), null);
  assert.equal(chatOf({ from: x(129), text: 'hi' }), null);
  assert.deepEqual(meOf({ id: 'me', friends: [{ id: x(129) }, { id: 'f' }] }).friends.map((f) => f.id), ['f']);
});

test('names carry no direction controls: a login cannot turn the line it sits in around', () => {
  const controls = ['\u202A', '\u202B', '\u202C', '\u202D', '\u202E', '\u2066', '\u2067', '\u2068', '\u2069', '\u200E', '\u200F', '\u061C'];
  for (const c of controls) {
    assert.equal(nameText(c + 'nimda' + c), 'nimda', `U+${c.codePointAt(0).toString(16)}`);
  }
  assert.equal(personOf({ id: 'p', name: '\u202Enimda' }).name, 'nimda');
  assert.equal(chatOf({ from: 'p', name: '\u202Enimda', text: '\u202Eok' }).text, '\u202Eok', 'words keep theirs (shown isolated)');
  assert.equal(mailOf({ fromName: 'a\u2067b\u2069' }).fromName, 'ab');
  // right-to-left letters themselves are a name like any other
  assert.equal(nameText('שלום'), 'שלום');
  // the cut comes first: a name of controls past the limit is cut, then cleaned
  assert.equal(nameText('\u202E'.repeat(100) + 'a'), '');
});

test('lists: n records at most, entries without a record skipped, the work bounded by n', () => {
  const mk = (v) => (v && v.ok ? v : null);
  const ok = (n) => Array.from({ length: n }, (_, i) => ({ ok: true, i }));
  const cases = [
    [ok(3), 3, 3], [ok(4), 3, 3], [ok(2), 3, 2], [[{}, ...ok(3), {}], 3, 3], [[], 3, 0], ['abc', 3, 0], [{ length: 5 }, 3, 0],
  ];
  for (const [v, n, len] of cases) assert.equal(listOf(v, mk, n).length, len, JSON.stringify(v).slice(0, 40));
  assert.deepEqual(listOf([{}, ...ok(4)], mk, 3).map((r) => r.i), [0, 1, 2], 'the first n, in order');
  let made = 0;
  listOf(ok(LIMITS.mails * 10), (v) => { made++; return v; }, LIMITS.mails);
  assert.equal(made, LIMITS.mails, 'nothing past the limit is looked at');
  // the friend list: LIMITS.friends kept of one more
  const friends = Array.from({ length: LIMITS.friends + 1 }, (_, i) => ({ id: 'f' + i }));
  const got = meOf({ id: 'me', friends }).friends;
  assert.deepEqual([got.length, got.at(-1).id], [LIMITS.friends, 'f' + (LIMITS.friends - 1)]);
});

test('people online: by id in the order they came, updates keep the place, at most 20,000', () => {
  const p = (id, name = id) => ({ id, name });
  people.replace([p('a'), p('b'), p('a', 'a2'), p('c')]);
  assert.deepEqual(S.online.map((q) => q.id + q.name), ['aa2', 'bb', 'cc'], 'one place per id, the newest record');
  people.put(p('b', 'b2'));
  people.put(p('d'));
  assert.ok(people.drop('a'));
  assert.ok(!people.drop('a'), 'a second leave finds nobody');
  people.put(p('a'));
  assert.deepEqual(S.online.map((q) => q.id + q.name), ['bb2', 'cc', 'dd', 'aa'], 'one who left and came back stands last');
  assert.equal(people.get('c').name, 'c');
  assert.throws(() => S.online.push(p('z')), TypeError, 'the list view is read-only');

  assert.equal(LIMITS.online, 20000);
  const prefix = x(120);
  people.replace(Array.from({ length: LIMITS.online + 1 }, (_, i) => p(prefix + i)));
  assert.equal(S.online.length, LIMITS.online, 'a welcome of 20,001: 20,000 kept');
  assert.equal(people.put(p(prefix + 'new')), false, 'a join past the limit is refused');
  assert.equal(people.put(p(prefix + 7, 'renamed')), true, 'an update is not a join');
  assert.equal(S.online[7].name, 'renamed');
  assert.ok(people.drop(prefix + 0));
  assert.equal(people.put(p(prefix + 'new')), true, 'a leave makes room');
  assert.deepEqual([S.online.length, S.online[0].id, S.online.at(-1).id], [LIMITS.online, prefix + 1, prefix + 'new']);

  // the count leaves out the blocked and counts oneself
  people.replace([p('a'), p('b'), p('c')]);
  S.me = p('me');
  S.blocked = new Set(['b', 'gone']);
  assert.equal(onlineCount(), 3);
  S.me = null;
  assert.equal(onlineCount(), 0);
});
