// Page entry: wires the modules together and boots the page.
import { S, storeToken, tokenForServer } from './app/state.js';
import { noteLog, hasBridge, listen, invoke } from './app/bridge.js';
import { initNet, connect, restartSocket } from './app/net.js';
import { toast } from './app/notify.js';
import { initView, renderAll, renderBadges, renderBall, renderFloorView } from './app/view.js';
import { bindLog, updateInput, renderLog } from './app/chatlog.js';
import {
  initSheets, applyBody, setMode, expand, collapse, openSheet, closeSheet, openCard, applyScale, armOffice, keepOfficeAwake,
} from './app/modes.js';
import { handle, probeToken, linkChanged } from './app/session.js';
import { showLinkState } from './app/linkstate.js';
import { dismiss } from './app/dialogs.js';
import { api, openPark, showAbout, changeServer } from './app/actions.js';
import { bindTransferEvents } from './app/transfer.js';
import { bindMenu, showMenu } from './app/menu.js';
import { bindFocusBack } from './app/focusback.js';
import { bindDrag, drawLock, toggleLock } from './app/drag.js';
import { selfTest } from './app/selftest.js';
import { initIdle, stir } from './app/idle.js';
import { initUnread, openFromBall } from './app/unread.js';
import { startRegion } from './app/region.js';
import { tellParkAddress } from './app/system.js';
import { RENDERERS } from './sheets/index.js';
import { IC } from './icons.js';

const $ = (id) => document.getElementById(id);

const BUTTON_ICONS = { btnLog: 'panel', btnGear: 'gear', btnOffice: 'office', btnFold: 'chev' };

function onEscape(e) {
  if (e.key !== 'Escape' || !S.sheet || e.defaultPrevented) return;
  const kind = S.sheet.kind;
  if (kind === 'ask' || kind === 'prompt') dismiss();
  else closeSheet();
}

// The lock says what a press would do, and whether it is pressed.
const LOCK_TIP = { on: '解锁：可以拖动长条', off: '锁定：固定长条位置' };
function showLock() {
  drawLock();
  const lock = $('btnLock');
  lock.setAttribute('aria-pressed', S.locked ? 'true' : 'false');
  lock.setAttribute('data-tip', S.locked ? LOCK_TIP.on : LOCK_TIP.off);
}

// A change of the log's height (a new size, the sheet docking the bar) redraws it: the number of
// lines it holds changed, and the newest line stays at the bottom.
function followLogHeight() {
  let h = -1;
  new ResizeObserver(() => {
    const now = $('log').clientHeight;
    if (now === h) return;
    h = now;
    if (now > 0) renderLog(true);
  }).observe($('log'));
}

// The desktop's "less motion" setting, when the native side can tell it: the page then calms
// down as it does for the media query.
function followMotion(on) {
  document.documentElement.classList.toggle('reduce-motion', on === true);
}

function bindPage() {
  for (const [id, key] of Object.entries(BUTTON_ICONS)) $(id).innerHTML = IC[key];
  showLock();
  $('btnFold').addEventListener('click', () => collapse());
  $('btnLock').addEventListener('click', () => { toggleLock(); showLock(); });
  $('btnGear').addEventListener('click', () => openSheet('settings', { tab: 'me' }));
  $('btnOffice').addEventListener('click', () => openSheet('office', {}));
  bindMenu();
  bindFocusBack();
  followLogHeight();
  // Qt WebEngine sends the pointer leaving the window as mouse events only (see app/idle.js)
  document.documentElement.addEventListener('mouseleave', () => armOffice());
  document.documentElement.addEventListener('mouseenter', () => keepOfficeAwake());
  bindLog({ openCard, login: () => openSheet('login', {}) });
  // the menu lives in the bar: a right-click on the house opens the bar first
  bindDrag({ onClick: () => openFromBall(), onMenu: () => expand().then(() => showMenu(46, 60)) });
  $('ball').addEventListener('keydown', (e) => {
    if ((e.key === 'Enter' || e.key === ' ') && e.target === $('ball')) { e.preventDefault(); openFromBall(); }
  });
  updateInput();
  document.addEventListener('keydown', onEscape);
}

function subscribeEvents() {
  if (!hasBridge()) return;
  listen('open-lan', () => openSheet('lan', {}));
  listen('reduce-motion', followMotion);
  bindTransferEvents();
  listen('about', () => showAbout());
  listen('rest', (on) => {
    S.rest = !!on;
    if (S.rest) toast('已藏起来，1 小时后自己回来');
  });
}

// Uncaught errors go to the log, at most JS_LOG_MAX lines a minute: an error repeated every
// frame must not fill the disk.
const JS_LOG_MAX = 20;
let jsLogWindow = 0;
let jsLogLines = 0;
function noteJs(msg) {
  const now = Date.now();
  if (now - jsLogWindow > 60000) { jsLogWindow = now; jsLogLines = 0; }
  jsLogLines += 1;
  if (jsLogLines <= JS_LOG_MAX) noteLog('[js] ' + String(msg).slice(0, 500));
  else if (jsLogLines === JS_LOG_MAX + 1) noteLog('[js] 错误太多，这一分钟里其余的不记了');
}

function installErrorHooks() {
  window.addEventListener('error', (e) => {
    const file = String(e.filename || '').split('/').pop();
    noteJs((e.message || '') + ' @' + file + ':' + (e.lineno || 0) + ':' + (e.colno || 0));
  });
  window.addEventListener('unhandledrejection', (e) => {
    const r = e.reason;
    let why;
    try { why = r && typeof r.message === 'string' ? r.message : String(r); } catch (err) { why = '?'; }
    noteJs('未处理的 Promise 拒绝 ' + why);
  });
}

async function askNative() {
  try {
    const v = await invoke('app_version', {});
    if (typeof v === 'string' && v) S.version = v;
  } catch (e) { /* keep the built-in version */ }
  try {
    S.autostart = (await invoke('autostart_get', {})) === true;
  } catch (e) { /* unknown: off */ }
  // no token for this server (none at all, or one another server issued): ask the web park
  if (!tokenForServer()) {
    const tk = await probeToken();
    if (tk && !tokenForServer()) {
      storeToken(tk);
      restartSocket();
    }
  }
}

function size(w, h) { return Math.round(w) + 'x' + Math.round(h); }

function boot() {
  initView({ person: openCard, door: openPark });
  initSheets(RENDERERS, api);
  initUnread({ openSheet, expand });
  // every frame from the server counts as something happening
  initNet({
    message: (o) => { stir(); handle(o); },
    anonymous: renderBadges,
    link: () => {
      linkChanged();
      showLinkState(changeServer);
      // the word about the link takes the top of the floor: toasts go over the log meanwhile
      $('bar').classList.toggle('link-down', !!document.querySelector('#linkState .linkState'));
    },
  });
  renderBall();
  applyBody();
  initIdle();
  bindPage();
  applyScale(S.prefs.scale);
  connect();
  selfTest();
  requestAnimationFrame(() => {
    const house = $('house').getBoundingClientRect();
    noteLog('启动 viewport=' + size(innerWidth, innerHeight) + ' outer=' + size(outerWidth, outerHeight)
      + ' dpr=' + devicePixelRatio + ' body=' + document.body.className + ' house=' + size(house.width, house.height));
  });
  askNative();
  tellParkAddress();
  if (location.hash === '#bar') setMode('bar');
  else if (location.hash === '#sheet') openSheet('settings', {});
  if (!hasBridge()) {
    window.__dev = { S, api, renderAll, setMode, renderFloorView, openSheet, closeSheet };
  }
  subscribeEvents();
  window.addEventListener('beforeunload', () => { S.closed = true; });
  installErrorHooks();
  renderAll();
  startRegion();
}

boot();
