// The sheet renderers by kind: (S, api) → { html, w, h, bind(root) }.
import { renderSettings } from './settings.js';
import { renderWhisper } from './whisper.js';
import { renderCard } from './card.js';
import { renderGames } from './games.js';
import { renderAsk, renderPrompt } from './dialogs.js';
import { renderLogin } from './login.js';
import { renderOffice } from './office.js';
import { renderLan } from './lan.js';

export { renderSettings, renderWhisper, renderCard, renderGames, renderAsk, renderPrompt, renderLogin, renderOffice, renderLan };
export { SIZE, GAMES, gameName, nameOf, statusOf, dotColor, askHeight, promptHeight } from './tables.js';
export { head, clock } from './common.js';
export { IC } from '../icons.js';

export const RENDERERS = {
  settings: renderSettings,
  whisper: renderWhisper,
  card: renderCard,
  games: renderGames,
  ask: renderAsk,
  prompt: renderPrompt,
  login: renderLogin,
  office: renderOffice,
  lan: renderLan,
};
