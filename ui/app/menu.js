// The gear menu on the bar: right-click on the gear, items, and a press outside to hide it.
import { S } from './state.js';
import { invoke } from './bridge.js';
import { toggleLog } from './chatlog.js';
import { openPark, showBlacklist, changeServer } from './actions.js';

const $ = (id) => document.getElementById(id);
const ignore = () => {};

// x, y are taken on the visible bar, right of the transparent strip that holds the button tips.
export function showMenu(x, y) {
  const menu = $('menu'), bar = $('bar');
  const pad = parseFloat(getComputedStyle(document.documentElement).getPropertyValue('--tip-pad')) || 0;
  const w = bar.clientWidth - pad, h = bar.clientHeight;
  menu.style.left = `calc(${Math.max(6, Math.min(x, w - 170))}px + var(--tip-pad))`;
  menu.style.top = Math.max(6, Math.min(y, h - 220)) + 'px';
  menu.querySelector('[data-m="log"]').textContent = S.prefs.logHidden === true ? '显示聊天记录' : '收起聊天记录';
  menu.hidden = false;
}

export function hideMenu() { $('menu').hidden = true; }

const ITEMS = {
  park: () => openPark(),
  log: () => toggleLog(),
  rest: () => invoke('hide_for_hour', {}).catch(ignore),
  openlog: () => invoke('open_log', {}).catch(ignore),
  blocked: () => showBlacklist(),
  server: () => changeServer(),
};

export function bindMenu() {
  const menu = $('menu'), gear = $('btnGear');
  gear.addEventListener('contextmenu', (e) => {
    e.preventDefault();
    showMenu(46, 60);
  });
  menu.addEventListener('click', (e) => {
    const item = e.target.closest('[data-m]');
    if (!item) return;
    hideMenu();
    const f = ITEMS[item.getAttribute('data-m')];
    if (f) f();
  });
  document.addEventListener('pointerdown', (e) => {
    if (menu.hidden) return;
    if (menu.contains(e.target) || gear.contains(e.target)) return;
    hideMenu();
  }, true);
}
