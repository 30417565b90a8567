// What the page does with each message from the server, and the social actions of the user.
import { S, LS, server, serverHost, storeToken, idMap, originOf, people } from './state.js';
import { invoke } from './bridge.js';
import { send, dropSocket, restartSocket, holdAutoLogin } from './net.js';
import { toast, ping } from './notify.js';
import { renderAll, requestFloor } from './view.js';
import { LIMITS, isRecord, text, nameText, own, idOf, personOf, meOf, chatOf, mailOf, listOf } from './records.js';
import { renderLog } from './chatlog.js';
import { openSheet, closeSheet, sheetKind } from './modes.js';
import { ask } from './dialogs.js';
import { gameName, nameOf } from '../sheets/tables.js';
import { heardWhisper, heardMail, heardInvite, heardChat } from './unread.js';

const ROOM_KEEP = 300;
const DM_KEEP = 300;
const DUP_WINDOW = 6;
const DUP_MS = 2500;
const DM_PEERS = 64; // whisper conversations kept; the one least recently active goes first
const SHEET_GAP_MS = 400; // between two sheets the server opens or refreshes
export const REPORT_REASONS = ['骂人骚扰', '色情低俗', '广告诈骗', '其他'];

// a token worth keeping: a text of sensible length (it is stored and sent back as it is)
const tokenOf = (v) => (typeof v === 'string' && v && v.length <= 4096 ? own(v) : null);
const isMe = (id) => !!(S.me && id === S.me.id);

export function saveTokenToWeb(tk) {
  invoke('save_token', { server: server(), token: tk }).catch(() => {});
}

// The web park's token for the server in use when the probe starts. The probe can take seconds:
// when the server was changed meanwhile, the answer belongs to the old one and is dropped.
export async function probeToken() {
  const base = server();
  let t;
  try {
    t = await invoke('probe_token', { server: base });
  } catch (e) {
    return null;
  }
  if (typeof t !== 'string' || !t) return null;
  return originOf(server()) === originOf(base) ? t : null;
}

function keepToken(tk) {
  storeToken(tk);
  saveTokenToWeb(tk);
}

// Conversations by recency of their last line: a flood of senders cannot grow the cache.
const dmRecent = new Map();
function touchDM(id) {
  dmRecent.delete(id);
  dmRecent.set(id, true);
  const open = S.dmWith && S.dmWith.id;
  for (const old of dmRecent.keys()) {
    if (dmRecent.size <= DM_PEERS) break;
    if (old === open || old === id) continue;
    dmRecent.delete(old);
    delete S.dms[old];
  }
}

export function pushDM(id, line) {
  const list = S.dms[id] || (S.dms[id] = []);
  touchDM(id);
  if (line.id && list.some((l) => l.id === line.id)) return false;
  const recent = list.slice(-DUP_WINDOW);
  if (recent.some((l) => l.from === line.from && l.text === line.text && Math.abs(l.at - line.at) < DUP_MS)) return false;
  list.push(line);
  if (list.length > DM_KEEP) list.splice(0, list.length - DM_KEEP);
  return true;
}

// Sheets opened or refreshed because of the server: at most one per SHEET_GAP_MS; a later one in
// the gap replaces the one waiting, which runs (checking again) when the gap ends.
let sheetAt = -Infinity;
let sheetWaiting = null;
let sheetTimer = null;
function serverSheet(step) {
  const now = performance.now();
  if (!sheetTimer && now - sheetAt >= SHEET_GAP_MS) {
    sheetAt = now;
    step();
    return;
  }
  sheetWaiting = step;
  if (sheetTimer) return;
  sheetTimer = setTimeout(() => {
    sheetTimer = null;
    sheetAt = performance.now();
    const f = sheetWaiting;
    sheetWaiting = null;
    if (f) f();
  }, Math.max(0, SHEET_GAP_MS - (now - sheetAt)));
}

// The login sheet with an error line, opened once: while it already shows that text, the same
// answer again neither redraws it nor takes the focus.
let loginOpenedFor = null;
const loginShows = (msg) => sheetKind() === 'login' && loginOpenedFor === msg && S.loginErr === msg;
function loginSheetFor(msg) {
  if (loginShows(msg)) return;
  S.loginErr = msg;
  serverSheet(() => {
    if (loginShows(msg)) return;
    loginOpenedFor = msg;
    openSheet('login', {});
  });
}

// ---- a login or registration under way: answered, refused, or given up after ANSWER_MS ----
export const ANSWER_MS = 12000;
let attempt = null;
function startAttempt() {
  clearTimeout(attempt);
  attempt = setTimeout(() => { attempt = null; attemptFailed('服务器没有回应，等一下再试'); }, ANSWER_MS);
}
function endAttempt() {
  clearTimeout(attempt);
  attempt = null;
}
function attemptFailed(msg) {
  endAttempt();
  if (sheetKind() === 'login') loginSheetFor(msg);
  else S.loginErr = msg;
}

const offlineText = () => '连不上服务器 ' + serverHost() + '，检查地址后再试';

// The socket opened, closed or changed servers (S.link): an attempt waiting on it is over, and the
// login sheet shows where it is connecting.
export function linkChanged() {
  if (!S.link.up && attempt) attemptFailed(S.link.tries ? '和服务器断开了，再试一次' : '');
  if (sheetKind() === 'login') serverSheet(() => { if (sheetKind() === 'login') redrawLogin(); });
}

// The login sheet drawn again (a retry came while it was open) keeps what is typed and where.
function redrawLogin() {
  const field = (id) => document.getElementById(id);
  if (field('acc')) S.loginAcc = field('acc').value;
  if (field('pass')) S.loginPass = field('pass').value;
  const focused = document.activeElement && document.activeElement.id;
  openSheet('login', {});
  if (focused && field(focused)) field(focused).focus();
}

// A sheet that shows the session is drawn again when the session changes under it.
function refreshSessionSheet() {
  const k = sheetKind();
  if (k !== 'settings' && k !== 'whisper') return;
  serverSheet(() => {
    if (sheetKind() === 'settings') openSheet('settings', { tab: S.sheet.tab || 'me', mailFilter: S.sheet.mailFilter || 0 });
    else if (sheetKind() === 'whisper') openSheet('whisper', { person: S.dmWith });
  });
}

function refreshWhisper() {
  if (sheetKind() === 'whisper') openSheet('whisper', { person: S.dmWith });
}

function setFriends(fr) {
  S.friends = fr.map((f) => ({ id: f.id, name: f.name || '朋友', uid: f.uid || '', online: false }));
}

// A whisper's toast: the name and the words each in a <bdi>, so that neither turns the other
// around (a right-to-left name would otherwise read as the end of the words).
function toastWhisper(name, said) {
  toast(name + '：' + said);
  const el = document.getElementById('toast');
  const part = (t) => { const b = document.createElement('bdi'); b.textContent = t; return b; };
  if (el) el.replaceChildren(part(name), '：', part(said));
}

const HANDLERS = {
  welcome(o) {
    S.retry = 0;
    const was = S.me ? S.me.id : null;
    S.me = meOf(o.me);
    if (S.me) {
      endAttempt();
      holdAutoLogin(false);
      S.loginPass = '';
    }
    if (tokenOf(o.token)) keepToken(o.token);
    // one entry per id, in arrival order, with the newest record
    people.replace(listOf(o.players, personOf, LIMITS.online).filter((p) => !isMe(p.id)));
    S.world = Array.isArray(o.chat) ? listOf(o.chat.slice(-ROOM_KEEP), chatOf, ROOM_KEEP).filter((m) => !S.blocked.has(m.from)) : [];
    setFriends(S.me && S.me.friends ? S.me.friends : []);
    // only a login ends the login sheet: a guest's welcome (after a refused token, a ban, a
    // reconnect) must leave it, and its error line, in front of the user
    if (S.me && sheetKind() === 'login') closeSheet();
    else if ((S.me ? S.me.id : null) !== was || S.sheet) refreshSessionSheet();
    send({ t: 'mail' });
    renderAll();
  },
  pjoin(o) { HANDLERS.pupd(o); },
  pupd(o) {
    const p = personOf(o.p);
    if (!p || isMe(p.id)) return;
    people.put(p);
    requestFloor();
    if (sheetKind() === 'card' && S.card && S.card.id === p.id) {
      S.card = p;
      serverSheet(() => {
        const now = people.get(p.id) || p;
        if (sheetKind() === 'card' && S.card && S.card.id === p.id) { S.card = now; openSheet('card', { person: now }); }
      });
    }
  },
  pleave(o) {
    const id = idOf(o.id);
    if (id == null) return;
    if (people.drop(id)) requestFloor();
  },
  chat(o) {
    const m = chatOf(o.msg);
    if (!m || S.blocked.has(m.from)) return;
    S.world.push(m);
    if (S.world.length > ROOM_KEEP) S.world.splice(0, S.world.length - ROOM_KEEP);
    renderLog(false);
    requestFloor(); // a speaker's name comes forward in a crowd
    heardChat(m);
  },
  dwhisper(o) {
    const from = idOf(o.from);
    if (from == null || S.blocked.has(from)) return;
    const at = (typeof o.at === 'number' || typeof o.at === 'string' ? Number(o.at) : 0) || Date.now();
    const said = text(o.text, LIMITS.whisper);
    const name = nameText(o.fromName) || '朋友';
    if (!pushDM(from, { id: 'in' + at, from, name, text: said, at, mine: false })) return;
    heardWhisper(from, name, said);
    const p = S.prefs;
    if (!p.dnd && p.dmAlert) toastWhisper(name, text(said, 20));
    if (p.dmSound && !p.dnd) ping();
    if (sheetKind() === 'whisper' && S.dmWith && S.dmWith.id === from) {
      serverSheet(() => { if (sheetKind() === 'whisper' && S.dmWith && S.dmWith.id === from) openSheet('whisper', { person: S.dmWith }); });
    }
  },
  dwhisperOk(o) {
    if (o.delivered === false) toast('对方不在线，上线后会在信箱里看到');
  },
  dgSent(o) {
    toast('已约 ' + (nameText(o.name) || '对方') + ' 玩「' + gameName(S.pendingGame) + '」，TA 在网页上就能接');
  },
  dgInvite(o) {
    const who = nameText(isRecord(o.from) ? o.from.name : '') || '有人';
    const game = nameText(o.title) || '游戏';
    toast(who + ' 约你玩「' + game + '」，到网页上接一局');
    heardInvite(who, game);
  },
  dgNo(o) {
    toast((nameText(o.name) || '对方') + ' 这次没空');
  },
  dmail(o) {
    S.mails = listOf(o.list, mailOf, LIMITS.mails);
    requestFloor();
    heardMail();
    if (sheetKind() === 'settings' && S.sheet.tab === 'mail') {
      serverSheet(() => {
        if (sheetKind() === 'settings' && S.sheet.tab === 'mail') openSheet('settings', { tab: 'mail', mailFilter: S.sheet.mailFilter || 0 });
      });
    }
  },
  fsearch(o) {
    const h = isRecord(o.hit) ? o.hit : null;
    const hid = h ? idOf(h.id) : null;
    S.search = {
      q: o.q != null ? text(o.q, LIMITS.name) : S.search.q,
      hit: hid != null ? { id: hid, name: nameText(h.name) || '朋友', uid: text(h.uid, LIMITS.short), online: h.online === true, isFriend: h.friend === true } : null,
      done: true,
    };
    if (sheetKind() === 'settings' && S.sheet.tab === 'friends') {
      serverSheet(() => { if (sheetKind() === 'settings' && S.sheet.tab === 'friends') openSheet('settings', { tab: 'friends' }); });
    }
  },
  me(o) {
    const me = meOf(o.me);
    if (!me) return;
    // a friend added on either side comes as the own record with its new friend list
    if (me.friends) setFriends(me.friends);
    else if (S.me && S.me.friends) me.friends = S.me.friends;
    S.me = me;
    renderAll();
    if (me.friends && sheetKind() === 'settings') refreshSessionSheet();
  },
  acctOk(o) {
    if (tokenOf(o.token)) keepToken(o.token);
    if (S.me) { endAttempt(); toast('账号登记好了，下次用账号密码登'); return; }
    if (tokenOf(o.token)) send({ t: 'login', token: o.token, desk: true });
  },
  acctFail(o) {
    endAttempt();
    const msg = text(o.msg, LIMITS.note) || '登录失败';
    if (sheetKind() === 'login') loginSheetFor(msg);
    else { S.loginErr = msg; toast(msg); }
  },
  loginFail() {
    endAttempt();
    storeToken(null);
    S.me = null;
    renderAll();
    loginSheetFor('登录态过期了，请重新登录');
  },
  banned(o) {
    endAttempt();
    loginSheetFor(text(o.msg, LIMITS.note) || '这个账号被停用了');
  },
  // the park has already sent this connection a guest's welcome: the desk shows itself logged out
  kicked() {
    holdAutoLogin(true);
    S.loginErr = '这个账号在别处登录了';
    toast('这个账号在别处登录了');
  },
  notice(o) {
    const t = text(o.text, LIMITS.note);
    if (t) toast(t);
  },
};

export function handle(o) {
  const h = Object.hasOwn(HANDLERS, o.t) ? HANDLERS[o.t] : null;
  if (h) h(o);
}

// ---- whispers ----
// True when the whisper went out (and is drawn as sent).
export function whisperTo(id, text) {
  if (!id || !text) return false;
  // the server would refuse it: a line drawn as sent would be a lie
  if (!S.me) { toast('先登录才能这样做'); return false; }
  if (S.blocked.has(id)) { toast('你把 TA 拉黑了，先解除才能发消息'); return false; }
  if (!send({ t: 'whisper', to: id, text })) return false;
  const at = Date.now();
  pushDM(id, { id: 'me' + at, from: 'me', name: '我', text, at, mine: true });
  refreshWhisper();
  return true;
}

// ---- account ----
function loginSheetSays(msg) {
  S.loginErr = msg;
  openSheet('login', {});
}

// Sends an account message and waits a bounded time for its answer; never waits on a socket that
// is not open.
function tryAccount(o, busy) {
  if (!S.link.up || !S.ws || S.ws.readyState !== WebSocket.OPEN) return loginSheetSays(offlineText());
  loginSheetSays(busy);
  if (!send(o)) return loginSheetSays(offlineText());
  holdAutoLogin(false);
  startAttempt();
  return undefined;
}

export function login(acc, pass) {
  S.loginAcc = acc;
  S.loginPass = String(pass ?? '');
  if (!acc) return loginSheetSays('先填账号');
  return tryAccount({ t: 'acctLogin', login: acc, pass }, '正在登录…');
}

export function register(acc, pass) {
  S.loginAcc = acc;
  S.loginPass = String(pass ?? '');
  if (!acc) return loginSheetSays('先填账号');
  if (S.loginPass.length < 4) return loginSheetSays('密码至少 4 位');
  return tryAccount({ t: 'register', login: acc, pass }, '正在登记…');
}

export async function logout() {
  endAttempt();
  S.loginPass = '';
  dropSocket();
  storeToken(null);
  S.me = null;
  people.replace([]);
  S.friends = [];
  S.world = [];
  S.mails = [];
  S.dms = idMap();
  S.dmWith = null;
  S.closed = false;
  renderAll();
  await invoke('clear_token', { server: server() }).catch(() => {});
  await closeSheet();
  restartSocket();
  toast('已退出登录');
}

// ---- friends ----
export function searchFriend(q) {
  if (!q) { toast('先输入好友 ID 或名字'); return; }
  S.search = { q, hit: null, done: false };
  send({ t: 'fsearch', q });
  openSheet('settings', { tab: 'friends' });
}

// True when the request went out; the search row then says so (the friend itself only shows up
// with the server's next welcome).
export function addFriend() {
  const hit = S.search && S.search.hit;
  if (!hit || hit.sent) return false;
  if (!S.me) { toast('先登录才能这样做'); return false; }
  if (!send({ t: 'fadd', to: hit.id })) return false;
  hit.sent = true;
  toast('好友申请已发出，对方同意后就是好友');
  return true;
}

// ---- blacklist and reports ----
function storeBlocks() {
  LS.set('block', [...S.blocked]);
  LS.set('blockNames', S.blockedNames);
}

export function blockList() {
  return Object.keys(S.blockedNames)
    .map((id) => ({ id, name: nameText(S.blockedNames[id]) || '已注销的账号' }))
    .sort((a, b) => a.name.localeCompare(b.name));
}

export function doBlock(p) {
  const name = nameOf(p);
  S.blocked.add(p.id);
  S.blockedNames[p.id] = p.name || '';
  storeBlocks();
  send({ t: 'block', to: p.id, on: true });
  delete S.dms[p.id];
  toast('已拉黑 ' + name + '，以后看不到 TA 说话了');
  renderAll();
  return closeSheet();
}

export function unblock(entry) {
  S.blocked.delete(entry.id);
  delete S.blockedNames[entry.id];
  storeBlocks();
  send({ t: 'block', to: entry.id, on: false });
  toast('已把 ' + entry.name + ' 移出黑名单');
  renderAll();
}

export async function doReport(p) {
  const name = nameOf(p);
  const i = await ask({
    title: '举报 ' + name,
    message: '选一个原因。我们会看 TA 最近的发言和发给你的悄悄话。',
    options: [...REPORT_REASONS.map((title) => ({ title })), { title: '取消' }],
    vertical: true,
  });
  if (i == null || i < 0 || i >= REPORT_REASONS.length) return;
  send({ t: 'report', to: p.id, reason: REPORT_REASONS[i] });
  toast('已举报 ' + name + '：' + REPORT_REASONS[i]);
}
