// Sheet sizes, the games, and the small person functions the sheets share.

// Logical px; ask and prompt heights depend on their texts (askHeight, promptHeight).
export const SIZE = {
  settings: { w: 460, h: 552 },
  office: { w: 566, h: 704 },
  whisper: { w: 320, h: 276 },
  card: { w: 396, h: 100 },
  games: { w: 364, h: 452 },
  login: { w: 300, h: 262 },
  lan: { w: 440, h: 322 },
  ask: { w: 380 },
  prompt: { w: 340 },
};

// The ids go to the server in an invitation; the games are played in the web park.
export const GAMES = [
  { id: 'gomoku', name: '五子棋', sub: '2 人对弈', icon: '⚫' },
  { id: 'xq', name: '中国象棋', sub: '2 人对弈', icon: '🀄' },
  { id: 'animal', name: '斗兽棋', sub: '2 人对弈', icon: '🐾' },
  { id: 'tiaoqi', name: '跳棋', sub: '2~6 人', icon: '🔺' },
  { id: 'uno', name: '最后一张', sub: '2~6 人', icon: '🃏' },
  { id: 'ddz', name: '斗地主', sub: '3 人', icon: '👑' },
  { id: 'tank', name: '坦克小队', sub: '2~4 人', icon: '🎯' },
  { id: 'draw', name: '你画我猜', sub: '2~6 人', icon: '🖌️' },
  { id: 'idiom', name: '成语接龙', sub: '2~6 人', icon: '📖' },
  { id: 'bus', name: '追公交', sub: '2~6 人', icon: '🚌' },
];

export function gameName(id) {
  const g = GAMES.find((x) => x.id === id);
  return g ? g.name : '游戏';
}

// How a person is called: their name, or "朋友" when they gave none.
export const nameOf = (p) => (p && p.name) || '朋友';

export function statusOf(p) {
  const at = p && p.at;
  const first = at === 'desk' ? (p.act === 'type' ? '在桌面打字中' : '在桌面') : '在乐园里';
  const note = p && p.note != null ? String(p.note) : '';
  return note ? first + ' · ' + note : first;
}

// The same id always gets the same hue, on every machine.
export function dotColor(id) {
  const s = String(id ?? '');
  let h = 0;
  for (let i = 0; i < s.length; i++) h = (31 * h + s.charCodeAt(i)) % 4294967296;
  return `hsl(${h % 360}, 45%, 42%)`;
}

// 344 px of text at about 11.8 px a character
const ASK_CHARS = Math.floor((380 - 36) / 11.8);

// lines a text takes: every newline-separated piece at least one, long pieces wrapped
const textLines = (text, perLine) => (text ? text.split('\n').reduce((n, piece) => n + Math.max(1, Math.ceil(piece.length / perLine)), 0) : 0);

export function askHeight(a) {
  const msg = a && a.message ? String(a.message) : '';
  const lines = textLines(msg, ASK_CHARS);
  const opts = a && Array.isArray(a.options) ? a.options.length : 0;
  return 18 + 20 + (lines > 0 ? 8 + 18 * lines : 0) + 14 + (a && a.vertical ? 38 * opts : 30) + 18;
}

// 304 px of note text; a note line that wraps must not push the buttons out of the box
const PROMPT_CHARS = Math.floor((340 - 36) / 11.8);

export function promptHeight(a) {
  const note = a && a.note ? String(a.note) : '';
  const lines = textLines(note, PROMPT_CHARS);
  return 146 + 17 * lines;
}
