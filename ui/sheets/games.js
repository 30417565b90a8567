// Choosing a game to invite the card's person to; the game itself runs in the web park.
import { SIZE, GAMES, nameOf } from './tables.js';
import { head, onClick, bindClose } from './common.js';

export function renderGames(S, api) {
  const p = S.card;
  const title = p ? '约 ' + nameOf(p) + ' 玩一局' : '约人玩一局';
  const games = GAMES.map((g) => `<button class="game" data-g="${g.id}"><span class="ic">${g.icon}</span>`
    + `<span style="min-width:0"><b>${g.name}</b><small>${g.sub}</small></span></button>`);
  const html = '<div class="paper games">'
    + head(title, '挑一个项目，对方在网页上就能接')
    + `<div class="glist">${games.join('')}</div>`
    + '<div style="padding:0 16px 12px"><button class="btn mini" data-more style="color:var(--red)">更多游戏 ↗</button></div>'
    + '</div>';

  function bind(root) {
    bindClose(root, api);
    onClick(root, '[data-g]', (el) => api.pickGame(el.dataset.g));
    onClick(root, '[data-more]', () => api.openWeb());
  }

  return { html, w: SIZE.games.w, h: SIZE.games.h, bind };
}
