// What the page does with each message from the server, and the social actions of the user.
import { S, LS, server, storeToken, idMap, originOf } from './state.js';
import { invoke } from './bridge.js';
import { send, dropSocket, restartSocket } from './net.js';
import { toast, ping } from './notify.js';
import { renderAll, renderBadges, renderFloorView, syncBar } from './view.js';
import { renderLog } from './chatlog.js';
import { openSheet, closeSheet, sheetKind } from './modes.js';
import { ask } from './dialogs.js';
import { gameName, nameOf } from '../sheets/tables.js';

const ROOM_KEEP = 300;
const DM_KEEP = 300;
const DUP_WINDOW = 6;
const DUP_MS = 2500;
export const REPORT_REASONS = ['骂人骚扰', '色情低俗', '广告诈骗', '其他'];

const isRecord = (v) => !!v && typeof v === 'object' && !Array.isArray(v);
const isMe = (id) => !!(S.me && id === S.me.id);
const str = (v) => (v == null ? '' : String(v));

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

export function pushDM(id, line) {
  const list = S.dms[id] || (S.dms[id] = []);
  if (line.id && list.some((l) => l.id === line.id)) return false;
  const recent = list.slice(-DUP_WINDOW);
  if (recent.some((l) => l.from === line.from && l.text === line.text && Math.abs(l.at - line.at) < DUP_MS)) return false;
  list.push(line);
  if (list.length > DM_KEEP) list.splice(0, list.length - DM_KEEP);
  return true;
}

function upsert(p) {
  const i = S.online.findIndex((q) => q.id === p.id);
  if (i >= 0) S.online[i] = p;
  else S.online.push(p);
}

function refreshWhisper() {
  if (sheetKind() === 'whisper') openSheet('whisper', { person: S.dmWith });
}

const HANDLERS = {
  welcome(o) {
    S.retry = 0;
    S.me = isRecord(o.me) ? o.me : null;
    if (typeof o.token === 'string' && o.token) keepToken(o.token);
    S.online = (Array.isArray(o.players) ? o.players : []).filter((p) => p && p.id && !isMe(p.id));
    S.world = Array.isArray(o.chat) ? o.chat.slice(-ROOM_KEEP).filter((m) => isRecord(m) && m.from && !S.blocked.has(m.from)) : [];
    const fr = S.me && Array.isArray(S.me.friends) ? S.me.friends : [];
    S.friends = fr.filter((f) => f && f.id).map((f) => ({ id: f.id, name: f.name || '朋友', uid: f.uid || '', online: false }));
    // only a login ends the login sheet: a guest's welcome (after a refused token, a ban, a
    // reconnect) must leave it, and its error line, in front of the user
    if (S.me && sheetKind() === 'login') closeSheet();
    send({ t: 'mail' });
    renderAll();
  },
  pjoin(o) { HANDLERS.pupd(o); },
  pupd(o) {
    const p = o.p;
    if (!p || typeof p !== 'object' || !p.id || isMe(p.id)) return;
    upsert(p);
    renderFloorView();
    renderBadges();
    syncBar();
    if (sheetKind() === 'card' && S.card && S.card.id === p.id) {
      S.card = p;
      openSheet('card', { person: p });
    }
  },
  pleave(o) {
    if (o.id == null) return;
    S.online = S.online.filter((p) => p.id !== o.id);
    renderFloorView();
    renderBadges();
    syncBar();
  },
  chat(o) {
    const m = o.msg;
    if (!m || typeof m !== 'object' || !m.from || S.blocked.has(m.from)) return;
    S.world.push(m);
    if (S.world.length > ROOM_KEEP) S.world.splice(0, S.world.length - ROOM_KEEP);
    renderLog(false);
  },
  dwhisper(o) {
    if (!o.from || S.blocked.has(o.from)) return;
    const at = Number(o.at) || Date.now();
    const text = str(o.text);
    const name = o.fromName ? str(o.fromName) : '朋友';
    if (!pushDM(o.from, { id: 'in' + at, from: o.from, name, text, at, mine: false })) return;
    const p = S.prefs;
    if (!p.dnd && p.dmAlert) toast(name + '：' + text.slice(0, 20));
    if (p.dmSound && !p.dnd) ping();
    if (sheetKind() === 'whisper' && S.dmWith && S.dmWith.id === o.from) openSheet('whisper', { person: S.dmWith });
  },
  dwhisperOk(o) {
    if (o.delivered === false) toast('对方不在线，上线后会在信箱里看到');
  },
  dgSent(o) {
    toast('已约 ' + (o.name || '对方') + ' 玩「' + gameName(S.pendingGame) + '」，TA 在网页上就能接');
  },
  dgInvite(o) {
    toast(((o.from && o.from.name) || '有人') + ' 约你玩「' + (o.title || '游戏') + '」，到网页上接一局');
  },
  dgNo(o) {
    toast((o.name || '对方') + ' 这次没空');
  },
  dmail(o) {
    S.mails = Array.isArray(o.list) ? o.list.filter((m) => m && typeof m === 'object') : [];
    renderBadges();
    renderFloorView();
    if (sheetKind() === 'settings' && S.sheet.tab === 'mail') openSheet('settings', { tab: 'mail', mailFilter: S.sheet.mailFilter || 0 });
  },
  fsearch(o) {
    const h = o.hit;
    S.search = {
      q: o.q != null ? str(o.q) : S.search.q,
      hit: h && h.id ? { id: h.id, name: h.name || '朋友', uid: h.uid || '', online: !!h.online, isFriend: !!h.friend } : null,
      done: true,
    };
    if (sheetKind() === 'settings' && S.sheet.tab === 'friends') openSheet('settings', { tab: 'friends' });
  },
  me(o) {
    if (o.me && typeof o.me === 'object') { S.me = o.me; renderAll(); }
  },
  acctOk(o) {
    if (typeof o.token === 'string' && o.token) keepToken(o.token);
    if (S.me) { toast('账号登记好了，下次用账号密码登'); return; }
    if (typeof o.token === 'string' && o.token) send({ t: 'login', token: o.token, desk: true });
  },
  acctFail(o) {
    S.loginErr = o.msg ? str(o.msg) : '登录失败';
    if (sheetKind() === 'login') openSheet('login', {});
    else toast(S.loginErr);
  },
  loginFail() {
    storeToken(null);
    S.me = null;
    S.loginErr = '登录态过期了，请重新登录';
    renderAll();
    openSheet('login', {});
  },
  banned(o) {
    S.loginErr = o.msg ? str(o.msg) : '这个账号被停用了';
    openSheet('login', {});
  },
  kicked() {
    toast('这个账号在别处登录了');
  },
  notice(o) {
    if (o.text) toast(str(o.text));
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

export function login(acc, pass) {
  S.loginAcc = acc;
  if (!acc) return loginSheetSays('先填账号');
  loginSheetSays('正在登录…');
  send({ t: 'acctLogin', login: acc, pass });
}

export function register(acc, pass) {
  S.loginAcc = acc;
  if (!acc) return loginSheetSays('先填账号');
  if (String(pass || '').length < 4) return loginSheetSays('密码至少 4 位');
  loginSheetSays('正在登记…');
  send({ t: 'register', login: acc, pass });
}

export async function logout() {
  dropSocket();
  storeToken(null);
  S.me = null;
  S.online = [];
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

export function addFriend() {
  const hit = S.search.hit;
  if (!hit) return;
  if (send({ t: 'fadd', to: hit.id })) toast('好友申请已发出，对方同意后就是好友');
}

// ---- blacklist and reports ----
function storeBlocks() {
  LS.set('block', [...S.blocked]);
  LS.set('blockNames', S.blockedNames);
}

export function blockList() {
  return Object.keys(S.blockedNames)
    .map((id) => ({ id, name: str(S.blockedNames[id]) || '已注销的账号' }))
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
