// Render entry points: the house, the badges, the floor, and everything at once.
import { S, people, onlineCount, mailCount } from './state.js';
import { invoke, hasBridge } from './bridge.js';
import { renderLog, updateInput } from './chatlog.js';
import { renderHouse, onlineBadge, mailBadge } from '../house.js';
import {
  renderScene, personMarkup, figTransform, arrangeFloor, moreMarkup, labelWidth, starFill, nameText, FIG_K, FIG_H,
} from '../floor.js';
import { renderUnread, markSeen } from './unread.js';
import { esc } from '../esc.js';

const $ = (id) => document.getElementById(id);
const ignore = () => {};

// What a click on the floor leads to; given at boot.
let onPerson = ignore;
let onDoor = ignore;
export function initView({ person, door }) {
  onPerson = person;
  onDoor = door;
}

let ballKey = null;
export function renderBall() {
  const key = S.me ? 'in' : 'out';
  if (key === ballKey) return;
  ballKey = key;
  $('house').innerHTML = renderHouse({ logged: !!S.me });
}

export function renderBadges() {
  const on = $('bOnline'), ml = $('bMail');
  const ot = onlineBadge(onlineCount());
  if (on.textContent !== ot) on.textContent = ot;
  on.hidden = !ot;
  const mt = mailBadge(mailCount());
  if (ml.textContent !== mt) ml.textContent = mt;
  ml.hidden = !mt;
  markSeen();
  renderUnread();
  document.body.classList.toggle('need-login', !S.me && S.mode === 'ball' && !S.sheet);
}

// ---- the floor ----
// The scenery is rebuilt only when the floor's size or the figure scale changes; each person is
// one group, rebuilt only when what it shows changes and otherwise just moved. Changes from the
// server ask for a paint; paints are coalesced to one per animation frame.
const SVGNS = 'http://www.w3.org/2000/svg';
const fl = {
  box: null, svg: null, people: null, crowd: null, hover: null, w: -1, h: -1, k: 0, unread: null, more: -1, figs: new Map(),
  memo: null, // where everybody stood at the last paint (see arrangeFloor)
};
export const floorStats = { paints: 0, built: 0 };

export function resetFloorKey() { fl.w = -1; }

// Label widths as the engine draws them (10 px, the page's face), measured once per text.
let measureCtx = null;
const widths = new Map();
function measure(t) {
  let v = widths.get(t);
  if (v !== undefined) return v;
  if (!measureCtx) {
    measureCtx = document.createElement('canvas').getContext('2d');
    measureCtx.font = '700 10px ' + getComputedStyle(fl.box || document.body).fontFamily;
  }
  v = measureCtx ? measureCtx.measureText(t).width : labelWidth(t);
  if (widths.size > 4000) widths.clear();
  widths.set(t, v);
  return v;
}

// Whose names come first when not all fit: oneself, friends, the last speakers, the others.
function ranker(meId) {
  const friends = new Set((S.friends || []).map((f) => f.id));
  const spoke = new Map();
  const w = S.world;
  for (let i = w.length - 1, n = 0; i >= 0 && n < 40; i--, n++) if (w[i] && !spoke.has(w[i].from)) spoke.set(w[i].from, spoke.size);
  return (p) => {
    if (p.id === meId) return 0;
    if (friends.has(p.id)) return 1;
    const r = spoke.get(p.id);
    return r === undefined ? 3 : 2 + r / 100;
  };
}

// Everybody the page holds, in standing order: oneself first, then the others online.
function heldPeople() {
  const out = [];
  const seen = new Set();
  if (S.me) { out.push(S.me); seen.add(S.me.id); }
  for (const p of people.values()) {
    if (!p || seen.has(p.id) || S.blocked.has(p.id)) continue;
    seen.add(p.id);
    out.push(p);
  }
  return out;
}

const sigs = new WeakMap();
function sigOf(p, label, mine) {
  let base = sigs.get(p);
  if (base === undefined) {
    base = JSON.stringify([p.act, p.outfit || null]);
    sigs.set(p, base);
  }
  return base + '|' + label + '|' + (mine ? 1 : 0) + '|' + fl.h + '|' + FIG_K;
}

function buildScene(w, h, unread) {
  const box = fl.box;
  const keep = fl.people;
  box.innerHTML = renderScene({ w, h, unread }) + '<g class="people"></g><g class="crowd"></g><g class="name-hover"></g></svg>';
  fl.svg = box.firstElementChild;
  const fresh = fl.svg.querySelector('.people');
  // the figures drawn so far stay; those whose look depends on the size are rebuilt below
  if (keep) fresh.replaceWith(keep);
  fl.people = keep || fresh;
  fl.crowd = fl.svg.querySelector('.crowd');
  fl.hover = fl.svg.querySelector('.name-hover');
  Object.assign(fl, { w, h, k: FIG_K, unread, more: -1 });
}

function paintFloor(force) {
  const box = $('floor');
  if (!box) return;
  floorStats.paints++;
  const w = box.clientWidth;
  const h = box.clientHeight || 156;
  const unread = mailCount();
  if (fl.box !== box) { fl.box = box; fl.people = null; fl.figs.clear(); }
  if (force || !fl.svg || !box.contains(fl.svg) || w !== fl.w || h !== fl.h || FIG_K !== fl.k) {
    buildScene(w, h, unread);
  } else if (unread !== fl.unread) {
    const star = fl.svg.querySelector('.star');
    if (star) { star.textContent = '★ ' + unread; star.setAttribute('fill', starFill(unread)); }
    fl.unread = unread;
  }
  const meId = S.me ? S.me.id : null;
  const { figs: laid, more, memo } = arrangeFloor({
    w, people: heldPeople(), meId, friends: (S.friends || []).map((f) => f.id), memo: fl.memo, rank: ranker(meId), measure,
  });
  if (w > 0) fl.memo = memo; // a hidden bar (0 wide) forgets nobody's place
  if (more !== fl.more) { fl.crowd.innerHTML = moreMarkup(more, w, h); fl.more = more; }
  const layer = fl.people;
  const keep = new Set();
  let prev = null;
  for (const e of laid) {
    const id = e.p.id;
    const mine = id === meId;
    const sig = sigOf(e.p, e.label, mine);
    let f = fl.figs.get(id);
    if (!f || f.sig !== sig) {
      const g = document.createElementNS(SVGNS, 'g');
      g.setAttribute('class', 'fig');
      g.innerHTML = personMarkup(e.p, e.label, mine, h);
      floorStats.built++;
      if (f) f.el.replaceWith(g);
      f = { el: g, sig, cx: null, show: null };
      fl.figs.set(id, f);
    }
    f.p = e.p;
    f.cut = e.label !== nameText(e.p);
    if (f.cx !== e.cx) { f.el.setAttribute('transform', figTransform(e.cx)); f.cx = e.cx; }
    if (f.show !== e.show) { f.el.toggleAttribute('data-hidden-name', !e.show); f.show = e.show; }
    const at = prev ? prev.nextSibling : layer.firstChild;
    if (at !== f.el) layer.insertBefore(f.el, at);
    prev = f.el;
    keep.add(id);
  }
  for (const [id, f] of fl.figs) {
    if (!keep.has(id)) { f.el.remove(); fl.figs.delete(id); }
  }
  drawHover();
}

// A hidden or shortened name shows in full while the pointer is over that person, on a plate
// above the row of names, so it covers no neighbour's name.
let hovered = null;
function hoverName(g) {
  if (g === hovered && g) return;
  hovered = g;
  drawHover();
}

function drawHover() {
  const layer = fl.hover;
  if (!layer) return;
  let f = null;
  if (hovered && hovered.isConnected) for (const x of fl.figs.values()) if (x.el === hovered) { f = x; break; }
  if (!f || (f.show && !f.cut)) { if (layer.firstChild) layer.textContent = ''; return; }
  const name = nameText(f.p);
  const tw = measure(name) + 10;
  const x = Math.max(2, Math.min(fl.w - tw - 2, f.cx - tw / 2));
  const y = fl.h - 20 - FIG_H - 15 - 10 - 3 - 15; // label baseline, its ascent, a gap, the plate
  layer.innerHTML = `<rect x="${x.toFixed(1)}" y="${y.toFixed(1)}" width="${tw.toFixed(1)}" height="15" rx="4" fill="rgba(40,22,16,0.86)"/>`
    + `<text x="${(x + tw / 2).toFixed(1)}" y="${(y + 11).toFixed(1)}" text-anchor="middle" font-size="10" font-weight="600" fill="#fff">${esc(name)}</text>`;
}

let floorBound = false;
function bindFloor() {
  if (floorBound) return;
  const box = $('floor');
  if (!box) return;
  floorBound = true;
  const act = (e) => {
    const hit = e.target.closest && e.target.closest('[data-pid],[data-door]');
    if (!hit) return;
    e.stopPropagation();
    if (e.type === 'keydown') e.preventDefault();
    if (hit.hasAttribute('data-door')) { onDoor(); return; }
    const f = fl.figs.get(hit.getAttribute('data-pid'));
    if (f) onPerson(f.p);
  };
  box.addEventListener('click', act);
  // people and the door are reached by Tab too
  box.addEventListener('keydown', (e) => { if (e.key === 'Enter' || e.key === ' ') act(e); });
  box.addEventListener('focusin', (e) => hoverName(e.target.closest && e.target.closest('.fig')));
  box.addEventListener('pointerover', (e) => hoverName(e.target.closest && e.target.closest('.fig')));
  // the engine reports the pointer leaving the window as mouseleave only
  box.addEventListener('mouseleave', () => hoverName(null));
}

// Draws the floor now; forced, the scenery is drawn again too.
export function renderFloorView(force) {
  bindFloor();
  paintFloor(!!force);
}

// What changed people, letters or the count asks for: badges, floor and, when the count
// changed, the bar's width, all once in the next frame.
let frameAsked = false;
let askedCount = null;
export function requestFloor() {
  if (frameAsked) return;
  frameAsked = true;
  requestAnimationFrame(() => {
    frameAsked = false;
    renderBadges();
    renderFloorView(false);
    if (!syncTimer && onlineCount() !== askedCount) syncBar(); // a pending one reads the count when it fires
  });
}

let floorObserver = null;
export function watchFloorSize() {
  if (floorObserver || typeof ResizeObserver !== 'function') return;
  floorObserver = new ResizeObserver(() => {
    requestAnimationFrame(() => { resetFloorKey(); renderFloorView(true); });
  });
  floorObserver.observe($('floor'));
}

// The bar's width follows the number of people; the native side computes it.
let syncTimer = null;
export function syncBar() {
  if (S.mode !== 'bar' || !hasBridge()) return;
  clearTimeout(syncTimer);
  syncTimer = setTimeout(() => {
    syncTimer = null;
    askedCount = onlineCount();
    invoke('sync_bar', { people: askedCount }).catch(ignore);
    setTimeout(() => renderFloorView(true), 70);
  }, 120);
}

export function renderAll() {
  watchFloorSize();
  renderBall();
  renderBadges();
  renderLog(true);
  renderFloorView(true);
  updateInput();
  syncBar();
}
