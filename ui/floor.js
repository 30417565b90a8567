import { esc, safeColor } from './esc.js';

// The floor: a marble terrace with a pavilion, a tree, two lanterns and a door, and one block
// figure per person. Everything is drawn from numbers into one SVG string.

export const C = {
  wall: '#9E2B26', wallD: '#78201C', wallL: '#B8423A',
  gold: '#C9A44C', goldL: '#E8C86A', goldD: '#94742B',
  jade: '#2E6B5E', marble: '#EDE4D2', marbleD: '#D3C8B2', marbleS: '#B9B0A0',
  bright: '#F5D06A', wood: '#7A5436', woodL: '#9A6C43', woodD: '#472F1F',
  porcelain: '#F7F4EC', blue: '#2E5A8E', ink: '#3A2E26', brass: '#B08D4F', brassL: '#D9BA72',
  leather: '#6B4034', iron: '#3E4A42', enamel: '#3F6B58', cream: '#E7DCC4', glass: '#AEBAB6',
};

export const GRID_W = 26;
export const GRID_H = 44;
export let FIG_K = 1.32;
export let FIG_W = GRID_W * FIG_K;
export let FIG_H = GRID_H * FIG_K;

export function setFigScale(k) {
  if (!(typeof k === 'number' && k > 0)) return;
  if (Math.abs(k - FIG_K) < 0.001) return;
  FIG_K = k;
  FIG_W = GRID_W * k;
  FIG_H = GRID_H * k;
}

export { esc };

// Numbers in the markup: at most two decimals, no trailing zeros. Built from integers, because
// turning fractions into text is the hot spot of a crowded floor.
function n(v) {
  const r = Math.round(v * 100);
  const a = r < 0 ? -r : r;
  const int = (a - a % 100) / 100;
  const frac = a % 100;
  const sign = r < 0 ? '-' : '';
  if (frac === 0) return sign + int;
  if (frac % 10 === 0) return sign + int + '.' + frac / 10;
  return sign + int + (frac < 10 ? '.0' : '.') + frac;
}

function hexValue(hex) {
  const s = String(hex || '#888888').replace(/^#/, '');
  const m = /^[0-9a-fA-F]+/.exec(s);
  return m ? parseInt(m[0], 16) : NaN;
}

function channels(hex, k) {
  const v = hexValue(hex);
  if (Number.isNaN(v)) return null;
  const c = (x) => Math.min(255, Math.max(0, Math.round(x * k)));
  return [c(Math.floor(v / 65536) & 255), c((v >> 8) & 255), c(v & 255)];
}

const scaledMemo = new Map();
export function scaled(hex, k) {
  const key = hex + '|' + k;
  let v = scaledMemo.get(key);
  if (v === undefined) {
    const ch = channels(hex, k);
    v = ch ? `rgb(${ch.join(',')})` : '#888888';
    if (scaledMemo.size > 4096) scaledMemo.clear();
    scaledMemo.set(key, v);
  }
  return v;
}

// Derived colours that are shaded again (arms, hat brims) stay in hex: scaled() gives rgb() text,
// which the shading cannot read, so a second shade of it would fall back to plain grey.
function scaledHex(hex, k) {
  const ch = channels(hex, k);
  return ch ? '#' + ch.map((x) => x.toString(16).padStart(2, '0')).join('') : hex;
}

export function unit(seed) {
  const s = String(seed ?? '');
  let h = 2166136261;
  for (let i = 0; i < s.length; i++) {
    h ^= s.charCodeAt(i);
    h = Math.imul(h, 16777619) >>> 0;
  }
  return (h >>> 0) % 10000 / 10000;
}

const op = (a) => (a === 1 ? '' : ` opacity="${n(a)}"`);

function rect(x, y, w, h, fill, extra = '') {
  return `<rect x="${n(x)}" y="${n(y)}" width="${n(Math.max(0, w))}" height="${n(Math.max(0, h))}" fill="${esc(fill)}"${extra}/>`;
}

function cube(x, y, w, h, colour, rad, alpha = 1) {
  const r = Math.min(rad, w / 2, h / 2);
  const lip = Math.min(2, 0.45 * h);
  const d = Math.min(2.5, 0.4 * w);
  const o = op(alpha);
  return rect(x, y, w, h, colour, ` rx="${n(r)}"${o}`)
    + rect(x, y, w, lip, scaled(colour, 1.24), ` rx="${n(Math.min(r, lip / 2))}"${o}`)
    + rect(x + w - d, y + lip, d, Math.max(0, h - lip), scaled(colour, 0.64), o)
    + rect(x, y + h - 0.65 * lip, w, 0.65 * lip, scaled(colour, 0.76), o);
}

function fillBox(x, y, w, h, colour, rad, alpha = 1) {
  return rect(x, y, w, h, colour, ` rx="${n(Math.min(rad, w / 2, h / 2))}"${op(alpha)}`);
}

// A colour text from the server, or the default when it is anything but #rgb / #rrggbb
// (it is written into SVG attributes). Three digits are spelled out for the shading maths.
function colour(c, dflt) {
  const v = safeColor(c, dflt);
  return v.length === 4 ? '#' + v[1] + v[1] + v[2] + v[2] + v[3] + v[3] : v;
}

function part(v, dflt) {
  if (typeof v === 'string') return colour(v, dflt);
  if (v && typeof v === 'object') return colour(v.color, dflt);
  return dflt;
}

export function lookOf(person) {
  const o = (person && person.outfit && typeof person.outfit === 'object') ? person.outfit : {};
  const head = o.acc && o.acc.head;
  return {
    skin: part(o.skin, '#F0D2B4'),
    hairID: (o.hair && typeof o.hair === 'object' && o.hair.id) || 'short',
    hair: part(o.hair, '#2A2433'),
    top: part(o.top, '#B23A2C'),
    bottom: part(o.bottom, '#3F5B7E'),
    shoes: part(o.shoes, '#2A2A30'),
    hatID: head ? (head.id || null) : null,
    hat: head ? colour(head.color, '#22222A') : '#22222A',
    glasses: !!(o.face && o.face.glasses),
    cheek: !!(o.face && o.face.cheek),
  };
}

export function figure(L, fx, feet, alpha = 1, k = FIG_K) {
  const top = feet - GRID_H * k;
  const X = (dx) => fx + dx * k;
  const Y = (dy) => top + dy * k;
  const B = (dx, dy, w, h, col, r, a = alpha) => cube(X(dx), Y(dy), w * k, h * k, col, r * k, a);
  const F = (dx, dy, w, h, col, r, a = alpha) => fillBox(X(dx), Y(dy), w * k, h * k, col, r * k, a);
  const ell = (dx, dy, rx, ry, fill, a) => `<ellipse cx="${n(X(dx))}" cy="${n(Y(dy))}" rx="${n(rx * k)}" ry="${n(ry * k)}" fill="${fill}"${op(a)}/>`;
  // hex, not scaled(): the arm is a cube and is shaded again (see scaledHex)
  const arm = scaledHex(L.top, 0.86);
  let s = '';
  s += ell(13, 44 - 0.2, 12.5, 3.4, '#000', 0.16 * alpha);
  s += ell(13, 44 - 0.2, 9, 2.4, '#000', 0.22 * alpha);
  s += B(5, 40, 7.4, 4, L.shoes, 1.6) + B(13.6, 40, 7.4, 4, L.shoes, 1.6);
  s += B(6.4, 29, 5.6, 12, L.bottom, 1.4) + B(14, 29, 5.6, 12, L.bottom, 1.4);
  s += B(1.4, 17.5, 4, 11, arm, 1.6) + B(20.6, 17.5, 4, 11, arm, 1.6);
  s += B(1.4, 26.5, 4, 3.2, L.skin, 1.4) + B(20.6, 26.5, 4, 3.2, L.skin, 1.4);
  s += B(4.6, 15.6, 16.8, 14, L.top, 2.2);
  s += F(9, 15.6, 8, 2.2, scaled(L.top, 0.74), 1);
  s += B(5, 2, 16, 15, L.skin, 3.2);
  s += F(6, 16.2, 14, 1.6, '#000', 0, 0.1 * alpha);
  s += B(4, 0, 18, 5.4, L.hair, 3);
  s += B(4, 4, 18, 2.4, L.hair, 1);
  const id = L.hairID;
  if (id === 'long' || id === 'pony' || id === 'twin') s += B(3, 3, 3, 15, L.hair, 1.4) + B(20, 3, 3, 15, L.hair, 1.4);
  else if (id === 'bun') s += B(10.5, -3.4, 5, 4.4, L.hair, 2.2);
  else if (id === 'short') s += B(4, 3, 2.6, 6, L.hair, 1.2) + B(19.4, 3, 2.6, 6, L.hair, 1.2);
  else s += B(3.6, 3, 2.8, 9, L.hair, 1.3) + B(19.6, 3, 2.8, 9, L.hair, 1.3);
  if (L.glasses) {
    s += F(7.4, 8.2, 4.6, 3.6, '#282C36', 1) + F(14, 8.2, 4.6, 3.6, '#282C36', 1) + F(11.9, 9.4, 2.2, 1, '#282C36', 0);
  } else {
    s += F(8.6, 8.8, 2.4, 2.6, '#2A2428', 1.2) + F(15, 8.8, 2.4, 2.6, '#2A2428', 1.2);
  }
  if (L.cheek) s += ell(7.9, 12.7, 1.7, 1.1, '#E87A74', 0.42 * alpha) + ell(18.1, 12.7, 1.7, 1.1, '#E87A74', 0.42 * alpha);
  s += F(11.2, 13.2, 3.6, 1.3, '#783E3C', 0.6);
  if (L.hatID) {
    const hid = String(L.hatID);
    if (hid.includes('wusha') || hid.includes('guan')) {
      s += B(3, -2.4, 20, 4.6, L.hat, 1.4) + B(6, -5.6, 14, 4, scaledHex(L.hat, 1.12), 1.2)
        + B(0, -4.2, 4, 2.6, L.hat, 1) + B(22, -4.2, 4, 2.6, L.hat, 1);
    } else {
      s += B(4, -2, 18, 4.4, L.hat, 2) + B(2.4, 2, 21.2, 2, scaledHex(L.hat, 0.86), 1);
    }
  }
  return s;
}

// ---- scenery ----
function terrace(w, ft) {
  let s = rect(0, ft, w, 7, C.marble);
  for (let x = 0; x < w; x += 46) s += rect(x, ft, 1, 7, C.marbleS, ' opacity="0.45"');
  s += rect(0, ft, w, 1.2, '#fff', ' opacity="0.6"');
  s += rect(0, ft + 7, w, 3, C.marbleD);
  s += rect(0, ft + 7, w, 1, C.gold, ' opacity="0.85"');
  for (let x = 5; x < w - 6; x += 11) s += rect(x, ft + 8.4, 4, 0.9, C.gold, ' opacity="0.85"');
  s += rect(0, ft + 9, w, 1, C.marbleS);
  s += rect(0, ft + 10, w, 8, 'url(#fShade)');
  return s;
}

function lantern(cx) {
  const t = -12;
  let s = rect(cx - 0.6, t, 1.2, 14, C.goldD);
  s += rect(cx - 8, t + 13, 16, 4, C.gold, ' rx="1.5"');
  s += `<ellipse cx="${n(cx)}" cy="${n(t + 27.5)}" rx="9.5" ry="10.5" fill="${C.wall}"/>`;
  for (const dx of [-5, 0, 5]) {
    s += `<line x1="${n(cx + dx)}" y1="${n(t + 19)}" x2="${n(cx + 1.05 * dx)}" y2="${n(t + 36)}" stroke="${C.gold}" stroke-width="0.8" opacity="0.45"/>`;
  }
  s += `<circle cx="${n(cx)}" cy="${n(t + 28)}" r="4" fill="${C.bright}" opacity="0.35"/>`;
  s += rect(cx - 6, t + 37, 12, 3.4, C.gold, ' rx="1.4"');
  s += rect(cx - 1, t + 40, 2, 6, C.wall);
  return s;
}

function pavilion(x, y) {
  const W = 96;
  const eave = y - 61;
  const lip = eave - 9;
  const roofTop = lip - 30;
  let s = rect(x - 6, y - 7, W + 12, 7, C.marble, ' rx="1.5"');
  s += rect(x - 6, y - 7, W + 12, 1.2, '#fff', ' opacity="0.55"');
  for (const cx of [x + 4, x + 26, x + W - 30, x + W - 8]) {
    s += rect(cx, lip + 4, 4.6, 52, C.wall) + rect(cx, lip + 4, 1.2, 52, C.wallL) + rect(cx, lip + 4, 4.6, 2, C.gold, ' opacity="0.5"');
  }
  s += rect(x + 4, eave + 3, W - 8, 3, C.woodD);
  s += rect(x + 4, y - 22, W - 8, 2.4, C.woodD, ' opacity="0.85"');
  s += rect(x, lip, W, 9, C.jade, ' rx="1"');
  s += rect(x, lip + 7.2, W, 1.8, C.gold);
  for (let i = 0; i < 5; i++) s += rect(x + 7 + 19 * i, lip + 2.6, 5, 4, C.gold, ' opacity="0.5"');
  const pts = (a) => a.map(([px, py]) => `${n(px)},${n(py)}`).join(' ');
  s += `<polygon points="${pts([[x + 48, roofTop], [x + W + 10, lip], [x - 10, lip]])}" fill="${C.goldD}"/>`;
  s += `<polygon points="${pts([[x + 48, roofTop + 2], [x + W + 4, lip - 1.5], [x - 4, lip - 1.5]])}" fill="${C.gold}"/>`;
  for (let i = 1; i <= 6; i++) {
    const t = i / 7;
    for (const sx of [-1, 1]) {
      s += `<line x1="${n(x + 48)}" y1="${n(roofTop + 2)}" x2="${n(x + 48 + sx * 58 * t)}" y2="${n(lip - 1.5)}" stroke="${C.goldD}" stroke-width="0.8" opacity="0.5"/>`;
    }
  }
  s += `<line x1="${n(x - 10)}" y1="${n(lip)}" x2="${n(x + W + 10)}" y2="${n(lip)}" stroke="${C.goldL}" stroke-width="1.6"/>`;
  s += `<path d="M ${n(x - 10)} ${n(lip)} q -6 -1 -9 -6" stroke="${C.goldL}" stroke-width="1.6" fill="none"/>`;
  s += `<path d="M ${n(x + W + 10)} ${n(lip)} q 6 -1 9 -6" stroke="${C.goldL}" stroke-width="1.6" fill="none"/>`;
  s += `<circle cx="${n(x + 48)}" cy="${n(roofTop - 2)}" r="4.6" fill="${C.gold}"/>`;
  s += rect(x + 47.2, roofTop - 12, 1.6, 6, C.goldD);
  return s;
}

function tree(x, y) {
  let s = rect(x + 20, y - 34, 6, 34, C.wood, ' rx="2"');
  s += rect(x + 20, y - 34, 2, 34, C.woodL, ' opacity="0.7"');
  const e = (cx, cy, rx, ry, fill, a = 1) => `<ellipse cx="${n(cx)}" cy="${n(cy)}" rx="${rx}" ry="${ry}" fill="${fill}"${op(a)}/>`;
  s += e(x + 23, y - 46, 26, 20, '#3F6B45') + e(x + 8, y - 38, 16, 13, '#4E7A52')
    + e(x + 38, y - 38, 15, 12, '#355B3C') + e(x + 20, y - 54, 17, 12, '#5A8A5C', 0.85);
  return s;
}

const OUTLINE = 'paint-order="stroke" stroke="rgba(0,0,0,0.85)"';

function door(w, ft, unread) {
  const x = w - 56, y = ft;
  let s = `<ellipse cx="${n(x + 23)}" cy="${n(y - 29)}" rx="34.5" ry="35.96" fill="#000" opacity="0.22"/>`;
  s += rect(x - 5, y - 65, 56, 65, C.gold, ' rx="3"');
  s += rect(x - 5, y - 65, 56, 2, C.goldD);
  s += rect(x, y - 58, 46, 58, C.wall, ' rx="2"');
  for (let row = 0; row < 6; row++) {
    for (let col = 0; col < 4; col++) s += `<circle cx="${n(x + 9 + 9.4 * col)}" cy="${n(y - 48 + 8 * row)}" r="1.9" fill="${C.goldL}"/>`;
  }
  s += rect(x + 22.3, y - 56, 1.4, 54, C.wallD);
  for (const cx of [x + 8, x + 38]) {
    s += `<circle cx="${n(cx)}" cy="${n(y - 32)}" r="3" fill="${C.gold}"/>`;
    s += `<circle cx="${n(cx)}" cy="${n(y - 26.2)}" r="2.4" fill="none" stroke="${C.goldL}" stroke-width="1"/>`;
  }
  s += rect(x, y - 6, 46, 12, 'url(#dLight)');
  const fill = starFill(unread);
  s += `<text class="star" x="${n(x + 23)}" y="${n(y - 74)}" text-anchor="middle" font-size="11" font-weight="700" fill="${fill}" ${OUTLINE} stroke-width="2.5px">★ ${unread}</text>`;
  s += rect(x - 5, y - 65, 56, 65, 'transparent', ' data-door="1" role="button" tabindex="0" aria-label="进乐园" style="cursor:pointer"');
  return s;
}

// ---- placement ----
// Room the "+N" plate takes at the right end of the zone when not everybody can be drawn.
export const MORE_W = 40;

// The furniture grows and shrinks with the figures (the size setting scales both).
export const sceneK = () => FIG_K / 1.32;
function scaledAt(ax, ay, k, s) {
  if (Math.abs(k - 1) < 0.005) return s;
  return `<g transform="translate(${n(ax)} ${n(ay)}) scale(${n(k)}) translate(${n(-ax)} ${n(-ay)})">${s}</g>`;
}

function zoneOf(w, more = false) {
  const k = sceneK();
  const zl = Math.min(250 * k, 0.45 * w);
  const zr = w - 108 * k - (more ? MORE_W : 0);
  return { zl, zr, span: zr - zl };
}

const capacityOf = (span) => (span <= FIG_W ? 0 : Math.max(1, Math.floor(span / (0.6 * FIG_W)) + 1));

// How many people the floor can hold at width w (0 when not even one fits).
export function floorCapacity(w) { return capacityOf(zoneOf(w).span); }

// The mean gap for `count` people over `span`, and the spread of the gaps around it.
function spacing(count, span) {
  const minGap = 0.6 * FIG_W;
  const avg = Math.min(FIG_W + 46, Math.max(minGap, span / Math.max(1, count - 0.4)));
  return { minGap, spread: Math.max(0, 2 * (avg - minGap)) };
}

// The gaps between neighbours, before any squeeze: minGap plus a stable share of the spread.
function naturalGaps(list, span) {
  const { minGap, spread } = spacing(list.length, span);
  const gaps = [];
  for (let i = 1; i < list.length; i++) gaps.push(minGap + unit(list[i] && list[i].id) * spread);
  return gaps;
}

// Centres from gaps: squeezed into the span when longer, then centred in the zone.
function centresOf(gaps, zl, span) {
  let total = gaps.reduce((a, b) => a + b, 0);
  const f = total > span ? span / total : 1;
  total = Math.min(total, span);
  const xs = [zl + Math.max(0, (span - total) / 2)];
  for (const g of gaps) xs.push(xs[xs.length - 1] + g * f);
  return xs;
}

export function place(people, w) {
  const { zl, span } = zoneOf(w);
  const cap = floorCapacity(w);
  if (!cap) return [];
  const list = people.slice(0, cap);
  if (!list.length) return [];
  const xs = centresOf(naturalGaps(list, span), zl, span);
  return list.map((p, i) => ({ p, cx: xs[i] }));
}

// ---- name labels ----
export const LABEL_MAX_W = 84; // a longer name ends in "…" within this width
export const LABEL_GAP = 6; // between two labels; covers the 3 px outline of both
const LABEL_FONT = 10;

// A width no rendering of the text at 10 px exceeds: wide (CJK, full-width, emoji) characters
// are a full em, capitals and wide letters 0.8 em, the rest 0.62 em.
export function labelWidth(s) {
  let w = 0;
  for (const ch of String(s)) {
    const c = ch.codePointAt(0);
    if (c >= 0x1100) w += LABEL_FONT;
    else if (/[A-Z@%&MWmw#]/.test(ch)) w += 0.8 * LABEL_FONT;
    else w += 0.62 * LABEL_FONT;
  }
  return w;
}

// The name a person is shown by: their name, or "朋友" when they have none.
export const nameText = (p) => {
  const v = p && p.name;
  return (typeof v === 'string' && v) || (typeof v === 'number' ? String(v) : '') || '朋友';
};

// The label drawn for a name: whole when it fits LABEL_MAX_W, else cut (by code points) with "…".
export function fitLabel(name, measure = labelWidth) {
  const full = String(name);
  const w = measure(full);
  if (w <= LABEL_MAX_W) return { text: full, w };
  const chars = [...full.slice(0, 200)];
  let lo = 0, hi = chars.length;
  while (lo < hi) { // the longest prefix that fits with the ellipsis
    const mid = (lo + hi + 1) >> 1;
    if (measure(chars.slice(0, mid).join('') + '…') <= LABEL_MAX_W) lo = mid; else hi = mid - 1;
  }
  const text = chars.slice(0, lo).join('') + '…';
  return { text, w: measure(text) };
}

// Who is drawn when the terrace cannot hold everybody: oneself, friends, those already standing
// there, then the others, each group in standing order. The result keeps standing order.
function pickDrawn(people, n, meId, friends, held) {
  if (people.length <= n) return people;
  const rankOf = (p) => (meId != null && p.id === meId ? 0 : friends.has(p.id) ? 1 : held.has(p.id) ? 2 : 3);
  const groups = [[], [], [], []];
  for (let i = 0; i < people.length; i++) {
    const p = people[i];
    const r = rankOf(p);
    // the last group fills in standing order: once it alone could fill the floor, stop looking
    if (r === 3 && groups[3].length >= n) continue;
    groups[r].push(i);
  }
  const chosen = [].concat(...groups).slice(0, n).sort((a, b) => a - b);
  return chosen.map((i) => people[i]);
}

// Neighbours at least `gap` apart and everybody inside [zl, zr], moving each one as little as
// the others need: a pass from the left, then one from the right. xs is sorted.
function pushApart(xs, zl, zr, gap) {
  for (let i = 0; i < xs.length; i++) xs[i] = Math.max(xs[i], i ? xs[i - 1] + gap : zl);
  for (let i = xs.length - 1; i >= 0; i--) xs[i] = Math.min(xs[i], i < xs.length - 1 ? xs[i + 1] - gap : zr);
}

// Where a newcomer stands among people who keep their places: in the middle of the widest hole,
// or at an end at their natural distance from the last one there.
function spotFor(xs, zl, zr, natural) {
  if (!xs.length) return (zl + zr) / 2;
  let best = { x: xs[0] - Math.min(xs[0] - zl, natural), room: Math.min(xs[0] - zl, natural) };
  const last = xs[xs.length - 1];
  const right = Math.min(zr - last, natural);
  if (right > best.room) best = { x: last + right, room: right };
  for (let i = 1; i < xs.length; i++) {
    const room = (xs[i] - xs[i - 1]) / 2;
    if (room > best.room) best = { x: xs[i - 1] + room, room };
  }
  return best.x;
}

// The floor for a crowd. Who is drawn, where each stands and which names are shown.
// o: {w, people (standing order), meId, friends (ids), memo, rank(p, i) → number, measure(text) → px}
// memo is what the last arrangement returned: people drawn then keep their place, counted from
// the floor's right end (the end the window keeps when it grows or shrinks with the count), so a
// join or a leave moves nobody else unless the room runs out. Without it the group is laid out
// afresh: when every label fits, the gaps open so that none touches its neighbours.
// Names are shown by rank (lower first: oneself, friends, the last speakers, the rest), each
// only where it overlaps no name already shown.
// → {figs: [{p, cx, label, lw, show}] left to right, more: people held but not drawn, memo}
export function arrangeFloor(o) {
  const w = Math.max(0, Math.round(Number(o.w) || 0));
  const src = Array.isArray(o.people) ? o.people.filter((p) => p && p.id != null) : [];
  const memo = o.memo && o.memo.k === FIG_K && o.memo.pos instanceof Map ? o.memo : null;
  let zone = zoneOf(w);
  let cap = capacityOf(zone.span);
  if (!cap) return { figs: [], more: 0, memo: o.memo || null };
  if (src.length > cap) {
    zone = zoneOf(w, true);
    cap = capacityOf(zone.span);
  }
  const { zl, zr, span } = zone;
  const friends = new Set(o.friends || []);
  const list = pickDrawn(src, cap, o.meId ?? null, friends, memo ? memo.pos : new Map());
  const more = src.length - list.length;
  if (!list.length) return { figs: [], more, memo: { k: FIG_K, pos: new Map() } };
  const measure = o.measure || labelWidth;
  const labels = list.map((p) => fitLabel(nameText(p), measure));
  const { minGap, spread } = spacing(list.length, span);

  const kept = memo ? list.filter((p) => memo.pos.has(p.id)) : [];
  let cxOf;
  if (kept.length) {
    const at = kept.map((p) => ({ p, x: w - memo.pos.get(p.id) })).sort((a, b) => a.x - b.x);
    const settle = () => {
      const xs = at.map((e) => e.x);
      pushApart(xs, zl, zr, minGap);
      xs.forEach((x, i) => { at[i].x = x; });
    };
    settle();
    for (const p of list) {
      if (memo.pos.has(p.id)) continue;
      const x = spotFor(at.map((e) => e.x), zl, zr, minGap + unit(p.id) * spread);
      let i = at.findIndex((e) => e.x > x);
      if (i < 0) i = at.length;
      at.splice(i, 0, { p, x });
      settle();
    }
    cxOf = new Map(at.map((e) => [e.p, e.x]));
  } else {
    const need = [];
    for (let i = 1; i < list.length; i++) need.push(Math.max(minGap, (labels[i - 1].w + labels[i].w) / 2 + LABEL_GAP));
    const natural = naturalGaps(list, span);
    const needSum = need.reduce((a, b) => a + b, 0);
    let xs;
    if (needSum <= span) {
      const extra = natural.map((g, i) => Math.max(0, g - need[i]));
      const extraSum = extra.reduce((a, b) => a + b, 0);
      const f = extraSum > 0 ? Math.min(1, (span - needSum) / extraSum) : 0;
      xs = centresOf(need.map((g, i) => g + extra[i] * f), zl, span);
    } else {
      xs = centresOf(natural, zl, span);
    }
    cxOf = new Map(list.map((p, i) => [p, xs[i]]));
  }

  const figs = list.map((p, i) => ({ p, cx: cxOf.get(p), label: labels[i].text, lw: labels[i].w, show: false, i }));
  const rank = o.rank || ((p) => (o.meId != null && p && p.id === o.meId ? 0 : 3));
  const order = figs.slice().sort((a, b) => (rank(a.p, a.i) - rank(b.p, b.i)) || a.i - b.i);
  const shown = []; // [left, right] of the labels shown so far
  for (const e of order) {
    const l = e.cx - e.lw / 2 - LABEL_GAP / 2, r = e.cx + e.lw / 2 + LABEL_GAP / 2;
    if (shown.some(([a, b]) => l < b - 1e-6 && a < r - 1e-6)) continue;
    shown.push([l, r]);
    e.show = true;
  }
  figs.sort((a, b) => a.cx - b.cx || a.i - b.i);
  for (const e of figs) delete e.i;
  return { figs, more, memo: { k: FIG_K, pos: new Map(figs.map((e) => [e.p.id, w - e.cx])) } };
}

// The figures alone (see arrangeFloor).
export function layoutFloor(o) { return arrangeFloor(o).figs; }

export function floorWidth(people, screenW) {
  const cnt = typeof people === 'number' && !Number.isNaN(people) ? people : 0;
  const want = 560 + 40 * Math.min(cnt, 60);
  const maxW = Math.max(520, screenW - 100 - 322 - 64);
  return Math.min(Math.max(520, want), maxW);
}

const DEFS = '<defs>'
  + '<linearGradient id="fShade" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#000" stop-opacity="0.26"/><stop offset="1" stop-color="#000" stop-opacity="0"/></linearGradient>'
  + `<linearGradient id="dLight" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="${C.bright}" stop-opacity="0.34"/><stop offset="1" stop-color="${C.bright}" stop-opacity="0"/></linearGradient>`
  + '</defs>';

// The floor's size and letter count as numbers, whatever the caller gave.
function floorBox(o) {
  const w = Math.max(0, Math.round(Number(o.w) || 0));
  const hIn = o.h == null || Number.isNaN(Number(o.h)) ? 156 : Math.round(Number(o.h));
  const h = Math.max(1, hIn);
  const unread = typeof o.unread === 'number' && !Number.isNaN(o.unread) ? o.unread : 0;
  return { w, h, unread };
}

// Door star: "★ " and the letter count; bright when letters wait.
export function starFill(unread) { return unread > 0 ? C.bright : 'rgba(255,255,255,0.92)'; }

// The scenery alone, as the opening of the floor's svg (the caller closes it).
export function renderScene(o = {}) {
  const { w, h, unread } = floorBox(o);
  const ft = h - 20;
  return `<svg class="floor-svg" xmlns="http://www.w3.org/2000/svg" width="${w}" height="${h}" viewBox="0 0 ${w} ${h}">` + DEFS
    + terrace(w, ft) + scenery(w, ft, unread);
}

// Lanterns hang from the top; the pavilion, the tree and the door stand on the terrace (the door
// at the right end): each is scaled around that point.
function scenery(w, ft, unread) {
  const k = sceneK();
  return scaledAt(248 * k, 0, k, lantern(248 * k)) + scaledAt(w - 96 * k, 0, k, lantern(w - 96 * k))
    + scaledAt(14, ft, k, pavilion(14, ft)) + scaledAt(154 * k, ft, k, tree(154 * k, ft)) + scaledAt(w, ft, k, door(w, ft, unread));
}

// One person, drawn around x = 0 (the caller places the group with a translation): the ring for
// oneself, the figure, the hit area, the name label and the "z" of someone away.
export function personMarkup(p, label, mine, h = 156) {
  const ft = h - 20;
  const away = !!p && p.act === 'away';
  let s = '';
  if (mine) {
    s += `<ellipse cx="0" cy="${n(ft)}" rx="17" ry="5" fill="${C.bright}" opacity="0.38"/>`;
    s += `<ellipse cx="0" cy="${n(ft)}" rx="17" ry="5" fill="none" stroke="${C.gold}" stroke-width="1.2" opacity="0.9"/>`;
  }
  const fx = -FIG_W / 2;
  s += figure(lookOf(p), fx, ft, away ? 0.62 : 1);
  s += rect(fx + 0.09 * FIG_W, ft - FIG_H - 26, 0.82 * FIG_W, FIG_H + 30, 'transparent', ` data-pid="${esc(p && p.id)}" role="button" tabindex="0" aria-label="${esc(nameText(p))}" style="cursor:pointer"`);
  s += `<text class="nm" x="0" y="${n(ft - FIG_H - 15)}" text-anchor="middle" font-size="10" font-weight="${mine ? 700 : 600}" fill="${mine ? C.bright : '#fff'}" ${OUTLINE} stroke-width="3px">${esc(label)}</text>`;
  if (away) s += `<text x="13" y="${n(ft - FIG_H - 24)}" font-size="10.5" font-weight="800" fill="#96D6FF" ${OUTLINE} stroke-width="3px">z</text>`;
  return s;
}

export const figTransform = (cx) => `translate(${n(cx)} 0)`;

// "+N": the people online the terrace has no room for, on a plate between the crowd and the door.
export function moreMarkup(more, w, h = 156) {
  if (!(more > 0)) return '';
  const ft = h - 20;
  const t = '+' + more;
  const pw = 10 + 6.4 * t.length;
  const cx = w - 84 * sceneK(), cy = ft - 0.42 * FIG_H;
  return `<g class="more"><title>还有 ${more} 人在线，这里站不下</title>`
    + `<rect x="${n(cx - pw / 2)}" y="${n(cy - 8.5)}" width="${n(pw)}" height="17" rx="8.5" fill="rgba(40,22,16,0.78)" stroke="${C.gold}" stroke-width="1" stroke-opacity="0.8"/>`
    + `<text x="${n(cx)}" y="${n(cy + 3.6)}" text-anchor="middle" font-size="10.5" font-weight="700" fill="${C.goldL}">${esc(t)}</text></g>`;
}

// The whole floor as one svg. o: {w, h, people, meId, friends, unread, rank, measure} (see arrangeFloor).
export function renderFloor(o = {}) {
  const { w, h, unread } = floorBox(o);
  const people = Array.isArray(o.people) ? o.people : [];
  const meId = o.meId ?? null;
  const { figs, more } = arrangeFloor({ w, people, meId, friends: o.friends, rank: o.rank, measure: o.measure });
  let s = renderScene({ w, h, unread }) + '<g class="people">';
  for (const e of figs) {
    const mine = meId != null && e.p && e.p.id === meId;
    s += `<g class="fig" transform="${figTransform(e.cx)}"${e.show ? '' : ' data-hidden-name="1"'}>` + personMarkup(e.p, e.label, mine, h) + '</g>';
  }
  return s + '</g><g class="crowd">' + moreMarkup(more, w, h) + '</g><g class="name-hover"></g></svg>';
}

export function renderAvatar(outfit) {
  const L = lookOf({ outfit: outfit || {} });
  return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 26 56">${figure(L, 0, 50, 1, 1)}</svg>`;
}
