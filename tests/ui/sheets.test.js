// The sheet renderers are pure string functions: tested in Node on their markup and sizes.
import test from 'node:test';
import assert from 'node:assert/strict';
import { IC, gearPoints, gearPath } from '../../ui/icons.js';
import {
  RENDERERS, SIZE, statusOf, dotColor, askHeight, promptHeight, gameName, clock,
} from '../../ui/sheets/index.js';

const EVIL = `<img src=x onerror=alert(1)>"'&`;
const EVIL_ESC = '&lt;img src=x onerror=alert(1)&gt;&quot;&#39;&amp;';

function state(over = {}) {
  return {
    me: { id: 'u1', name: '小满', uid: '123456', coins: 7 },
    prefs: { scale: 1, officeMode: false, logHidden: false, dmAlert: true, dmSound: false, hideFullscreen: true, autoFiles: true, dnd: false, note: '' },
    sheet: { kind: 'settings' }, mails: [], friends: [], dms: {}, dmWith: null, blockedNames: {},
    search: { q: '', hit: null, done: false }, card: null, ask: null, loginErr: '', version: '2.7.6', autostart: false,
    ...over,
  };
}
const settings = (over, sheet) => RENDERERS.settings(state({ ...over, sheet: { kind: 'settings', ...sheet } }), {}).html;
const count = (html, re) => (html.match(re) || []).length;
const noRaw = (html, where) => assert.ok(!html.includes('<img'), `${where}: markup of a name got through`);

test('ask and prompt heights follow their texts and buttons', () => {
  const long = 'x'.repeat(30); // one char past a line
  const cases = [
    [askHeight, { message: '确定吗？', options: [{}, {}] }, 126],
    [askHeight, { options: [1, 2, 3, 4, 5].map(() => ({})), vertical: true }, 260],
    [askHeight, { message: '', options: [{}] }, 100],
    [askHeight, { message: long, options: [{}] }, 144],
    [askHeight, { message: 'a\n\nb', options: [{}] }, 162], // an empty piece still takes a line
    [promptHeight, { title: 't' }, 146],
    [promptHeight, { note: '第一行\n第二行' }, 180],
    [promptHeight, { note: '比如 1-3,5 就是第 1 到 3 页再加第 5 页。留空就拆前一半。' }, 180], // one piece, wraps once
  ];
  for (const [fn, a, want] of cases) assert.equal(fn(a), want, `${fn.name}(${JSON.stringify(a)})`);

  const ask = RENDERERS.ask(state({ ask: { title: 't', message: '确定吗？', options: [{ title: '取消' }, { title: '好', primary: true }] } }), {});
  assert.deepEqual([ask.w, ask.h], [380, 126]);
  const prompt = RENDERERS.prompt(state({ ask: { title: 't', note: 'a\nb' } }), {});
  assert.deepEqual([prompt.w, prompt.h], [340, 180]);
});

test('fixed-size renderers return the sizes the sheets are drawn for', () => {
  // written out here, not read from SIZE: a wrong number there must not pass
  const sizes = { settings: [460, 552], office: [566, 704], whisper: [320, 276], card: [396, 100], games: [364, 452], login: [300, 262], lan: [440, 322] };
  for (const [kind, size] of Object.entries(sizes)) {
    const r = RENDERERS[kind](state(), {});
    assert.deepEqual([r.w, r.h], size, kind);
    assert.deepEqual([SIZE[kind].w, SIZE[kind].h], size, kind);
    assert.equal(typeof r.bind, 'function');
  }
  assert.equal(RENDERERS.ask(state({ ask: { options: [] } }), {}).w, 380);
  assert.equal(RENDERERS.prompt(state({ ask: {} }), {}).w, 340);
});

test('dotColor hashes UTF-16 units modulo 2^32 into a stable hue', () => {
  assert.equal(dotColor(''), 'hsl(0, 45%, 42%)');
  assert.equal(dotColor('a'), 'hsl(97, 45%, 42%)');
  // a long id wraps many times: compare with exact big-integer arithmetic
  const id = 'person-😀-好友-0123456789abcdef'.repeat(3);
  let h = 0n;
  for (let i = 0; i < id.length; i++) h = (31n * h + BigInt(id.charCodeAt(i))) % 4294967296n;
  assert.equal(dotColor(id), `hsl(${h % 360n}, 45%, 42%)`);
  assert.equal(dotColor(id), dotColor(id));
});

test('statusOf: place, typing and note', () => {
  const cases = [
    [{ at: 'desk', act: 'type' }, '在桌面打字中'],
    [{ at: 'desk', act: 'away', note: '开会' }, '在桌面 · 开会'],
    [{ at: 'desk' }, '在桌面'],
    [{ at: 'park', act: 'type' }, '在乐园里'],
    [{ note: '午饭' }, '在乐园里 · 午饭'],
    [null, '在乐园里'],
  ];
  for (const [p, want] of cases) assert.equal(statusOf(p), want, JSON.stringify(p));
});

test('gameName and clock', () => {
  assert.equal(gameName('ddz'), '斗地主');
  assert.equal(gameName('nope'), '游戏');
  assert.equal(clock(new Date(2024, 0, 2, 7, 5).getTime()), '07:05');
  assert.match(clock(0), /^\d\d:\d\d$/);
  for (const v of ['x', 1e20, -8.64e15 - 1]) assert.match(clock(v), /^\d\d:\d\d$/, String(v)); // a server's huge time stamp reads as now
});

test('icons: seventeen complete svgs; the gear is a 32-point toothed outline with a hole', () => {
  const keys = ['lock', 'unlock', 'panel', 'gear', 'office', 'chev', 'wave', 'chat', 'clip', 'tea', 'game', 'block', 'person', 'mail', 'friends', 'house', 'slider'];
  assert.deepEqual(Object.keys(IC).sort(), [...keys].sort());
  for (const k of keys) {
    assert.match(IC[k], /^<svg [^>]*viewBox="0 0 16 16"[^>]*>.*<\/svg>$/s, k);
    assert.doesNotMatch(IC[k], /<svg[^>]*\s(width|height)=/, `${k} has no size of its own`);
  }

  const pts = gearPoints();
  assert.equal(pts.length, 32);
  for (const [x, y] of pts) assert.match(`${x} ${y}`, /^\d+\.\d\d \d+\.\d\d$/);
  assert.deepEqual(pts.slice(0, 4), [['12.73', '6.73'], ['14.65', '7.18'], ['14.65', '8.82'], ['12.73', '9.27']]);
  // the tooth at 90° points down in screen coordinates
  assert.deepEqual(pts[9], ['8.82', '14.65']);
  const d = gearPath();
  assert.ok(d.startsWith('M12.73 6.73 L14.65 7.18 L'));
  assert.ok(d.endsWith(' Z M8 6.3a1.7 1.7 0 1 0 0.01 0Z'));
  assert.ok(IC.gear.includes(`d="${d}"`) && IC.gear.includes('fill-rule="evenodd"'));
});

test('settings opens on the me tab without a tab, marking its rail button', () => {
  const html = settings({}, {});
  assert.match(html, /<h2>我<\/h2>/);
  assert.match(html, /<button data-tab="me" class="on" aria-current="page">/);
  assert.equal(count(html, / class="on"/g), 2, 'me tab and the "在线" choice');
  assert.match(html, /好友 ID 123456/);
  assert.match(html, /★ 7 枚鱼币/);
  const out = settings({ me: null }, { tab: 'bogus' });
  assert.match(out, /<h2>我<\/h2>/);
  assert.match(out, /还没登录/);
  assert.match(out, /登录后就有好友 ID/);
  assert.match(out, /★ 0 枚鱼币/);
  const noted = settings({ prefs: { dnd: true, note: EVIL } }, {});
  assert.ok(noted.includes(`value="${EVIL_ESC}"`), 'the saved note is the input value, escaped');
  assert.match(noted, /<button data-v="1" aria-pressed="true" class="on">勿扰/);
});

test('mail: last 40 newest first, filters, empty texts', () => {
  const mails = Array.from({ length: 50 }, (_, i) => ({ k: i % 2 ? 'dm' : 'note', fromName: 'n' + i, text: 'letter ' + i, at: 0 }));
  const html = settings({ mails }, { tab: 'mail' });
  const texts = [...html.matchAll(/<small>letter (\d+)<\/small>/g)].map((m) => Number(m[1]));
  assert.equal(texts.length, 40);
  assert.deepEqual([texts[0], texts[39]], [49, 10]);

  const dms = settings({ mails }, { tab: 'mail', mailFilter: 1 });
  assert.equal(count(dms, /class="mail"/g), 25);
  assert.ok(!/letter (\d*[02468])</.test(dms), 'only dm letters under "消息"');
  assert.match(dms, /<button data-v="1" aria-pressed="true" class="on">消息/);

  assert.match(settings({ mails }, { tab: 'mail', mailFilter: 2 }), /这一类还没有东西。/);
  assert.match(settings({ mails: [] }, { tab: 'mail' }), /信箱是空的。有人给你写信、发文件，就会出现在这儿。/);

  const kinds = settings({ mails: [{ k: 'file', text: 'f' }, { k: 'dm', text: 'd' }, { text: 't', fromName: '' }, { k: 'constructor' }, { k: '__proto__' }] }, { tab: 'mail' });
  assert.deepEqual([...kinds.matchAll(/class="ic" style="color:(#\w+)"/g)].map((m) => m[1]), ['#94742B', '#94742B', '#94742B', '#B23A2C', '#2E5A8E']);
  assert.ok(!kinds.includes('undefined'), 'a kind named like a built-in is an ordinary letter');
  assert.match(kinds, /<b>乐园<\/b>/);
});

test('friends: 30 rows of 35 under a title counting all, tiles and chat indexes', () => {
  const friends = Array.from({ length: 35 }, (_, i) => ({ id: 'f' + i, name: '友' + i, uid: '', online: false }));
  const html = settings({ friends }, { tab: 'friends' });
  assert.match(html, /我的好友（35）/);
  assert.equal(count(html, /data-chat="/g), 30);
  assert.match(html, /data-chat="29"/);
  assert.ok(!html.includes('data-chat="30"'));

  const one = settings({ friends: [{ id: 'x', name: '', online: false }, { id: 'y', name: '😀猫' }] }, { tab: 'friends' });
  assert.match(one, new RegExp(`style="background:${dotColor('x').replace(/[()]/g, '\\$&')}">友<`));
  assert.match(one, />😀</, 'the first character, not half a surrogate pair');
  assert.match(settings({}, { tab: 'friends' }), /还没有好友。用上面的查找加一个，或者在网页里加。/);
  assert.match(settings({ me: null }, { tab: 'friends' }), /登录后才有/);
});

test('friend search: hit with add or already-friend, not-found note, nothing before done', () => {
  const hit = { id: 'h', name: '阿青', uid: '654321', online: true, isFriend: false };
  const add = settings({ search: { q: '654321', hit, done: true } }, { tab: 'friends' });
  assert.match(add, /ID 654321 · 在线/);
  assert.match(add, /data-act="addfriend">加好友/);
  const known = settings({ search: { q: 'x', hit: { ...hit, online: false, isFriend: true }, done: true } }, { tab: 'friends' });
  assert.match(known, /· 不在线/);
  assert.match(known, />已是好友</);
  assert.ok(!known.includes('addfriend'));

  const miss = settings({ search: { q: '<b>', hit: null, done: true } }, { tab: 'friends' });
  assert.match(miss, /没有找到「&lt;b&gt;」。ID 是六位数字，名字要一字不差。/);
  assert.match(miss, /id="fq"[^>]*value="&lt;b&gt;"/);
  assert.ok(!settings({ search: { q: 'x', hit: null, done: false } }, { tab: 'friends' }).includes('没有找到'));
});

test('rooms list every game in order with its id', () => {
  const html = settings({}, { tab: 'rooms' });
  assert.deepEqual([...html.matchAll(/data-act="room" role="button" tabindex="0" data-g="(\w+)"/g)].map((m) => m[1]),
    ['gomoku', 'xq', 'animal', 'tiaoqi', 'uno', 'ddz', 'tank', 'draw', 'idiom', 'bus']);
  assert.match(html, /<b>追公交<\/b><small>2~6 人<\/small>/);
});

test('settings tab: toggles follow their values, block count, version', () => {
  const prefs = { scale: 2, officeMode: true, logHidden: true, dmAlert: false, dmSound: true, hideFullscreen: false, autoFiles: true };
  const html = settings({ prefs, autostart: true, blockedNames: { a: 'A', b: 'B' }, version: '3.0.1' }, { tab: 'settings' });
  const switches = [...html.matchAll(/class="toggle( on)?" role="switch" aria-checked="(\w+)" aria-label="([^"]*)" data-flip="(\w+)"/g)];
  const on = Object.fromEntries(switches.map((m) => [m[4], !!m[1]]));
  for (const m of switches) {
    assert.equal(m[2], String(!!m[1]), m[4] + ': checked as drawn');
    assert.ok(html.includes(`<b>${m[3]}</b>`), m[4] + ': named by its row');
  }
  assert.deepEqual(on, { log: false, dmAlert: false, dmSound: true, deskNotify: true, hideFullscreen: false, autoFiles: true, autostart: true });
  assert.match(html, /aria-label="大小" data-seg="scale"><button data-v="0" aria-pressed="false">小<\/button><button data-v="1" aria-pressed="false">中<\/button><button data-v="2" aria-pressed="true" class="on">大/);
  assert.match(html, /data-v="1" aria-pressed="true" class="on">办公/);
  assert.match(html, /<b>黑名单<\/b><small>2 人<\/small>/);
  assert.match(html, /当前 v3\.0\.1/);
  assert.match(settings({}, { tab: 'settings' }), /<b>黑名单<\/b><small>0 人<\/small>/);
  for (const act of ['decorate', 'blacklist', 'rest', 'guide', 'update']) assert.match(html, new RegExp(`data-act="${act}"`));
});

test('a name with markup is shown escaped everywhere', () => {
  const p = { id: 'e', name: EVIL, uid: '111111', at: 'desk', note: EVIL };
  const checks = {
    card: RENDERERS.card(state({ card: p }), {}).html,
    whisper: RENDERERS.whisper(state({ dmWith: { id: 'e', name: EVIL }, dms: { e: [{ text: EVIL, mine: false }] } }), {}).html,
    games: RENDERERS.games(state({ card: p }), {}).html,
    mail: settings({ mails: [{ k: 'dm', fromName: EVIL, text: EVIL, at: 1 }] }, { tab: 'mail' }),
    search: settings({ search: { q: EVIL, hit: { ...p, online: true }, done: true } }, { tab: 'friends' }),
    friends: settings({ friends: [{ id: 'e', name: EVIL }] }, { tab: 'friends' }),
    me: settings({ me: { ...p, coins: EVIL } }, {}),
    ask: RENDERERS.ask(state({ ask: { title: EVIL, message: EVIL, options: [{ title: EVIL }] } }), {}).html,
    prompt: RENDERERS.prompt(state({ ask: { title: EVIL, note: EVIL, placeholder: EVIL, value: EVIL } }), {}).html,
    login: RENDERERS.login(state({ loginErr: EVIL }), {}).html,
  };
  for (const [where, html] of Object.entries(checks)) {
    noRaw(html, where);
    assert.ok(html.includes(EVIL_ESC), `${where} shows the name literally`);
  }
  assert.ok(checks.card.includes(`<div class="pill">${EVIL_ESC} · 在桌面 · ${EVIL_ESC}</div>`));
  assert.ok(checks.whisper.includes(`<h2>悄悄话 · ${EVIL_ESC}</h2>`));
  assert.ok(checks.games.includes(`<h2>约 ${EVIL_ESC} 玩一局</h2>`));
});

test('whisper: last 80 as bubbles by side, empty texts, login hint', () => {
  const lines = Array.from({ length: 100 }, (_, i) => ({ text: 'm' + i, mine: i % 2 === 0 }));
  const html = RENDERERS.whisper(state({ dmWith: { id: 'p', name: '阿青' }, dms: { p: lines } }), {}).html;
  const shown = [...html.matchAll(/<div class="bub (me|them)">m(\d+)<\/div>/g)];
  assert.equal(shown.length, 80);
  assert.deepEqual([shown[0][2], shown[79][2]], ['20', '99']);
  assert.deepEqual([shown[0][1], shown[79][1]], ['me', 'them']);
  assert.match(html, /<span class="sub"><\/span>/);

  const none = RENDERERS.whisper(state({ me: null, dmWith: { id: 'p', name: '阿青' } }), {}).html;
  assert.match(none, /还没跟 阿青 说过话/);
  assert.match(none, /还没登录，先登录才能发/);
  assert.match(RENDERERS.whisper(state({ dmWith: { id: 'p', name: '' } }), {}).html, /还没说过话/);
  assert.match(RENDERERS.whisper(state(), {}).html, /<h2>悄悄话 · 朋友<\/h2>/);
  assert.match(html, /id="dmIn"[^>]*maxlength="200"/);
});

test('card, games, dialogs and login markup', () => {
  const card = RENDERERS.card(state({ card: { name: '' } }), {}).html;
  assert.match(card, /<div class="pill">朋友 · 在乐园里<\/div>/);
  assert.deepEqual([...card.matchAll(/data-k="(\w+)"/g)].map((m) => m[1]), ['greet', 'dm', 'file', 'tea', 'game', 'block']);
  assert.ok(!card.includes('paper') && !card.includes('data-x'));

  const games = RENDERERS.games(state(), {}).html;
  assert.match(games, /<h2>约人玩一局<\/h2>/);
  assert.equal(count(games, /class="game" data-g="/g), 10);
  assert.match(games, /更多游戏 ↗/);

  const ask = RENDERERS.ask(state({ ask: { title: 't', options: [{ title: '拉黑', primary: true }, { title: '举报' }], vertical: true } }), {}).html;
  assert.match(ask, /<div class="opts vert"><button class="btn primary" data-i="0">拉黑<\/button><button class="btn" data-i="1">举报/);
  assert.ok(!ask.includes('<p>') && !ask.includes('data-x'));

  const secure = RENDERERS.prompt(state({ ask: { title: '密码', secure: true, placeholder: '密码' } }), {}).html;
  assert.match(secure, /id="pv"[^>]*type="password"[^>]*placeholder="密码" value=""/);
  assert.match(RENDERERS.prompt(state({ ask: { value: '1-3' } }), {}).html, /type="text"[^>]*value="1-3"/);

  const login = RENDERERS.login(state({ loginErr: '密码不对' }), {}).html;
  assert.match(login, /<div class="err" id="lerr">密码不对<\/div>/);
  assert.match(login, /id="pass"[^>]*type="password"[^>]*autocomplete="current-password"/);
});
