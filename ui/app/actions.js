// The action table every sheet gets: each control of a sheet ends in one of these.
import { S, server, savePref, normalizeServer, setServer, DEFAULT_SERVER } from './state.js';
import { invoke, noteLog } from './bridge.js';
import { restartSocket, send } from './net.js';
import { toast } from './notify.js';
import { setLogHidden } from './chatlog.js';
import { openSheet, closeSheet, applyScale, sheetKind } from './modes.js';
import { ask, promptSheet, askPick, promptPick } from './dialogs.js';
import {
  whisperTo, login, register, searchFriend, addFriend, logout, doBlock, doReport, blockList, unblock,
} from './session.js';
import {
  officeRun, officeCancel, revealOut, lanShare, lanCopy, lanPaste, lanFetch, lanCancel, sendFileTo, fmtSize,
} from './transfer.js';

import { copy, openPark, tellParkAddress } from './system.js';
import { nameOf } from '../sheets/tables.js';

export { sendFileTo, fmtSize, copy, openPark };

const ignore = () => {};

// ---- settings ----
const settingsOpts = (tab) => ({ tab, mailFilter: (S.sheet && S.sheet.mailFilter) || 0 });
const refreshSettings = (tab) => openSheet('settings', settingsOpts(tab || (S.sheet && S.sheet.tab) || 'me'));

export function switchTab(t) { return openSheet('settings', settingsOpts(t)); }

export function segPick(which, v) {
  switch (which) {
    case 'dnd':
      savePref('dnd', v === 1);
      toast(v === 1 ? '已切到勿扰，悄悄话不再弹提示' : '已切回在线');
      break;
    case 'scale':
      savePref('scale', v);
      applyScale(v);
      break;
    case 'office':
      savePref('officeMode', v === 1);
      toast(v === 1 ? '已切到办公模式，鼠标走开 12 秒会自动收起' : '已切回Nookvale模式');
      break;
    case 'mail':
      return openSheet('settings', { tab: 'mail', mailFilter: v });
    default:
      return undefined;
  }
  return refreshSettings();
}

export async function flip(which, on) {
  if (which === 'autostart') {
    try {
      await invoke('autostart_set', { on });
    } catch (e) {
      toast('改不了自启设置');
      return;
    }
    S.autostart = on;
    toast(on ? '开机后会在右下角等你' : '已关掉开机自启');
    return refreshSettings('settings');
  }
  if (which === 'log') {
    setLogHidden(!on);
  } else if (which === 'hideFullscreen') {
    savePref('hideFullscreen', on);
    invoke('set_flag', { name: 'noHideFullscreen', on: !on }).catch(ignore);
  } else if (['dmAlert', 'dmSound', 'autoFiles', 'deskNotify'].includes(which)) {
    savePref(which, on);
  } else {
    return undefined;
  }
  return refreshSettings('settings');
}

export function chatWith(i) {
  const f = S.friends[i];
  if (!f) return undefined;
  return closeSheet().then(() => {
    S.dmWith = { id: f.id, name: f.name };
    return openSheet('whisper', { person: S.dmWith });
  });
}

export function saveNote(v) {
  savePref('note', v);
  toast(v ? '记下了：' + v : '已经把这句话清掉了');
}

export function showBlacklist() {
  const list = blockList();
  if (!list.length) {
    return ask({ title: '黑名单', message: '还没有拉黑谁。点地上一个人，功能条最右边就是「拉黑/举报」。', options: [{ title: '知道了', primary: true }] });
  }
  return ask({
    title: '黑名单（' + list.length + ' 人）',
    message: '被拉黑的人看不到你在桌面上的状态，TA 的发言和悄悄话也不会进来。点一个解除。',
    options: [...list.map((e) => ({ title: '解除 ' + e.name })), { title: '关闭' }],
    vertical: true,
  }).then((i) => { if (i != null && i >= 0 && i < list.length) unblock(list[i]); });
}

export function showGuide() {
  return ask({
    title: '桌面Nookvale怎么用',
    message: '鼠标移到长条上，左边会冒出几个圆钮：锁住位置、收起聊天、设置、办公、收回右下角。点地板上的小人能打招呼、发悄悄话、送茶、约一局。'
      + '\n连不上服务器时长条上会说明；服务器地址在「设置」和登录框里都能改。',
    options: [{ title: '知道了', primary: true }],
  });
}

export async function changeServer() {
  const typed = await promptSheet({
    title: '服务器地址',
    note: '填乐园的地址，改完会重新连接。\n默认：' + DEFAULT_SERVER,
    placeholder: DEFAULT_SERVER,
    value: server(),
    ok: '保存并连接',
  });
  if (typed == null) return;
  setServer(normalizeServer(typed));
  tellParkAddress();
  toast('换好了，正在重连…');
  restartSocket();
}

// Version texts compared part by part; a part reads as its leading digits (none → 0).
export function isNewer(a, b) {
  const parts = (v) => String(v ?? '').split('.').map((p) => { const m = /^\d+/.exec(p); return m ? Number(m[0]) : 0; });
  const x = parts(a), y = parts(b);
  for (let i = 0; i < Math.max(x.length, y.length); i++) {
    const p = x[i] || 0, q = y[i] || 0;
    if (p !== q) return p > q;
  }
  return false;
}

export async function checkUpdate() {
  toast('正在问服务器要最新版本…');
  const r = await invoke('check_update', { server: server() }).catch(() => null);
  if (!Array.isArray(r)) { toast('连不上服务器，等会儿再试'); return; }
  const [version, note] = r;
  if (!isNewer(version, S.version)) { toast('已经是最新的 v' + S.version); return; }
  const i = await ask({
    title: '有新版本 ' + version,
    message: note || '去网页下载新的安装包，覆盖安装就行。',
    options: [{ title: '以后再说' }, { title: '去下载', primary: true }],
  });
  if (i === 1) openPark();
}

async function confirmLogout() {
  const i = await ask({
    title: '退出登录？',
    message: '退出后桌面上就看不到朋友了，网页那边也会一起退出。',
    options: [{ title: '取消' }, { title: '退出', primary: true }],
  });
  if (i === 1) await logout();
}

const ROW_ACTS = {
  copyid() {
    const uid = (S.me && S.me.uid) || '';
    if (!uid) toast('先登录才有好友 ID');
    else copy(uid);
  },
  invite() { copy(server() + ' 我的好友 ID：' + ((S.me && S.me.uid) || '（先登录）')); },
  dress: () => openPark(),
  decorate: () => openPark(),
  logout: () => confirmLogout(),
  blacklist: () => showBlacklist(),
  guide: () => showGuide(),
  rest() {
    invoke('hide_for_hour', {}).catch(ignore);
    closeSheet();
  },
  update: () => checkUpdate(),
  server: () => changeServer(),
  find() {
    const el = document.getElementById('fq');
    searchFriend(el ? el.value.trim() : '');
  },
  addfriend: () => (addFriend() && sheetKind() === 'settings' ? openSheet('settings', settingsOpts('friends')) : undefined),
  room() {
    openPark();
    closeSheet();
  },
};

export function rowAct(act /* , el */) {
  const f = Object.hasOwn(ROW_ACTS, act) ? ROW_ACTS[act] : null;
  return f ? f() : undefined;
}

// ---- card and games ----
function cardLog(k) {
  const ws = S.ws ? String(S.ws.readyState) : 'none';
  noteLog('[card] act=' + k + ' card=' + (S.card ? nameOf(S.card) : 'null') + ' sheet=' + (sheetKind() || 'null')
    + ' ws=' + ws + ' me=' + !!S.me);
}

async function blockOrReport(p) {
  const i = await ask({
    title: nameOf(p),
    message: '拉黑之后你看不到 TA 说话，TA 也发不进你的信箱；举报会交给乐园看 TA 最近的发言。',
    options: [{ title: '拉黑', primary: true }, { title: '举报' }, { title: '取消' }],
  });
  if (i === 0) await doBlock(p);
  else if (i === 1) await doReport(p);
}

export const isOwnCard = (p) => !!(p && S.me && p.id === S.me.id);

// One's own figure: what one can do about oneself.
const OWN_ACTS = {
  dress() { openPark(); return closeSheet(); },
  decorate() { openPark(); return closeSheet(); },
  me: () => openSheet('settings', { tab: 'me' }),
};

export function cardAct(k) {
  cardLog(k);
  const p = S.card;
  if (!p) return undefined;
  if (isOwnCard(p)) return Object.hasOwn(OWN_ACTS, k) ? OWN_ACTS[k]() : undefined;
  const name = nameOf(p);
  switch (k) {
    case 'greet':
      if (whisperTo(p.id, '👋 在忙吗？')) toast('已跟 ' + name + ' 打招呼');
      return closeSheet();
    case 'dm':
      closeSheet();
      S.dmWith = { id: p.id, name: p.name || '' };
      return openSheet('whisper', { person: S.dmWith });
    case 'file':
      return sendFileTo(p);
    case 'tea':
      if (whisperTo(p.id, '☕ 请你喝杯茶，歇一会儿')) toast('给 ' + name + ' 送了一杯茶');
      return closeSheet();
    case 'game':
      closeSheet();
      return openSheet('games', { person: p });
    case 'block':
      return blockOrReport(p);
    default:
      return undefined;
  }
}

export function showAbout() {
  return ask({
    title: 'Nookvale · 桌面小屋 v' + S.version,
    message: '待在屏幕角上，也能和朋友待在一起。\n' + server(),
    options: [{ title: '知道了', primary: true }],
  });
}

export function quitApp() {
  return invoke('quit', {}).catch(ignore);
}

export function pickGame(id) {
  const p = S.card;
  if (!p) return closeSheet();
  S.pendingGame = id;
  send({ t: 'invite', to: p.id, g: id });
  noteLog('约 ' + nameOf(p) + ' 玩 ' + id);
  return closeSheet();
}

export const api = {
  toast,
  closeSheet,
  openWeb: openPark,
  openPark,
  copy,
  switchTab,
  segPick,
  flip,
  rowAct,
  searchFriend,
  chatWith,
  saveNote,
  cardAct,
  pickGame,
  whisperTo,
  askPick,
  promptPick,
  login,
  register,
  changeServer,
  officeRun,
  officeCancel,
  revealOut,
  lanShare,
  lanCopy,
  lanPaste,
  lanFetch,
  lanCancel,
};

