// Display modes and the order of every window-geometry change, the render entry points, toast and sound.
import { S, LS, sizeOf, onlineCount, peopleAll, mailCount } from './state.js';
import { invoke, noteLog, hasBridge } from './bridge.js';
import { renderHouse, onlineBadge, mailBadge } from './house.js';
import { renderFloor, setFigScale } from './floor.js';

const $ = (id) => document.getElementById(id);
const rootStyle = () => document.documentElement.style;

// Sheet renderers by kind: (S, api) → {html, w, h, bind(root)}. Filled by the sheets module.
export const SHEETS = {};
export function registerSheet(kind, render) { SHEETS[kind] = render; }

// The action table every sheet renderer gets; filled by the actions module.
export const api = {};

// Line icons (lock, unlock, panel, gear, office, chev, …); the sheets module brings the drawings.
export const ICONS = {};

// Hooks the chat log fills in; until then the log draws nothing.
export const hooks = {
  renderLog(/* force */) {},
};

const ignore = () => {};

// ---- body classes ----
export function applyBody() {
  const cl = document.body.classList;
  for (const c of ['mode-ball', 'mode-bar', 'mode-sheet', 'need-login']) cl.remove(c);
  cl.add('mode-' + S.mode);
  if (S.sheet) cl.add('mode-sheet');
  if (!S.me && S.mode === 'ball' && !S.sheet) cl.add('need-login');
  $('bar').hidden = S.mode !== 'bar';
  $('ball').hidden = !(S.mode === 'ball' && !S.sheet);
  $('sheet').hidden = !S.sheet;
}

// ---- geometry queue ----
let geomTail = Promise.resolve();

function barVisible(bar) {
  return !!bar && !bar.hidden && getComputedStyle(bar).display !== 'none';
}

async function shiftNow(fn) {
  const bar = $('bar');
  const st = rootStyle();
  if (barVisible(bar)) {
    const r = bar.getBoundingClientRect();
    const w = Math.round(r.width), h = Math.round(r.height);
    if (w > 0) st.setProperty('--freeze-w', w + 'px');
    if (h > 0) st.setProperty('--freeze-h', h + 'px');
  } else {
    st.removeProperty('--freeze-w');
    st.removeProperty('--freeze-h');
  }
  document.body.classList.add('geom-shift');
  void document.body.offsetHeight; // the frozen layout must be in effect before the window moves
  try {
    return await fn();
  } finally {
    document.body.classList.remove('geom-shift');
  }
}

// One change of window geometry at a time; a failure never blocks the ones queued behind it.
export function geomShift(fn) {
  const run = geomTail.then(() => shiftNow(fn));
  geomTail = run.catch(ignore);
  return run;
}

// ---- modes ----
export async function setMode(next, people) {
  if (S.mode === next) return;
  const n = people ?? onlineCount();
  await geomShift(async () => {
    if (S.mode === next) return; // an earlier queued switch already got there
    if (next === 'bar') {
      await invoke('set_mode', { mode: 'bar', people: n }).catch(ignore);
      S.mode = 'bar';
      applyBody();
    } else {
      S.mode = 'ball';
      applyBody();
      await invoke('set_mode', { mode: 'ball', people: n }).catch(ignore);
    }
  });
  if (S.mode === 'bar') {
    requestAnimationFrame(() => {
      renderFloorView(true);
      hooks.renderLog(true);
      if (S.me) setTimeout(() => { if (S.mode === 'bar' && !S.sheet) $('input').focus(); }, 90);
    });
  }
  renderBadges();
  updateInput();
}

export function expand() { return setMode('bar'); }

export async function collapse() {
  if (S.sheet) await closeSheet();
  await setMode('ball');
}

// ---- sheets ----
export async function openSheet(kind, opts = {}) {
  const render = SHEETS[kind];
  if (!render) {
    noteLog('浮层 ' + kind + ' 不存在');
    return;
  }
  const was = !!S.sheet;
  S.sheet = { kind, ...opts };
  if (opts.person) S.card = opts.person;
  const r = render(S, api);
  const el = $('sheet');
  el.innerHTML = r.html;
  if (typeof r.bind === 'function') r.bind(el);
  rootStyle().setProperty('--sw', r.w + 'px');
  rootStyle().setProperty('--sh', r.h + 'px');
  await geomShift(async () => {
    if (S.mode !== 'bar') {
      S.mode = 'bar';
      await invoke('set_mode', { mode: 'bar', people: onlineCount() }).catch(ignore);
    }
    await invoke('open_sheet', { w: r.w, h: r.h }).catch(ignore);
    applyBody();
    renderBadges();
  });
  noteLog('浮层 ' + kind + ' ' + r.w + 'x' + r.h + (was ? '（切换）' : ''));
}

export async function closeSheet() {
  if (!S.sheet) return;
  const kind = S.sheet.kind;
  S.sheet = null;
  S.ask = null;
  await geomShift(async () => {
    const el = $('sheet');
    el.hidden = true;
    el.innerHTML = '';
    await invoke('close_sheet', {}).catch(ignore);
    applyBody();
    renderBadges();
  });
  noteLog('关掉浮层 ' + kind);
  if (kind === 'card') S.card = null;
}

export function openCard(p) {
  if (!p) return;
  S.card = p;
  openSheet('card', {});
}

// ---- size ----
export async function applyScale(n) {
  const sz = sizeOf(n);
  await geomShift(async () => {
    rootStyle().setProperty('--barh', sz.h + 'px');
    setFigScale(sz.k);
    floorKey = null;
    renderFloorView(true);
    await invoke('set_scale', { scale: n }).catch(ignore);
  });
  requestAnimationFrame(() => { floorKey = null; renderFloorView(true); });
}

// ---- bar width follows the people count ----
let syncTimer = null;
export function syncBar() {
  if (S.mode !== 'bar' || !hasBridge()) return;
  clearTimeout(syncTimer);
  syncTimer = setTimeout(() => {
    syncTimer = null;
    invoke('sync_bar', { people: onlineCount() }).catch(ignore);
    setTimeout(() => renderFloorView(true), 70);
  }, 120);
}

// ---- office mode: fold back to the ball a while after the pointer leaves ----
const OFFICE_FOLD_MS = 12000;
let officeTimer = null;
const officeReady = () => S.prefs.officeMode === true && S.mode === 'bar' && !S.sheet;
export function armOffice() {
  clearTimeout(officeTimer);
  officeTimer = null;
  if (!officeReady()) return;
  officeTimer = setTimeout(() => {
    officeTimer = null;
    if (officeReady()) collapse();
  }, OFFICE_FOLD_MS);
}
export function keepOfficeAwake() {
  clearTimeout(officeTimer);
  officeTimer = null;
}

// ---- render entry points ----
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
  on.textContent = ot;
  on.hidden = !ot;
  const mt = mailBadge(mailCount());
  ml.textContent = mt;
  ml.hidden = !mt;
  document.body.classList.toggle('need-login', !S.me && S.mode === 'ball' && !S.sheet);
}

export function updateInput() {
  const input = $('input'), btn = $('loginBtn');
  if (!S.me) {
    input.hidden = true;
    btn.hidden = false;
  } else {
    btn.hidden = true;
    input.hidden = false;
    input.placeholder = '点这里输入，回车发送';
  }
}

let floorKey = null;
export function resetFloorKey() { floorKey = null; }

export function renderFloorView(force) {
  const box = $('floor');
  const people = peopleAll();
  const w = box.clientWidth;
  const h = box.clientHeight || 156;
  const unread = mailCount();
  const key = JSON.stringify([w, h, unread, people.map((p) => {
    const o = (p && p.outfit) || {};
    const col = (v) => (v && typeof v === 'object' ? v.color : v);
    return [p.id, p.name, p.act, p.at, col(o.skin), col(o.hair), o.hair && o.hair.id, col(o.top), col(o.bottom), col(o.shoes), o.acc && o.acc.head && o.acc.head.id];
  })]);
  if (key === floorKey && !force) return;
  floorKey = key;
  box.innerHTML = renderFloor({ w, h, people, meId: S.me ? S.me.id : null, unread });
  for (const el of box.querySelectorAll('[data-pid]')) {
    el.addEventListener('click', (e) => {
      e.stopPropagation();
      const id = el.getAttribute('data-pid');
      openCard(people.find((p) => p && p.id === id));
    });
  }
  const door = box.querySelector('[data-door]');
  if (door) {
    door.addEventListener('click', (e) => {
      e.stopPropagation();
      if (typeof api.openPark === 'function') api.openPark();
    });
  }
}

let floorObserver = null;
export function watchFloorSize() {
  if (floorObserver || typeof ResizeObserver !== 'function') return;
  floorObserver = new ResizeObserver(() => {
    requestAnimationFrame(() => { floorKey = null; renderFloorView(true); });
  });
  floorObserver.observe($('floor'));
}

export function renderAll() {
  watchFloorSize();
  renderBall();
  renderBadges();
  hooks.renderLog(true);
  renderFloorView(true);
  updateInput();
  syncBar();
}

// ---- toast and sound ----
const TOAST_MS = 2600;
let toastTimer = null;
export function toast(msg) {
  const el = $('toast');
  el.textContent = msg;
  el.hidden = false;
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => { el.hidden = true; toastTimer = null; }, TOAST_MS);
}

let audio = null;
export function ping() {
  try {
    if (!audio) audio = new (window.AudioContext || window.webkitAudioContext)();
    const t = audio.currentTime;
    const osc = audio.createOscillator();
    const gain = audio.createGain();
    osc.type = 'sine';
    osc.frequency.setValueAtTime(880, t);
    osc.frequency.exponentialRampToValueAtTime(1320, t + 0.08);
    gain.gain.setValueAtTime(0.0001, t);
    gain.gain.exponentialRampToValueAtTime(0.16, t + 0.01);
    gain.gain.exponentialRampToValueAtTime(0.0001, t + 0.35);
    osc.connect(gain);
    gain.connect(audio.destination);
    osc.start(t);
    osc.stop(t + 0.4);
  } catch (e) { /* no audio: no sound */ }
}

export function savePref(k, v) {
  S.prefs[k] = v;
  LS.set(k, v);
}
