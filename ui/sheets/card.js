// The person card: who it is and what one can do with them. No paper, no close button.
import { esc } from '../esc.js';
import { IC } from '../icons.js';
import { SIZE, statusOf, nameOf } from './tables.js';
import { onClick } from './common.js';

const ACTS = [
  { k: 'greet', icon: 'wave', label: '打招呼' },
  { k: 'dm', icon: 'chat', label: '悄悄话' },
  { k: 'file', icon: 'clip', label: '发文件' },
  { k: 'tea', icon: 'tea', label: '送杯茶' },
  { k: 'game', icon: 'game', label: '小游戏' },
  { k: 'block', icon: 'block', label: '拉黑/举报' },
];

// On one's own figure greeting, whispering or blocking oneself makes no sense.
const OWN_ACTS = [
  { k: 'dress', icon: 'person', label: '换装' },
  { k: 'decorate', icon: 'house', label: '布置小屋' },
  { k: 'me', icon: 'slider', label: '我的资料' },
];

export function renderCard(S, api) {
  const p = S.card || {};
  const own = !!(S.me && p.id != null && p.id === S.me.id);
  const pill = nameOf(p) + ' · ' + statusOf(p);
  const acts = own ? OWN_ACTS : ACTS;
  const html = '<div class="cardSheet">'
    + `<div class="pill">${esc(pill)}</div>`
    + `<div class="acts">${acts.map((a) => `<button data-k="${a.k}">${IC[a.icon]}<span>${a.label}</span></button>`).join('')}</div>`
    + '</div>';

  function bind(root) {
    onClick(root, '[data-k]', (el) => api.cardAct(el.dataset.k));
  }

  return { html, w: SIZE.card.w, h: SIZE.card.h, bind };
}
