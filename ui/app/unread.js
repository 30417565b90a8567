// Nothing said while folded is lost: whispers, new letters, game invitations and one's name said
// in the room leave a mark on the house until the user opens what it marks, and while the bar is
// out of sight they also reach the desktop as notifications (native `notify`).
import { S, LS } from './state.js';
import { invoke } from './bridge.js';
import { toast } from './notify.js';

const $ = (id) => document.getElementById(id);
const ignore = () => {};
const KEEP = 20; // invitations and mentions remembered while away
const NOTE_GAP_MS = 4000; // between two desktop notifications; what comes meanwhile is summed up
const BODY_MAX = 120;

let openSheet = () => Promise.resolve();
let expand = () => Promise.resolve();
export function initUnread(o) {
  openSheet = o.openSheet;
  expand = o.expand;
  document.addEventListener('visibilitychange', () => { markSeen(); renderUnread(); });
}

const fresh = () => ({ owner: null, dm: new Map(), mail: 0, invites: [], mentions: [] });
const U = () => {
  if (!S.unread) S.unread = fresh();
  return S.unread;
};

// The bar can be read: unfolded, and the window neither hidden (full screen, rest hour) nor covered.
export function inView() {
  return S.mode === 'bar' && !S.rest && document.visibilityState !== 'hidden';
}

const clip = (t, n = BODY_MAX) => { const a = [...String(t || '')]; return a.length > n ? a.slice(0, n - 1).join('') + '…' : a.join(''); };

// One's name in a room line: "@name" always; the bare name when it is two characters or longer
// (a one-letter name would be "said" in every other line).
export function mentions(text, name) {
  const me = String(name || '').trim().toLowerCase();
  if (!me) return false;
  const t = String(text || '').toLowerCase();
  if (t.includes('@' + me)) return true;
  return [...me].length >= 2 && t.includes(me);
}
export const mentionsMe = (m) => !!(S.me && m && m.from !== S.me.id && mentions(m.text, S.me.name));

// ---- desktop notifications ----
let lastNote = -Infinity;
let held = [];
let noteTimer = null;

function mayNotify() {
  const p = S.prefs || {};
  return p.deskNotify !== false && !p.dnd && !S.rest && !!S.me;
}

function send(title, body) {
  lastNote = performance.now();
  invoke('notify', { title, body }).catch(ignore);
}

function flushNotes() {
  noteTimer = null;
  const list = held;
  held = [];
  if (!list.length || !mayNotify() || inView()) return;
  if (list.length === 1) { send(list[0].title, list[0].body); return; }
  const names = [...new Set(list.map((x) => x.who).filter(Boolean))].slice(0, 3);
  send('Nookvale', '又来了 ' + list.length + ' 条消息' + (names.length ? '：' + names.join('、') : ''));
}

// At most one notification every NOTE_GAP_MS; the rest of a burst comes as one summary.
function notifyDesk(title, body, who) {
  if (!mayNotify() || inView()) return;
  const now = performance.now();
  if (!noteTimer && now - lastNote >= NOTE_GAP_MS) { send(title, clip(body)); return; }
  if (held.length < 200) held.push({ title, body: clip(body), who });
  if (!noteTimer) noteTimer = setTimeout(flushNotes, Math.max(0, NOTE_GAP_MS - (now - lastNote)));
}

// ---- what arrives ----
const whisperOpenWith = (id) => inView() && !!S.sheet && S.sheet.kind === 'whisper' && !!S.dmWith && S.dmWith.id === id;
const mailOpen = () => inView() && !!S.sheet && S.sheet.kind === 'settings' && S.sheet.tab === 'mail';

export function heardWhisper(from, name, text) {
  if (whisperOpenWith(from)) return;
  const u = U();
  const e = u.dm.get(from) || { name, n: 0 };
  u.dm.delete(from); // the newest conversation last
  u.dm.set(from, { name, n: e.n + 1 });
  notifyDesk(name + ' 的悄悄话', text, name);
  renderUnread();
}

export function heardInvite(name, title) {
  const text = name + ' 约你玩「' + title + '」，到网页上接一局';
  if (!inView()) {
    const u = U();
    u.invites.push(text);
    if (u.invites.length > KEEP) u.invites.shift();
  }
  notifyDesk('游戏邀请', text, name);
  renderUnread();
}

export function heardChat(m) {
  if (!mentionsMe(m)) return;
  const name = m.name || '朋友';
  if (!inView()) {
    const u = U();
    u.mentions.push(name + ' 提到你：' + m.text);
    if (u.mentions.length > KEEP) u.mentions.shift();
  }
  notifyDesk(name + ' 在聊天里提到了你', m.text, name);
  renderUnread();
}

// Letters newer than the newest one the user has seen in the mailbox, per account; the first
// mailbox an account ever gets here is taken as read.
const mailAt = (m) => (m && typeof m.at === 'number' && Number.isFinite(m.at) ? m.at : 0);
const newestMail = () => (Array.isArray(S.mails) ? S.mails.reduce((a, m) => Math.max(a, mailAt(m)), 0) : 0);
function seenMail() {
  if (!S.me) return null;
  const all = LS.get('mailSeen', {});
  const v = all && typeof all === 'object' ? all[S.me.id] : undefined;
  return typeof v === 'number' ? v : null;
}
function setSeenMail(at) {
  if (!S.me) return;
  const all = LS.get('mailSeen', {});
  const keep = all && typeof all === 'object' && !Array.isArray(all) ? all : {};
  keep[S.me.id] = at;
  const ids = Object.keys(keep);
  if (ids.length > 20) delete keep[ids[0]];
  LS.set('mailSeen', keep);
}

export function heardMail() {
  if (!S.me) return;
  const u = U();
  let seen = seenMail();
  if (seen === null || mailOpen()) { seen = newestMail(); setSeenMail(seen); }
  const fresh = S.mails.filter((m) => mailAt(m) > seen);
  const before = u.mail;
  u.mail = fresh.length;
  if (u.mail > before) {
    const last = fresh.reduce((a, m) => (mailAt(m) >= mailAt(a) ? m : a), fresh[0]);
    notifyDesk('信箱', '收到 ' + u.mail + ' 封新信：' + (last.fromName || '乐园') + ' · ' + last.text, last.fromName || '乐园');
  }
  renderUnread();
}

// ---- what the user has seen ----
// Run with every change of mode or sheet: what is in front of the user is no longer unread, and
// what came while the bar was away is told once, in a toast, when it is back.
export function markSeen() {
  const u = U();
  const owner = S.me ? S.me.id : null;
  if (u.owner !== owner) { Object.assign(u, fresh(), { owner }); held = []; }
  if (!owner || !inView()) return;
  if (S.sheet && S.sheet.kind === 'whisper' && S.dmWith) u.dm.delete(S.dmWith.id);
  if (mailOpen() && u.mail) { setSeenMail(newestMail()); u.mail = 0; }
  const missed = [];
  if (u.invites.length === 1 && !u.mentions.length) missed.push(u.invites[0]);
  else if (u.mentions.length === 1 && !u.invites.length) missed.push(u.mentions[0]);
  else {
    if (u.invites.length) missed.push(u.invites.length + ' 个游戏邀请');
    if (u.mentions.length) missed.push(u.mentions.length + ' 次有人提到你');
  }
  u.invites = [];
  u.mentions = [];
  if (missed.length) toast((missed.length > 1 ? '你不在的时候：' : '') + missed.join(' · '));
}

export function unreadCount() {
  const u = U();
  if (!S.me) return 0;
  let n = u.mail + u.invites.length + u.mentions.length;
  for (const e of u.dm.values()) n += e.n;
  return n;
}

// The newest conversation with unread whispers, or null.
function latestWhisper() {
  let last = null;
  for (const [id, e] of U().dm) last = { id, name: e.name };
  return last;
}

// What a click on the house would open, as its tip says.
function ballTip() {
  const u = U();
  const w = latestWhisper();
  if (S.me && w) return '点一下看 ' + w.name + ' 的悄悄话';
  if (S.me && u.mail) return '点一下看信箱里的 ' + u.mail + ' 封新信';
  return '点一下打开Nookvale';
}

export function renderUnread() {
  const el = $('bUnread');
  if (!el) return;
  const n = unreadCount();
  const t = n > 0 ? (n > 9 ? '9+' : String(n)) : '';
  if (el.textContent !== t) el.textContent = t;
  el.hidden = !t;
  const parts = [];
  const u = U();
  let dm = 0;
  for (const e of u.dm.values()) dm += e.n;
  if (dm) parts.push(dm + ' 条悄悄话');
  if (u.mail) parts.push(u.mail + ' 封新信');
  if (u.invites.length) parts.push(u.invites.length + ' 个游戏邀请');
  if (u.mentions.length) parts.push(u.mentions.length + ' 次有人提到你');
  const label = S.me && parts.length ? '没看的：' + parts.join('、') : '';
  if (el.getAttribute('aria-label') !== label) el.setAttribute('aria-label', label);
  const tip = ballTip() + (label ? '\n' + label : '');
  const ball = $('ball');
  if (ball && ball.title !== tip) ball.title = tip;
}

// A click on the house: the newest unread whispers, else the new letters, else the bar.
export function openFromBall() {
  if (S.me) {
    const w = latestWhisper();
    if (w) {
      S.dmWith = { id: w.id, name: w.name };
      return openSheet('whisper', { person: S.dmWith });
    }
    if (U().mail) return openSheet('settings', { tab: 'mail', mailFilter: 0 });
  }
  return expand();
}
