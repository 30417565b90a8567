// The bar says so when the server cannot be reached: which address, that it keeps trying, and
// where to change it. Nothing shows during an ordinary first connect.
import { S } from './state.js';
import { esc } from '../esc.js';

export function renderLinkState(st) {
  const link = st.link || {};
  if (link.up || (!link.bad && !link.tries)) return '';
  const host = esc(st.serverHost || '');
  const head = link.bad ? '服务器地址不对' : '连不上服务器';
  const line = link.bad
    ? host + ' 不是能连的地址'
    : host + ' 没有回应 · 第 ' + link.tries + ' 次重试，过几秒自动再连';
  return `<div class="linkState" role="status"><b>${head}</b><span>${line}</span>`
    + '<button class="btn mini" data-act="server">改服务器地址</button></div>';
}

let holder = null;
let shown = '';
// Draws the state into the bar (a holder made once) and binds its button to `change`.
export function showLinkState(change) {
  if (!holder) {
    holder = document.createElement('div');
    holder.id = 'linkState';
    const bar = document.getElementById('bar');
    if (!bar) return;
    bar.appendChild(holder);
  }
  const html = renderLinkState(S);
  if (html === shown) return;
  shown = html;
  holder.innerHTML = html;
  const btn = holder.querySelector('[data-act="server"]');
  if (btn) btn.addEventListener('click', (e) => { e.stopPropagation(); change(); });
}
