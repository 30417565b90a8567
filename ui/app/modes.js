// Display modes and the order of every window-geometry change; opening and closing sheets.
import { S, sizeOf, onlineCount } from './state.js';
import { invoke, noteLog } from './bridge.js';
import { renderBadges, renderFloorView, resetFloorKey } from './view.js';
import { renderLog, updateInput } from './chatlog.js';
import { setFigScale } from '../floor.js';

const $ = (id) => document.getElementById(id);
const rootStyle = () => document.documentElement.style;
const ignore = () => {};

// Sheet renderers by kind, (S, api) → {html, w, h, bind(root)}, and the action table they get.
let renderers = {};
let actions = {};
export function initSheets(byKind, api) {
  renderers = byKind;
  actions = api;
  document.addEventListener('keydown', keepFocusInSheet);
}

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
      renderLog(true);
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
// Opening and closing run one after the other, each to its end: a close issued just before an
// open must not empty the new sheet or clear the person the new sheet was opened for.
let sheetTail = Promise.resolve();
function inOrder(step) {
  const run = sheetTail.then(step);
  sheetTail = run.catch(ignore);
  return run;
}

// Where the user was in a sheet that is drawn again: the scroll of its scrolling parts and the
// control that had the focus, found again by its id or its data attributes.
const SCROLLERS = '.scroll, .glist, .ask p';
function placeOf(el) {
  const scrolls = [...el.querySelectorAll(SCROLLERS)].map((n) => n.scrollTop);
  const a = document.activeElement;
  let focus = null;
  if (a && a !== el && el.contains(a)) {
    if (a.id) focus = '#' + CSS.escape(a.id);
    else {
      const attrs = [...a.attributes].filter((x) => x.name.startsWith('data-'));
      if (attrs.length) focus = attrs.map((x) => `[${x.name}="${CSS.escape(x.value)}"]`).join('');
    }
  }
  const caret = a && typeof a.selectionStart === 'number' ? [a.selectionStart, a.selectionEnd] : null;
  return { scrolls, focus, caret };
}
function restorePlace(el, place) {
  el.querySelectorAll(SCROLLERS).forEach((n, i) => { if (i < place.scrolls.length) n.scrollTop = place.scrolls[i]; });
  const f = place.focus && el.querySelector(place.focus);
  if (!f || document.activeElement === f) return;
  f.focus({ preventScroll: true });
  if (place.caret && typeof f.setSelectionRange === 'function') {
    try { f.setSelectionRange(...place.caret); } catch (e) { /* a field without a caret */ }
  }
}

// A dialog is as high as its drawn text: its paper is laid out once off screen at the sheet's
// width, with the page's own fonts and rules, and measured.
function fitHeight(r) {
  const box = document.createElement('div');
  box.className = 'sheet';
  box.setAttribute('aria-hidden', 'true');
  box.style.cssText = `position:fixed;left:-10000px;top:0;width:${r.w}px;height:auto;max-height:none;visibility:hidden;animation:none`;
  box.innerHTML = r.html;
  document.body.appendChild(box);
  const paper = box.querySelector('.paper');
  const h = paper ? paper.getBoundingClientRect().height : 0;
  box.remove();
  return h > 0 ? Math.ceil(h) + 12 : r.h; // the paper's 6 px margin above and below
}

// Whether the window still has the sheet's room above the bar. The native side can put the window
// back to the bar's size on its own (the tray's "回到右下角"): a redraw must then ask again.
function windowHoldsSheet(h) {
  const barh = parseFloat(rootStyle().getPropertyValue('--barh')) || 156;
  return innerHeight - barh >= Math.min(h, 100);
}

export function openSheet(kind, opts = {}) {
  return inOrder(async () => {
    const render = renderers[kind];
    if (!render) {
      noteLog('浮层 ' + kind + ' 不存在');
      return;
    }
    const before = S.sheet;
    const was = !!before;
    // the same sheet drawn again (a switch flipped, a list grew) keeps the user's place in it
    const same = was && before.kind === kind && (before.tab || null) === (opts.tab || null);
    S.sheet = { kind, ...opts };
    if (opts.person) S.card = opts.person;
    const r = render(S, actions);
    if (r.fit) r.h = fitHeight(r);
    const el = $('sheet');
    const place = same ? placeOf(el) : null;
    el.innerHTML = r.html;
    if (typeof r.bind === 'function') r.bind(el);
    const st = rootStyle();
    const sized = st.getPropertyValue('--sw') === r.w + 'px' && st.getPropertyValue('--sh') === r.h + 'px';
    st.setProperty('--sw', r.w + 'px');
    st.setProperty('--sh', r.h + 'px');
    if (place) restorePlace(el, place);
    if (was && sized && S.mode === 'bar' && !el.hidden && windowHoldsSheet(r.h)) {
      // nothing about the window changes: no geometry shift, which would hide the sheet a frame
      renderBadges();
      noteLog('浮层 ' + kind + ' ' + r.w + 'x' + r.h + '（切换）');
      return;
    }
    await geomShift(async () => {
      if (S.mode !== 'bar') {
        S.mode = 'bar';
        await invoke('set_mode', { mode: 'bar', people: onlineCount() }).catch(ignore);
      }
      await invoke('open_sheet', { w: r.w, h: r.h }).catch(ignore);
      applyBody();
      renderBadges();
    });
    if (place) restorePlace(el, place);
    noteLog('浮层 ' + kind + ' ' + r.w + 'x' + r.h + (was ? '（切换）' : ''));
  });
}

// Tab and Shift+Tab go round the open sheet's controls instead of leaving it for the bar.
export function keepFocusInSheet(e) {
  if (e.key !== 'Tab' || !S.sheet) return;
  const el = $('sheet');
  const all = [...el.querySelectorAll('button, input, select, textarea, a[href], [tabindex]')]
    .filter((n) => !n.disabled && n.tabIndex >= 0 && n.getClientRects().length);
  if (!all.length) { e.preventDefault(); return; }
  const first = all[0], last = all[all.length - 1];
  const a = document.activeElement;
  if (!el.contains(a)) { e.preventDefault(); (e.shiftKey ? last : first).focus(); }
  else if (e.shiftKey && a === first) { e.preventDefault(); last.focus(); }
  else if (!e.shiftKey && a === last) { e.preventDefault(); first.focus(); }
}

export function closeSheet() {
  return inOrder(async () => {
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
  });
}

// The kind of the open sheet, or null.
export const sheetKind = () => (S.sheet ? S.sheet.kind : null);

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
    resetFloorKey();
    renderFloorView(true);
    await invoke('set_scale', { scale: n }).catch(ignore);
  });
  requestAnimationFrame(() => { resetFloorKey(); renderFloorView(true); });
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
