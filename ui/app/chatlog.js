// The fading transcript of the shared room, the one-line input under it and the switch that hides it.
import { S, LS, people } from './state.js';
import { isolated } from './records.js';
import { send } from './net.js';
import { esc } from '../esc.js';
import { mentionsMe } from './unread.js';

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

// The transcript's lines as markup: (lines, own id, is it one's name said, is it opened) → text.
export function logMarkup(shown, meId, isMention = () => false, isOpen = () => false) {
  return shown.map((m, i) => {
    const name = m.name || '朋友';
    const cls = 'line' + (m.from === meId ? ' mine' : '') + (isMention(m) ? ' ment' : '') + (isOpen(m) ? ' open' : '');
    return `<div class="${cls}" data-i="${i}" style="opacity:${lineOpacity(i, shown.length)}">`
      + `<bdi class="who" role="button" tabindex="0" data-dm="${esc(m.from)}" data-name="${esc(name)}">${esc(name)}</bdi>`
      + `<bdi class="txt">${esc(m.text)}</bdi></div>`;
  }).join('');
}

// Lines opened to be read whole (a click on a cut line); they stay open until they scroll out.
const opened = new WeakSet();
let lastShown = [];

// After drawing: a line cut short says so (a pointer and a tip with the whole text); an opened
// line takes the room of the oldest lines above it rather than squeezing them.
function fitLines(box) {
  const lines = [...box.querySelectorAll('.line')];
  if (lines.some((l) => l.classList.contains('open'))) {
    while (lines.length > 1 && lines[0].offsetTop < 0 && !lines[0].classList.contains('open')) lines.shift().remove();
  }
  for (const l of lines) {
    const m = lastShown[Number(l.dataset.i)];
    const cut = !l.classList.contains('open') && l.scrollWidth > l.clientWidth + 1;
    l.classList.toggle('cut', cut);
    if (cut && m) l.title = isolated(m.name || '朋友') + '：' + isolated(m.text);
    else l.removeAttribute('title');
  }
}

export function renderLog(force) {
  const box = $('log');
  box.hidden = S.prefs.logHidden === true;
  const world = S.world;
  const key = JSON.stringify([world.length, world[world.length - 1] || null, !!S.me]);
  if (key === logKey && !force) return;
  logKey = key;
  if (!world.length) {
    lastShown = [];
    box.innerHTML = '<div class="empty">还没有人说话。<br>' + (S.me ? '下面说一句？' : '登录之后就能一起聊。') + '</div>';
    return;
  }
  const shown = world.slice(-logRows(box.clientHeight));
  lastShown = shown;
  box.innerHTML = logMarkup(shown, S.me ? S.me.id : null, mentionsMe, (m) => opened.has(m));
  if (box.clientHeight) fitLines(box);
  if (S.atBottom) box.scrollTop = box.scrollHeight;
}

// A click on a cut line opens it; on an opened one closes it (a selection being made is no click).
function toggleLine(line) {
  const m = lastShown[Number(line.dataset.i)];
  if (!m || !(line.classList.contains('cut') || line.classList.contains('open'))) return;
  const sel = window.getSelection && window.getSelection();
  if (sel && !sel.isCollapsed && line.contains(sel.anchorNode)) return;
  if (opened.has(m)) opened.delete(m); else opened.add(m);
  renderLog(true);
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
  const live = people.get(id);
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
  log.addEventListener('keydown', (e) => {
    const who = (e.key === 'Enter' || e.key === ' ') && e.target.closest('.who');
    if (who) { e.preventDefault(); openCardFor(cardFromLine(who)); }
  });
  log.addEventListener('click', (e) => {
    const who = e.target.closest('.who');
    if (who) { openCardFor(cardFromLine(who)); return; }
    const line = e.target.closest('.line');
    if (line) toggleLine(line);
  });
  $('loginBtn').addEventListener('click', () => openLogin());
  $('btnLog').addEventListener('click', () => toggleLog());
  syncLogButton();
}
