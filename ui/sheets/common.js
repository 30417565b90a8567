// Markup pieces every sheet uses, and the few binding helpers.
import { esc } from '../esc.js';

export function head(title, sub, extra = '') {
  return `<div class="pHead"><h2>${esc(title)}</h2><span class="sub">${esc(sub)}</span>${extra}`
    + '<button class="xbtn" data-x aria-label="关闭">✕</button></div>';
}

const two = (n) => String(n).padStart(2, '0');

export function clock(ms) {
  const n = typeof ms === 'number' ? ms : Number(ms);
  let d = new Date(n && Number.isFinite(n) ? n : Date.now());
  if (Number.isNaN(d.getTime())) d = new Date(); // beyond the dates a clock can show
  return two(d.getHours()) + ':' + two(d.getMinutes());
}

// A row: title with an optional note, then whatever control sits on its right.
// `act` makes the whole row clickable, and a button for the keyboard (Tab, Enter, Space);
// `chev` adds the "›".
export function row({ title, note = '', right = '', act = '', attrs = '', chev = false }) {
  const cls = act ? 'row click' : 'row';
  const a = act ? ` data-act="${esc(act)}" role="button" tabindex="0"` : '';
  const small = note !== '' ? `<small>${esc(note)}</small>` : '';
  return `<div class="${cls}"${a}${attrs}><div class="rt"><b>${esc(title)}</b>${small}</div>${right}`
    + (chev ? '<span class="chev" aria-hidden="true">›</span>' : '') + '</div>';
}

// A switch, named by the setting it turns on and off.
export function toggle(name, on, label = '') {
  return `<button class="toggle${on ? ' on' : ''}" role="switch" aria-checked="${on ? 'true' : 'false'}"`
    + ` aria-label="${esc(label)}" data-flip="${esc(name)}"></button>`;
}

// options: [label, value] pairs; the one equal to `value` is marked (and pressed).
export function seg(name, options, value, label = '') {
  const bs = options.map(([text, v]) => `<button data-v="${v}" aria-pressed="${v === value}"${v === value ? ' class="on"' : ''}>${esc(text)}</button>`);
  return `<div class="seg" role="group"${label ? ` aria-label="${esc(label)}"` : ''} data-seg="${esc(name)}">${bs.join('')}</div>`;
}

export function miniBtn(label, act, extra = '') {
  return `<button class="btn mini${extra}" data-act="${esc(act)}">${esc(label)}</button>`;
}

// keyCode 229 is what some input methods send while a composition is open.
export function isEnter(e) {
  return e.key === 'Enter' && !e.isComposing && e.keyCode !== 229;
}

export function onEnter(el, fn) {
  if (el) el.addEventListener('keydown', (e) => { if (isEnter(e)) { e.preventDefault(); fn(e); } });
}

export function onClick(root, selector, fn) {
  for (const el of root.querySelectorAll(selector)) el.addEventListener('click', (e) => fn(el, e));
}
// Enter and Space on an element that stands in for a button (role="button") click it, as they
// would a real button; keys meant for a control inside it are left alone.
export function keyClicks(root, selector) {
  for (const el of root.querySelectorAll(selector)) {
    el.addEventListener('keydown', (e) => {
      if (e.target !== el || e.altKey || e.ctrlKey || e.metaKey) return;
      if (isEnter(e) || e.key === ' ') {
        e.preventDefault();
        el.click();
      }
    });
  }
}

export function bindClose(root, api) {
  onClick(root, '[data-x]', () => api.closeSheet());
}

// Focus a field of a freshly opened sheet after `ms`. While the window is still being resized the
// sheet is invisible and cannot take focus, so keep trying until it shows (for about two seconds);
// a sheet replaced in the meantime is left alone.
export function focusSoon(el, ms, then = () => {}) {
  let tries = 0;
  const attempt = () => {
    if (!el.isConnected) return;
    el.focus();
    if (document.activeElement === el) { then(); return; }
    if (++tries < 70) setTimeout(attempt, 30);
  };
  setTimeout(attempt, ms);
}
