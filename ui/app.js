// Page entry: binds the page and boots it. The logic lives in the modules imported here.
import { S, LS, server } from './state.js';
import { invoke, noteLog, hasBridge, listen, dragWindow } from './bridge.js';
import {
  applyBody, renderBall, renderAll, renderBadges, renderFloorView, updateInput, setMode, expand, collapse,
  openSheet, closeSheet, applyScale, armOffice, keepOfficeAwake, toast, api, hooks, geomShift, syncBar, ICONS,
} from './view.js';
import { connect, restartSocket, send } from './net.js';
import { handle } from './session.js';

const $ = (id) => document.getElementById(id);

const BUTTON_ICONS = { btnLog: 'panel', btnGear: 'gear', btnOffice: 'office', btnFold: 'chev' };

function drawButtons() {
  for (const [id, key] of Object.entries(BUTTON_ICONS)) $(id).innerHTML = ICONS[key] || '';
  const lock = $('btnLock');
  lock.classList.toggle('on', S.locked);
  lock.innerHTML = ICONS[S.locked ? 'lock' : 'unlock'] || '';
  const hidden = S.prefs.logHidden === true;
  $('btnLog').classList.toggle('off', hidden);
  $('btnLog').setAttribute('data-tip', hidden ? '显示聊天记录' : '收起聊天记录');
}

function toggleLock() {
  S.locked = !S.locked;
  LS.set('locked', S.locked);
  drawButtons();
  toast(S.locked ? '横条锁住了，不会再被拖走' : '可以拖了');
}

// ---- dragging: the house moves itself through move_to, the bar asks for a system move ----
const DRAG_THRESHOLD = 4;

function bindDrag() {
  const ball = $('ball');
  let press = null;
  ball.addEventListener('pointerdown', (e) => {
    if (e.button !== 0) return;
    const me = { sx: e.screenX, sy: e.screenY, win: null, moved: false, target: null, raf: false };
    press = me;
    try { ball.setPointerCapture(e.pointerId); } catch (err) { /* capture is a nicety */ }
    invoke('win_pos', {}).then((r) => {
      if (press !== me || !Array.isArray(r)) return;
      me.win = { x: r[0], y: r[1], s: Number(r[2]) || 1 };
    }, () => {});
  });
  ball.addEventListener('pointermove', (e) => {
    const p = press;
    if (!p || !p.win) return;
    const dx = (e.screenX - p.sx) * p.win.s;
    const dy = (e.screenY - p.sy) * p.win.s;
    if (!p.moved && Math.hypot(dx, dy) < DRAG_THRESHOLD) return;
    p.moved = true;
    ball.classList.add('dragging');
    p.target = { x: Math.round(p.win.x + dx), y: Math.round(p.win.y + dy) };
    if (!p.raf) {
      p.raf = true;
      requestAnimationFrame(() => {
        p.raf = false;
        if (p.target) invoke('move_to', p.target).catch(() => {});
      });
    }
  });
  const end = (e) => {
    const p = press;
    if (!p) return;
    try { ball.releasePointerCapture(e.pointerId); } catch (err) { /* not captured */ }
    press = null;
    p.target = null;
    ball.classList.remove('dragging');
    if (!p.moved && e.type === 'pointerup') expand();
  };
  ball.addEventListener('pointerup', end);
  ball.addEventListener('pointercancel', end);
  ball.addEventListener('contextmenu', (e) => {
    e.preventDefault();
    if (typeof api.showMenu === 'function') api.showMenu(6, 6);
  });

  $('floor').addEventListener('pointerdown', (e) => {
    if (e.button !== 0 || S.locked) return;
    if (e.target.closest('[data-pid],[data-door]')) return;
    dragWindow();
  });
  $('bar').addEventListener('pointerdown', (e) => {
    if (e.button !== 0 || S.locked) return;
    if (e.target.closest('button,input,textarea,select,#log,#floor,#menu')) return;
    dragWindow();
  });
}

function onEscape(e) {
  if (e.key !== 'Escape' || !S.sheet) return;
  const kind = S.sheet.kind;
  if (kind === 'ask' || kind === 'prompt') {
    const settle = S.ask && S.ask.settle;
    closeSheet().then(() => { if (typeof settle === 'function') settle(null); });
  } else {
    closeSheet();
  }
}

function bindPage() {
  drawButtons();
  $('loginBtn').addEventListener('click', () => openSheet('login', {}));
  $('btnFold').addEventListener('click', () => collapse());
  $('btnLock').addEventListener('click', () => toggleLock());
  $('btnLog').addEventListener('click', () => { if (typeof api.toggleLog === 'function') api.toggleLog(); });
  $('btnGear').addEventListener('click', () => openSheet('settings', { tab: 'me' }));
  $('btnOffice').addEventListener('click', () => openSheet('office', {}));
  document.documentElement.addEventListener('pointerleave', () => armOffice());
  document.documentElement.addEventListener('pointerenter', () => keepOfficeAwake());
  bindDrag();
  updateInput();
  document.addEventListener('keydown', onEscape);
}

function subscribeEvents() {
  if (!hasBridge()) return;
  listen('open-lan', () => openSheet('lan', {}));
  listen('about', () => { if (typeof api.about === 'function') api.about(); });
  listen('rest', (on) => {
    S.rest = !!on;
    if (S.rest) toast('已藏起来，1 小时后自己回来');
  });
  listen('lan-progress', (v) => {
    const got = Array.isArray(v) ? Number(v[0]) || 0 : 0;
    const total = Array.isArray(v) ? Number(v[1]) || 0 : 0;
    if (total > 0 && typeof api.lanProgress === 'function') api.lanProgress(got, total);
  });
}

function installErrorHooks() {
  window.addEventListener('error', (e) => {
    const file = String(e.filename || '').split('/').pop();
    noteLog('[js] ' + (e.message || '') + ' @' + file + ':' + (e.lineno || 0) + ':' + (e.colno || 0));
  });
  window.addEventListener('unhandledrejection', (e) => {
    const r = e.reason;
    noteLog('[js] 未处理的 Promise 拒绝 ' + (r && r.message ? r.message : String(r)));
  });
}

async function probeToken() {
  try {
    const t = await invoke('probe_token', { server: server() });
    return typeof t === 'string' && t ? t : null;
  } catch (e) {
    return null;
  }
}

async function askNative() {
  try {
    const v = await invoke('app_version', {});
    if (typeof v === 'string' && v) S.version = v;
  } catch (e) { /* keep the built-in version */ }
  try {
    S.autostart = (await invoke('autostart_get', {})) === true;
  } catch (e) { /* unknown: off */ }
  if (!S.token) {
    const tk = await probeToken();
    if (tk && !S.token) {
      S.token = tk;
      LS.set('token', tk);
      restartSocket();
    }
  }
}

function size(w, h) { return Math.round(w) + 'x' + Math.round(h); }

function boot() {
  renderBall();
  applyBody();
  bindPage();
  applyScale(S.prefs.scale);
  connect();
  if (typeof hooks.selfTest === 'function') hooks.selfTest();
  requestAnimationFrame(() => {
    const house = $('house').getBoundingClientRect();
    noteLog('启动 viewport=' + size(innerWidth, innerHeight) + ' outer=' + size(outerWidth, outerHeight)
      + ' dpr=' + devicePixelRatio + ' body=' + document.body.className + ' house=' + size(house.width, house.height));
  });
  askNative();
  if (location.hash === '#bar') setMode('bar');
  else if (location.hash === '#sheet') openSheet('settings', {});
  if (!hasBridge()) {
    window.__dev = { S, api, renderAll, setMode, renderFloorView, openSheet, closeSheet };
  }
  subscribeEvents();
  window.addEventListener('beforeunload', () => { S.closed = true; });
  installErrorHooks();
  renderAll();
}

boot();

export { S, handle, send, connect, restartSocket, setMode, expand, collapse, openSheet, closeSheet, geomShift, syncBar, renderBadges };
