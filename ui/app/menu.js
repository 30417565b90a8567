// The gear menu on the bar: right-click on the gear or the house (or the menu key on the gear),
// items, and a press outside or Escape to hide it. It carries the tray's entries too: many desktops
// have no tray at all. The keyboard moves through it with the arrows, Home and End.
import { S, sizeOf } from './state.js';
import { invoke } from './bridge.js';
import { toggleLog } from './chatlog.js';
import { openSheet } from './modes.js';
import { openPark, showBlacklist, changeServer, showAbout, quitApp } from './actions.js';

const $ = (id) => document.getElementById(id);
const ignore = () => {};
const MARGIN = 6;

// x, y are taken on the visible bar, right of the transparent strip that holds the button tips.
// The menu is laid out to fit the bar: one column when it is high enough, else its groups side by
// side; then it is moved so that all of it lies inside the bar.
export function showMenu(x, y) {
  const menu = $('menu'), bar = $('bar');
  const pad = parseFloat(getComputedStyle(document.documentElement).getPropertyValue('--tip-pad')) || 0;
  // while a sheet is open the bar is docked at the bottom at its own height
  const w = bar.clientWidth - pad;
  const h = bar.clientHeight || sizeOf(S.prefs.scale).h;
  menu.querySelector('[data-m="log"]').textContent = S.prefs.logHidden === true ? '显示聊天记录' : '收起聊天记录';
  menu.classList.remove('wide');
  menu.style.left = 'calc(var(--tip-pad) + 0px)';
  menu.style.top = '0px';
  menu.hidden = false;
  if (menu.offsetHeight > h - 2 * MARGIN) menu.classList.add('wide');
  const mw = menu.offsetWidth, mh = menu.offsetHeight;
  menu.style.left = `calc(${Math.max(MARGIN, Math.min(x, w - mw - MARGIN))}px + var(--tip-pad))`;
  menu.style.top = Math.max(MARGIN, Math.min(y, h - mh - MARGIN)) + 'px';
  const a = document.activeElement;
  if (!menu.contains(a)) opener = a && a !== document.body ? a : null;
  items()[0].focus({ preventScroll: true });
}

// the control the menu was opened from gets the focus back; the gear when it was none
let opener = null;
const items = () => [...$('menu').querySelectorAll('[role="menuitem"]')];

// refocus: false when the menu goes because the pointer went somewhere else
export function hideMenu(refocus = true) {
  const menu = $('menu');
  if (menu.hidden) return;
  const had = menu.contains(document.activeElement);
  menu.hidden = true;
  const back = opener && opener.isConnected && opener.getClientRects().length ? opener : $('btnGear');
  opener = null;
  if (refocus && had && back.getClientRects().length) back.focus({ preventScroll: true });
}

const STEP = { ArrowDown: 1, ArrowRight: 1, ArrowUp: -1, ArrowLeft: -1 };
function onMenuKey(e) {
  const list = items();
  const at = list.indexOf(document.activeElement);
  let to = -1;
  if (Object.hasOwn(STEP, e.key)) to = at < 0 ? 0 : (at + STEP[e.key] + list.length) % list.length;
  else if (e.key === 'Home') to = 0;
  else if (e.key === 'End') to = list.length - 1;
  else if (e.key === 'Escape') {
    e.preventDefault();
    e.stopPropagation(); // a sheet under the menu stays open
    hideMenu();
    return;
  } else if (e.key === 'Tab') {
    hideMenu();
    return;
  }
  if (to < 0) return;
  e.preventDefault();
  list[to].focus();
}

const ITEMS = {
  park: () => openPark(),
  log: () => toggleLog(),
  rest: () => invoke('hide_for_hour', {}).catch(ignore),
  openlog: () => invoke('open_log', {}).catch(ignore),
  blocked: () => showBlacklist(),
  server: () => changeServer(),
  lan: () => openSheet('lan', {}),
  about: () => showAbout(),
  quit: () => quitApp(),
};

// Icon-only buttons are named by their tip, also when the tip changes (the log button's does).
// A button with a pressed state keeps its own name: its tip says what the next press does.
function nameByTips() {
  const name = (b) => b.setAttribute('aria-label', b.getAttribute('data-tip') || '');
  const buttons = document.querySelectorAll('.rbtn[data-tip]:not([aria-pressed])');
  buttons.forEach(name);
  const watch = new MutationObserver((changes) => changes.forEach((c) => name(c.target)));
  buttons.forEach((b) => watch.observe(b, { attributes: true, attributeFilter: ['data-tip'] }));
}

export function bindMenu() {
  const menu = $('menu'), gear = $('btnGear');
  nameByTips();
  gear.addEventListener('contextmenu', (e) => {
    e.preventDefault();
    showMenu(46, 60);
  });
  for (const b of items()) b.tabIndex = -1; // one stop for Tab: the arrows move inside
  menu.addEventListener('keydown', onMenuKey);
  menu.addEventListener('click', (e) => {
    const item = e.target.closest('[data-m]');
    if (!item) return;
    hideMenu();
    const f = Object.hasOwn(ITEMS, item.getAttribute('data-m')) ? ITEMS[item.getAttribute('data-m')] : null;
    if (f) f();
  });
  document.addEventListener('pointerdown', (e) => {
    if (menu.hidden) return;
    if (menu.contains(e.target) || gear.contains(e.target)) return;
    hideMenu(false);
  }, true);
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape' && !menu.hidden) {
      e.preventDefault();
      hideMenu();
    }
  });
}
