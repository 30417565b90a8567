// The fading transcript of the shared room, the one-line input under it and the switch that hides it.
import { S, LS } from './state.js';
import { send } from './net.js';
import { esc } from '../esc.js';

const $ = (id) => document.getElementById(id);
const LINE_PX = 15;
const PAD_PX = 8;
const UNSIZED_BOX = 96; // a 156 px bar less 10 px above and 50 px below the box

let logKey = null;
let openCardFor = () => {};
let openLogin = () => {};

// rows that fit a box of height h: at least one
export function logRows(h) {
  return Math.max(1, Math.floor(((h || UNSIZED_BOX) - PAD_PX) / LINE_PX));
}

// the i-th of n shown lines (oldest first): the newest fully opaque, old ones towards 0.30
export function lineOpacity(i, n) {
  return (0.30 + 0.70 * (i + 1) / n).toFixed(3);
}

export function renderLog(force) {
  const box = $('log');
  box.hidden = S.prefs.logHidden === true;
  const world = S.world;
  const key = JSON.stringify([world.length, world[world.length - 1] || null, !!S.me]);
  if (key === logKey && !force) return;
  logKey = key;
  if (!world.length) {
    box.innerHTML = '<div class="empty">还没有人说话。<br>' + (S.me ? '下面说一句？' : '登录之后就能一起聊。') + '</div>';
    return;
  }
  const shown = world.slice(-logRows(box.clientHeight));
  const meId = S.me ? S.me.id : null;
  box.innerHTML = shown.map((m, i) => {
    const name = m.name || '朋友';
    return `<div class="line${m.from === meId ? ' mine' : ''}" style="opacity:${lineOpacity(i, shown.length)}">`
      + `<span class="who" data-dm="${esc(m.from)}" data-name="${esc(name)}">${esc(name)}</span>`
      + `<span class="txt">${esc(m.text)}</span></div>`;
  }).join('');
  if (S.atBottom) box.scrollTop = box.scrollHeight;
}

export function resetLogKey() { logKey = null; }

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

export function submit() {
  const input = $('input');
  const text = input.value.trim();
  if (!text) return;
  if (!S.me) { openLogin(); return; }
  if (send({ t: 'chat', text })) input.value = '';
  S.atBottom = true;
}

// The round button and the gear menu item follow the preference.
export function syncLogButton() {
  const hidden = S.prefs.logHidden === true;
  const b = $('btnLog');
  b.classList.toggle('off', hidden);
  b.setAttribute('data-tip', hidden ? '显示聊天记录' : '收起聊天记录');
}

export function setLogHidden(hidden) {
  S.prefs.logHidden = hidden;
  LS.set('logHidden', hidden);
  logKey = null;
  renderLog(true);
  syncLogButton();
}

export function toggleLog() { setLogHidden(!(S.prefs.logHidden === true)); }

// A name in the transcript opens that person's card: the live record when they are online,
// else one made from the line itself.
function cardFromLine(el) {
  const id = el.getAttribute('data-dm') || '';
  const live = S.online.find((p) => p && p.id === id);
  if (live && !(S.me && S.me.id === id)) return live;
  return { id, name: el.getAttribute('data-name') || '朋友', at: '', act: '', note: '', outfit: {} };
}

export function bindLog({ openCard, login }) {
  openCardFor = openCard;
  openLogin = login;
  const input = $('input'), log = $('log');
  input.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      if (e.isComposing || e.keyCode === 229) return;
      e.preventDefault();
      submit();
    } else if (e.key === 'Escape') {
      input.blur();
    }
  });
  input.addEventListener('focus', () => { S.atBottom = true; });
  log.addEventListener('scroll', () => { S.atBottom = log.scrollHeight - log.scrollTop - log.clientHeight < 24; });
  log.addEventListener('click', (e) => {
    const who = e.target.closest('.who');
    if (who) openCardFor(cardFromLine(who));
  });
  $('loginBtn').addEventListener('click', () => openLogin());
  $('btnLog').addEventListener('click', () => toggleLog());
  syncLogButton();
}
