// The park's fixed rules and small helpers: sizes, texts, games, passwords and tokens, outfits.
import crypto from 'node:crypto';

export const GAME_TITLES = {
  gomoku: '五子棋', xq: '中国象棋', animal: '斗兽棋', tiaoqi: '跳棋', uno: '最后一张',
  ddz: '斗地主', tank: '坦克小队', draw: '你画我猜', idiom: '成语接龙', bus: '追公交',
};
export const REPORT_REASONS = ['骂人骚扰', '色情低俗', '广告诈骗', '其他'];

export const ROOM_KEEP = 300;
export const HISTORY_SENT = 100;
export const MAIL_KEEP = 200;
export const TEXT_MAX = 200;
// whispers also carry file links with a name and a line or two of help
export const WHISPER_MAX = 2000;
export const NAME_MAX = 24;
// A desk draws at most 60 people and counts to "99+": it is told about this many, with room for
// some it has blocked itself.
export const VIEW_MAX = 120;
// how often logins waiting for their turn are let in
export const ADMIT_TICK_MS = 20;
export const ANON_WAIT_MS = 250;

export const str = (v) => (typeof v === 'string' ? v : '');

export function hashPassword(pass, salt) {
  return crypto.scryptSync(pass, salt, 32).toString('hex');
}

// The same hash off the event loop, so password checks do not stall everyone else.
export function hashPasswordAsync(pass, salt) {
  return new Promise((resolve, reject) => crypto.scrypt(pass, salt, 32, (e, key) => (e ? reject(e) : resolve(key.toString('hex')))));
}

export const tokenHash = (token) => crypto.createHash('sha256').update(token).digest('hex');

// Tokens are kept only as hashes; looking one up hashes the token given.
export class Tokens {
  constructor() { this.map = new Map(); }
  get(token) { return typeof token === 'string' && token ? this.map.get(tokenHash(token)) : undefined; }
  getHash(h) { return this.map.get(h); }
  has(token) { return this.get(token) !== undefined; }
  setHash(hash, id) { this.map.set(hash, id); }
  get size() { return this.map.size; }
}

export const NULL_BUS = { enabled: false, up: true, publish() { return false; }, setPresence() {}, request: async () => [], reply() {} };

// What a client is told when its change could not be stored (nothing was acknowledged).
export const FAIL_TEXT = {
  chat: '这句话没存上，请再说一次',
  whisper: '悄悄话没存上，请再发一次',
  look: '没改成，请再试一次',
  friend: '好友没加上，请再试一次',
  block: '拉黑没成功，请再试一次',
  report: '举报没送到，请再试一次',
  login: '登录没成功，请再试一次',
  register: '注册没成功，请再试一次',
};
export const REPORTS_KEEP = 10000;
// frames refused by the frame limit within the window before the connection is closed
export const FLOOD_CLOSE = 300;
export const FLOOD_WINDOW_MS = 10000;
// how long a whisper waits for another process to say whether the person's socket took it
export const REMOTE_WAIT_MS = 2000;

export const mailOf = (m) => ({ k: m.k || 'letter', fromName: m.fromName || '', text: m.text || '', at: m.at || Date.now() });

const HEX = /^#[0-9a-fA-F]{6}$/;
const col = (v) => (typeof v === 'string' && HEX.test(v) ? v : undefined);
const id = (v) => (typeof v === 'string' ? v.slice(0, 24) : undefined);

// Only the known outfit fields travel on, with plain colour texts.
export function sanitizeOutfit(o) {
  const out = {};
  if (col(o.skin)) out.skin = o.skin;
  if (o.hair && typeof o.hair === 'object') out.hair = { id: id(o.hair.id), color: col(o.hair.color) };
  for (const k of ['top', 'bottom', 'shoes']) {
    const v = o[k];
    const c = typeof v === 'string' ? col(v) : v && col(v.color);
    if (c) out[k] = { color: c };
  }
  const head = o.acc && o.acc.head;
  if (head && typeof head === 'object') out.acc = { head: { id: id(head.id), color: col(head.color) } };
  if (o.face && typeof o.face === 'object') out.face = { glasses: !!o.face.glasses, cheek: !!o.face.cheek };
  return out;
}
