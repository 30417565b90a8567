// The confirm box and the one-line prompt; both answer exactly once through their pick action.
// The prompt's button says what it does (a.ok), "开始" when the caller gives nothing.
import { esc } from '../esc.js';
import { SIZE, askHeight, promptHeight } from './tables.js';
import { onEnter, onClick, focusSoon } from './common.js';

export function renderAsk(S, api) {
  const a = S.ask || {};
  const options = Array.isArray(a.options) ? a.options : [];
  const buttons = options.map((o, i) =>
    `<button class="btn${o && o.primary ? ' primary' : ''}" data-i="${i}">${esc(o && o.title)}</button>`);
  const html = '<div class="paper ask">'
    + `<h2>${esc(a.title)}</h2>`
    + (a.message ? `<p>${esc(a.message)}</p>` : '')
    + `<div class="opts${a.vertical ? ' vert' : ''}">${buttons.join('')}</div>`
    + '</div>';

  function bind(root) {
    onClick(root, '[data-i]', (el) => api.askPick(Number(el.dataset.i)));
    // the keyboard starts on the suggested answer
    const first = root.querySelector('.btn.primary[data-i]') || root.querySelector('[data-i]');
    if (first) focusSoon(first, 70);
  }

  // h is a first guess; the opener measures the drawn paper (fit)
  return { html, w: SIZE.ask.w, h: askHeight(a), fit: true, bind };
}

export function renderPrompt(S, api) {
  const a = S.ask || {};
  const preset = a.value != null ? String(a.value) : '';
  const html = '<div class="paper ask">'
    + `<h2>${esc(a.title)}</h2>`
    + (a.note ? `<p>${esc(a.note)}</p>` : '')
    + `<input id="pv" class="inp" style="display:block;width:100%;margin-top:10px" type="${a.secure ? 'password' : 'text'}"`
    + ` placeholder="${esc(a.placeholder || '')}" value="${esc(preset)}" aria-label="${esc(a.title)}">`
    + `<div class="opts"><button class="btn" data-cancel>取消</button><button class="btn primary" data-ok>${esc(a.ok || '开始')}</button></div>`
    + '</div>';

  function bind(root) {
    const input = root.querySelector('#pv');
    const ok = () => api.promptPick(input.value.trim());
    onClick(root, '[data-ok]', ok);
    onClick(root, '[data-cancel]', () => api.promptPick(null));
    onEnter(input, ok);
    focusSoon(input, 70, () => { if (!preset) input.select(); });
  }

  return { html, w: SIZE.prompt.w, h: promptHeight(a), fit: true, bind };
}
