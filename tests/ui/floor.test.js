// The floor and the house are pure string builders: tested in Node on their output.
import test from 'node:test';
import assert from 'node:assert/strict';
import * as F from '../../ui/floor.js';
import { renderHouse, onlineBadge, mailBadge } from '../../ui/house.js';

// centre of every drawn figure, read back from its group's translation
function centres(svg) {
  return [...svg.matchAll(/<g class="fig" transform="translate\(([\d.-]+) 0\)"[^>]*>.*?data-pid="([^"]*)"/g)].map((m) => ({ id: m[2], cx: Number(m[1]) }));
}
const people = (ids) => ids.map((id) => ({ id, name: 'n' + id }));
const near = (a, b, eps = 0.02) => assert.ok(Math.abs(a - b) <= eps, `${a} ≉ ${b}`);

test('floorWidth follows the people count between 520 and the screen limit', () => {
  const cases = [
    [0, 1920, 560], [1, 1920, 600], [3, 1920, 680], [100, 1920, 1434], [5, 800, 520],
    [60, 4000, 2960], [61, 4000, 2960], ['x', 1920, 560], [0, 0, 520],
  ];
  for (const [n, sw, want] of cases) assert.equal(F.floorWidth(n, sw), want, `floorWidth(${n}, ${sw})`);
});

test('placement: one person centred, capacity cut, never beyond the zone, too narrow shows nobody', () => {
  F.setFigScale(1.32);
  const [one] = centres(F.renderFloor({ w: 1000, h: 156, people: people(['solo']) }));
  near(one.cx, (250 + (1000 - 108)) / 2);

  // zone 250..492: span 242, minGap 0.6·34.32 → capacity ⌊242/20.592⌋ + 1 = 12; with more people
  // than that the "+N" plate takes 40 px: ⌊202/20.592⌋ + 1 = 10 drawn, "+10" for the rest
  const twelve = centres(F.renderFloor({ w: 600, people: people([...Array(12).keys()].map(String)) }));
  assert.equal(twelve.length, 12);
  const svg20 = F.renderFloor({ w: 600, people: people([...Array(20).keys()].map(String)) });
  const many = centres(svg20);
  assert.equal(many.length, 10);
  assert.deepEqual(many.map((c) => c.id), [...Array(10).keys()].map(String), 'the first ones are drawn, in order');
  for (const c of many) assert.ok(c.cx >= 250 - 0.01 && c.cx <= 452 + 0.01, `centre ${c.cx} inside the zone left of the plate`);
  assert.match(svg20, /<g class="more"><title>还有 10 人在线，这里站不下<\/title>.*>\+10<\/text>/);
  assert.doesNotMatch(F.renderFloor({ w: 600, people: people(['a']) }), /class="more"/);

  const narrow = F.renderFloor({ w: 250, people: people(['a', 'b']) });
  assert.equal(centres(narrow).length, 0);
  assert.match(narrow, /data-door="1"/, 'scenery is still drawn');
  assert.match(F.renderFloor({ w: -5, h: 0, people: 'nope' }), /^<svg class="floor-svg"[^>]* width="0" height="1" viewBox="0 0 0 1"/);
});

test('spacing is stable: same list gives the same markup, a changed id moves only its own gap', () => {
  const list = people(['ann', 'bo', 'cy', 'dee', 'eve']);
  const a = F.renderFloor({ w: 2400, people: list, meId: 'ann', unread: 2 });
  assert.equal(F.renderFloor({ w: 2400, people: list, meId: 'ann', unread: 2 }), a);
  const gaps = (svg) => { const c = centres(svg).map((x) => x.cx); return c.slice(1).map((x, i) => x - c[i]); };
  const before = gaps(a);
  const changed = list.map((p) => (p.id === 'cy' ? { ...p, id: 'cy2' } : p));
  const after = gaps(F.renderFloor({ w: 2400, people: changed, meId: 'ann', unread: 2 }));
  near(after[0], before[0]);
  assert.ok(Math.abs(after[1] - before[1]) > 0.01, 'the gap left of the changed id moves');
  near(after[2], before[2]);
  near(after[3], before[3]);
  // the spacing value itself: 32-bit FNV-1a over UTF-16 units
  assert.equal(F.unit(''), 0.6261);
  assert.equal(F.unit('a'), 0.222);
  assert.equal(F.unit(undefined), F.unit(''));
});

test('figures: default look, hair and hat variants, away, oneself', () => {
  const plain = F.figure(F.lookOf({ id: 'x' }), 0, 44, 1, 1);
  for (const c of ['#F0D2B4', '#2A2433', '#B23A2C', '#3F5B7E', '#2A2A30']) assert.ok(plain.includes(`fill="${c}"`), c);
  assert.match(plain, /width="2.6" height="6"/, 'short hair sides');
  const medium = F.figure(F.lookOf({ outfit: { hair: { id: 'mohawk' } } }), 0, 44, 1, 1);
  assert.match(medium, /width="2.8" height="9"/, 'unknown hair id draws the medium locks');
  const official = F.figure(F.lookOf({ outfit: { acc: { head: { id: 'xguanx', color: '#112233' } } } }), 0, 44, 1, 1);
  assert.match(official, /width="20" height="4.6"[^>]*fill="#112233"/, 'official hat band');
  const cap = F.figure(F.lookOf({ outfit: { acc: { head: { id: 'cap' } } } }), 0, 44, 1, 1);
  assert.match(cap, /width="18" height="4.4"[^>]*fill="#22222A"/, 'cap in the default hat colour');

  const svg = F.renderFloor({ w: 1200, people: [{ id: 'me', name: '我' }, { id: 'z', name: 'zz', act: 'away' }], meId: 'me' });
  assert.equal((svg.match(/stroke="#C9A44C" stroke-width="1.2"/g) || []).length, 1, 'one ring for oneself');
  assert.match(svg, />z<\/text>/);
  assert.match(svg, /fill="#F5D06A"[^>]*>我<\/text>/);
});

test('colours: hex scaled per channel; scaled() of a non-hex text is grey', () => {
  assert.equal(F.scaled('#808080', 1.24), 'rgb(159,159,159)');
  assert.equal(F.scaled('#FFFFFF', 1.24), 'rgb(255,255,255)');
  assert.equal(F.scaled('', 1), 'rgb(136,136,136)');
  assert.equal(F.scaled('rgb(1,2,3)', 0.5), '#888888');
  const fig = F.figure(F.lookOf({ outfit: { top: 'rgb(10,20,30)' } }), 0, 44, 1, 1);
  assert.ok(!fig.includes('rgb(10,20,30)') && !fig.includes('#888888'), 'a non-hex outfit colour is replaced by the default');
});

test('names and ids are escaped; the door shows the letter count', () => {
  const svg = F.renderFloor({ w: 1000, people: [{ id: 'a"b<c', name: `<b>&'"` }], unread: 0 });
  assert.ok(svg.includes('data-pid="a&quot;b&lt;c"'));
  assert.ok(svg.includes('&lt;b&gt;&amp;&#39;&quot;'));
  assert.ok(!svg.includes('<b>'));
  assert.match(svg, /fill="rgba\(255,255,255,0.92\)"[^>]*>★ 0</);
  assert.match(F.renderFloor({ w: 1000, people: [], unread: 3 }), /fill="#F5D06A"[^>]*>★ 3</);
  assert.match(F.renderFloor({ w: 1000, people: [], unread: 'x' }), />★ 0</);
  assert.match(F.renderFloor({ w: 1000, people: [{ id: 'q', name: '' }] }), />朋友<\/text>/);
});

test('outfit colours: only #rgb or #rrggbb is drawn, anything else is the default', () => {
  const attack = 'red"/><animate onbegin="alert(1)"/><rect fill="';
  const cases = [
    [{ top: { color: attack } }, 'top', '#B23A2C'],
    [{ skin: attack }, 'skin', '#F0D2B4'],
    [{ hair: { id: 'long', color: 'url(#x)' } }, 'hair', '#2A2433'],
    [{ shoes: { color: '#12345' } }, 'shoes', '#2A2A30'],
    [{ acc: { head: { id: 'cap', color: attack } } }, 'hat', '#22222A'],
    [{ bottom: { color: '#AbC' } }, 'bottom', '#AAbbCC'],
    [{ bottom: '#0a0B0c' }, 'bottom', '#0a0B0c'],
  ];
  for (const [outfit, key, want] of cases) {
    assert.equal(F.lookOf({ outfit })[key], want, JSON.stringify(outfit));
    const svg = F.renderFloor({ w: 1000, people: [{ id: 'x', name: 'x', outfit }] });
    assert.ok(!svg.includes('<animate') && !svg.includes('alert'), 'nothing of the colour text reaches the markup');
  }
  assert.ok(!F.renderAvatar({ top: { color: attack } }).includes('<animate'));
});

test('setFigScale ignores non-positive values and changes under 0.001', () => {
  F.setFigScale(1.54);
  near(F.FIG_W, 40.04, 1e-9);
  F.setFigScale(0);
  F.setFigScale(-1);
  F.setFigScale(1.5405);
  assert.equal(F.FIG_K, 1.54);
  F.setFigScale(1.32);
  near(F.FIG_H, 58.08, 1e-9);
  assert.match(F.renderAvatar(undefined), /^<svg[^>]*viewBox="0 0 26 56"/);
});

test('house: glow only when logged in, fine layer counts, pure output', () => {
  const out = renderHouse({ logged: false });
  const inn = renderHouse({ logged: true });
  assert.ok(!out.includes('door-glow'));
  assert.equal((inn.match(/class="door-glow"/g) || []).length, 1);
  assert.equal(renderHouse({ logged: true }), inn);
  assert.equal(renderHouse(), out);
  const ends = [...out.matchAll(/<line x1="[\d.]+" y1="19" x2="([\d.]+)" y2="54"\/>/g)].map((m) => m[1]);
  assert.deepEqual(ends, ['0.08', '13.06', '26.04', '39.02', '52.00', '64.98', '77.96', '90.94', '103.92']);
  assert.equal((out.match(/y="55.6" width="2" height="2.2"/g) || []).length, 13);
  assert.equal((out.match(/class="tile-fine"/g) || []).length, 3);
  assert.match(out, /^<svg class="house-svg" viewBox="0 0 110 110" aria-hidden="true"/);
});

test('badge texts', () => {
  const cases = [[0, '', ''], [-1, '', ''], [1, '1', '✉1'], [99, '99', '✉99'], [100, '99+', '✉99+']];
  for (const [n, on, ml] of cases) {
    assert.equal(onlineBadge(n), on);
    assert.equal(mailBadge(n), ml);
  }
});

test('name labels: shown ones never overlap, long names end in "…", oneself and higher ranks first', () => {
  F.setFigScale(1.32);
  const long = '长'.repeat(20) + 'abcdefghijklmnopqrst'; // 40 characters
  const crowd = (n) => Array.from({ length: n }, (_, i) => ({ id: 'u' + i, name: i % 3 ? '访客' + i : 'tester' + i }));
  const cases = [
    // [people, screen, all names shown]
    [crowd(1), 1920, true],
    [crowd(7), 1920, true],
    [[...crowd(6), { id: 'L', name: long }], 1920, true],
    [crowd(20), 1920, true],
    [crowd(53), 1920, false],
    [crowd(53).map((p, i) => (i % 5 ? p : { ...p, name: long })), 3840, false],
  ];
  for (const [list, screen, all] of cases) {
    const w = F.floorWidth(list.length, screen);
    const rank = (p) => (p.id === 'u0' ? 0 : p.id === 'u9' ? 1 : 3);
    const laid = F.layoutFloor({ w, people: list, meId: 'u0', rank });
    const shown = laid.filter((e) => e.show).sort((a, b) => a.cx - b.cx);
    const where = `${list.length} on ${screen}`;
    for (let i = 1; i < shown.length; i++) {
      const gap = (shown[i].cx - shown[i].lw / 2) - (shown[i - 1].cx + shown[i - 1].lw / 2);
      assert.ok(gap >= F.LABEL_GAP - 1e-6, `${where}: ${shown[i - 1].label} and ${shown[i].label} ${gap} apart`);
    }
    for (const e of laid) {
      assert.ok(e.lw <= F.LABEL_MAX_W, `${where}: ${e.label} is ${e.lw} wide`);
      assert.ok(e.cx >= 250 - 0.01 && e.cx <= w - 108 + 0.01, `${where}: ${e.cx} inside the zone`);
      if (e.p.name === long) assert.match(e.label, /^长+…$/);
    }
    assert.equal(laid.every((e) => e.show), all, where);
    assert.ok(laid[0].show, `${where}: one's own name is always shown`);
    if (list.length > 9) assert.ok(laid[9].show, `${where}: a friend's name comes before the others`);
    assert.ok(shown.length >= Math.min(list.length, 8), `${where}: ${shown.length} names shown`);
  }
  // the static drawing marks the names left out, which the style sheet hides until hovered
  const svg = F.renderFloor({ w: F.floorWidth(53, 1920), people: crowd(53), meId: 'u0' });
  assert.ok((svg.match(/data-hidden-name/g) || []).length > 10);
  assert.equal((svg.match(/class="nm"/g) || []).length, 53);
});

// Arrangements one after the other, as the live floor makes them: each gets the last one's memo.
function run(steps) {
  let memo = null;
  return steps.map(([w, list, extra = {}]) => {
    const r = F.arrangeFloor({ w, people: list, memo, ...extra });
    memo = r.memo;
    return { ...r, at: new Map(r.figs.map((e) => [e.p.id, w - e.cx])) }; // distance from the right end
  });
}
const ids = (n, from = 0) => people(Array.from({ length: n }, (_, i) => 'p' + (from + i)));

test('people keep where they stand (counted from the right end) when others come and go', () => {
  F.setFigScale(1.32);
  const base = ids(10);
  const without = (list, id) => list.filter((p) => p.id !== id);
  const cases = [
    // [what happens, steps: [width, people], ids that may move]
    ['one joins, the bar grows 40 px', [[F.floorWidth(10, 1920), base], [F.floorWidth(11, 1920), [...base, ...ids(1, 10)]]], []],
    ['one joins before the bar grows', [[F.floorWidth(10, 1920), base], [F.floorWidth(10, 1920), [...base, ...ids(1, 10)]], [F.floorWidth(11, 1920), [...base, ...ids(1, 10)]]], []],
    ['one in the middle leaves, the bar shrinks', [[F.floorWidth(10, 1920), base], [F.floorWidth(9, 1920), without(base, 'p4')]], ['p0', 'p1', 'p2', 'p3']],
    ['at the widest bar (1434 px), 30 → 31 people', [[1434, ids(30)], [1434, ids(31)]], null],
    ['a width of 0 (folded) forgets nothing', [[F.floorWidth(10, 1920), base], [0, base], [F.floorWidth(10, 1920), base]], []],
  ];
  for (const [what, steps, mayMove] of cases) {
    const r = run(steps);
    const first = r[0], last = r[r.length - 1];
    let moved = 0;
    for (const [id, d] of first.at) {
      if (!last.at.has(id)) continue;
      const shift = Math.abs(last.at.get(id) - d);
      if (mayMove && !mayMove.includes(id)) assert.ok(shift < 0.01, `${what}: ${id} moved ${shift.toFixed(1)} px`);
      if (shift >= 0.01) moved++;
    }
    if (!mayMove) assert.ok(moved <= 6, `${what}: ${moved} people moved`);
    const xs = last.figs.map((e) => e.cx);
    for (let i = 1; i < xs.length; i++) assert.ok(xs[i] - xs[i - 1] >= 0.6 * F.FIG_W - 1e-6, `${what}: neighbours too close`);
    const w = steps[steps.length - 1][0];
    for (const x of xs) assert.ok(x >= 250 - 1e-6 && x <= w - 108 + 1e-6, `${what}: ${x} outside the zone`);
  }
  // the figure scale changing lays the floor out afresh
  const [a] = run([[1000, base]]);
  F.setFigScale(1.54);
  const b = F.arrangeFloor({ w: 1000, people: base, memo: a.memo });
  F.setFigScale(1.32);
  assert.notEqual(b.figs[1].cx, a.figs[1].cx);
});

test('a full terrace: "+N" counts the people held but not drawn; friends and oneself are drawn first', () => {
  F.setFigScale(1.32);
  const crowd = ids(120);
  const w = F.floorWidth(120, 1920);
  const cases = [
    // [people, friends, ids that must be drawn]
    [crowd, [], ['p0', 'p1']],
    [crowd, ['p100', 'p119'], ['p0', 'p100', 'p119']],
    [[...crowd.slice(1), crowd[0]], ['p77'], ['p0', 'p77']], // oneself arrived last
  ];
  for (const [list, friends, must] of cases) {
    const r = F.arrangeFloor({ w, people: list, meId: 'p0', friends });
    const drawn = r.figs.map((e) => e.p.id);
    assert.equal(r.more + drawn.length, list.length);
    assert.ok(r.more > 0 && drawn.length === F.floorCapacity(w) - 2, `${drawn.length} drawn, +${r.more}`);
    for (const id of must) assert.ok(drawn.includes(id), `${id} is drawn`);
    for (const e of r.figs) assert.ok(e.cx <= w - 108 - F.MORE_W + 1e-6, 'the plate has its room');
  }
  // someone already standing stays drawn when a stranger arrives; a friend arriving takes a place
  const [first, stranger, friend] = run([
    [w, crowd.slice(0, 100), { meId: 'p0' }],
    [w, [...crowd.slice(0, 100), { id: 'new', name: 'new' }], { meId: 'p0' }],
    [w, [...crowd.slice(0, 100), { id: 'new', name: 'new' }, { id: 'pal', name: 'pal' }], { meId: 'p0', friends: ['pal'] }],
  ]);
  assert.deepEqual([...stranger.at.keys()].sort(), [...first.at.keys()].sort());
  assert.equal(stranger.more, first.more + 1);
  assert.ok(friend.at.has('pal'));
  assert.equal(friend.more, stranger.more + 1);
  assert.equal(F.moreMarkup(0, 1000), '');
  assert.match(F.moreMarkup('<x>', 1000), /^$/);
});

test('the furniture scales with the figures: each size draws it at its own scale, anchored where it stands', () => {
  const rows = [[1.14, 'scale(0.86)'], [1.32, null], [1.54, 'scale(1.17)']];
  const caps = [];
  try {
    for (const [k, scale] of rows) {
      F.setFigScale(k);
      const svg = F.renderScene({ w: 1200, h: 156 });
      if (scale) {
        // two lanterns, the pavilion, the tree and the door
        assert.equal(svg.split(scale).length - 1, 5, `k=${k}`);
        // the door stays at the right end: scaled around the floor's right edge at the terrace
        assert.ok(svg.includes(`translate(1200 136) ${scale} translate(-1200 -136)`), `k=${k}: door anchor`);
      } else {
        assert.ok(!/scale\(/.test(svg), 'the middle size draws it as designed');
      }
      caps.push(F.floorCapacity(1200));
    }
  } finally {
    F.setFigScale(1.32);
  }
  assert.ok(caps[0] > caps[1] && caps[1] > caps[2], `bigger things, fewer places: ${caps}`);
});

test('people and the door are buttons with names for the keyboard and screen readers', () => {
  const svg = F.renderFloor({ w: 900, h: 156, people: [{ id: 'a', name: '<b>阿美</b>' }, { id: 'b' }] });
  assert.match(svg, /data-pid="a" role="button" tabindex="0" aria-label="&lt;b&gt;阿美&lt;\/b&gt;"/);
  assert.match(svg, /data-pid="b" role="button" tabindex="0" aria-label="朋友"/);
  assert.match(svg, /data-door="1" role="button" tabindex="0" aria-label="进乐园"/);
});
