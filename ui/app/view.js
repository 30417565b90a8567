// Render entry points: the house, the badges, the floor, and everything at once.
import { S, onlineCount, peopleAll, mailCount } from './state.js';
import { invoke, hasBridge } from './bridge.js';
import { renderLog, updateInput } from './chatlog.js';
import { renderHouse, onlineBadge, mailBadge } from '../house.js';
import { renderFloor } from '../floor.js';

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
  on.textContent = ot;
  on.hidden = !ot;
  const mt = mailBadge(mailCount());
  ml.textContent = mt;
  ml.hidden = !mt;
  document.body.classList.toggle('need-login', !S.me && S.mode === 'ball' && !S.sheet);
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
      onPerson(people.find((p) => p && p.id === id));
    });
  }
  const door = box.querySelector('[data-door]');
  if (door) {
    door.addEventListener('click', (e) => {
      e.stopPropagation();
      onDoor();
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

// The bar's width follows the number of people; the native side computes it.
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

export function renderAll() {
  watchFloorSize();
  renderBall();
  renderBadges();
  renderLog(true);
  renderFloorView(true);
  updateInput();
  syncBar();
}
