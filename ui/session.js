// What the page does with each message from the server: one entry, handle(o).
import { S, LS, server } from './state.js';
import { invoke } from './bridge.js';
import { send } from './net.js';
import {
  toast, ping, renderAll, renderBadges, renderFloorView, syncBar, openSheet, closeSheet, hooks,
} from './view.js';

const ROOM_KEEP = 300;
const DM_KEEP = 300;
const DUP_WINDOW = 6;
const DUP_MS = 2500;

export const GAME_NAMES = {
  gomoku: '五子棋', xq: '中国象棋', animal: '斗兽棋', tiaoqi: '跳棋', uno: '最后一张',
  ddz: '斗地主', tank: '坦克小队', draw: '你画我猜', idiom: '成语接龙', bus: '追公交',
};
export function gameName(id) { return GAME_NAMES[id] || '游戏'; }

const sheetIs = (kind) => S.sheet && S.sheet.kind === kind;
const isMe = (id) => !!(S.me && id === S.me.id);

export function saveTokenToWeb(tk) {
  invoke('save_token', { server: server(), token: tk }).catch(() => {});
}

function keepToken(tk) {
  S.token = tk;
  LS.set('token', tk);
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

export function handle(o) {
  switch (o.t) {
    case 'welcome': {
      S.retry = 0;
      S.me = o.me || null;
      if (o.token) keepToken(o.token);
      S.online = (Array.isArray(o.players) ? o.players : []).filter((p) => p && p.id && !isMe(p.id));
      S.world = Array.isArray(o.chat) ? o.chat.slice(-ROOM_KEEP).filter((m) => m && !S.blocked.has(m.from)) : [];
      const fr = S.me && Array.isArray(S.me.friends) ? S.me.friends : [];
      S.friends = fr.filter((f) => f && f.id).map((f) => ({ id: f.id, name: f.name || '朋友', uid: f.uid || '', online: false }));
      if (sheetIs('login')) closeSheet();
      send({ t: 'mail' });
      renderAll();
      return;
    }
    case 'pjoin':
    case 'pupd': {
      const p = o.p;
      if (!p || !p.id || isMe(p.id)) return;
      upsert(p);
      renderFloorView();
      renderBadges();
      syncBar();
      if (sheetIs('card') && S.card && S.card.id === p.id) {
        S.card = p;
        openSheet('card', { person: p });
      }
      return;
    }
    case 'pleave':
      if (o.id == null) return;
      S.online = S.online.filter((p) => p.id !== o.id);
      renderFloorView();
      renderBadges();
      syncBar();
      return;
    case 'chat': {
      const m = o.msg;
      if (!m || !m.from || S.blocked.has(m.from)) return;
      S.world.push(m);
      if (S.world.length > ROOM_KEEP) S.world.splice(0, S.world.length - ROOM_KEEP);
      hooks.renderLog(false);
      return;
    }
    case 'dwhisper': {
      if (!o.from || S.blocked.has(o.from)) return;
      const at = Number(o.at) || Date.now();
      const text = o.text == null ? '' : String(o.text);
      const name = o.fromName || '朋友';
      const added = pushDM(o.from, { id: 'in' + at, from: o.from, name, text, at, mine: false });
      if (!added) return;
      const p = S.prefs;
      if (!p.dnd && p.dmAlert) toast(name + '：' + text.slice(0, 20));
      if (p.dmSound && !p.dnd) ping();
      if (sheetIs('whisper') && S.dmWith && S.dmWith.id === o.from) openSheet('whisper', { person: S.dmWith });
      return;
    }
    case 'dwhisperOk':
      if (o.delivered === false) toast('对方不在线，上线后会在信箱里看到');
      return;
    case 'dgSent':
      toast('已约 ' + (o.name || '对方') + ' 玩「' + gameName(S.pendingGame) + '」，TA 在网页上就能接');
      return;
    case 'dgInvite':
      toast(((o.from && o.from.name) || '有人') + ' 约你玩「' + (o.title || '游戏') + '」，到网页上接一局');
      return;
    case 'dgNo':
      toast((o.name || '对方') + ' 这次没空');
      return;
    case 'dmail':
      S.mails = Array.isArray(o.list) ? o.list : [];
      renderBadges();
      renderFloorView();
      if (sheetIs('settings') && S.sheet.tab === 'mail') openSheet('settings', { tab: 'mail', mailFilter: S.sheet.mailFilter || 0 });
      return;
    case 'fsearch': {
      const h = o.hit;
      S.search = {
        q: o.q != null ? o.q : S.search.q,
        hit: h && h.id ? { id: h.id, name: h.name || '朋友', uid: h.uid || '', online: !!h.online, isFriend: !!h.friend } : null,
        done: true,
      };
      if (sheetIs('settings') && S.sheet.tab === 'friends') openSheet('settings', { tab: 'friends' });
      return;
    }
    case 'me':
      if (o.me) { S.me = o.me; renderAll(); }
      return;
    case 'acctOk':
      if (o.token) keepToken(o.token);
      if (S.me) { toast('账号登记好了，下次用账号密码登'); return; }
      send({ t: 'login', token: o.token, desk: true });
      return;
    case 'acctFail':
      S.loginErr = o.msg || '登录失败';
      if (sheetIs('login')) openSheet('login', {});
      else toast(S.loginErr);
      return;
    case 'loginFail':
      S.token = null;
      LS.set('token', null);
      S.me = null;
      S.loginErr = '登录态过期了，请重新登录';
      renderAll();
      openSheet('login', {});
      return;
    case 'banned':
      S.loginErr = o.msg || '这个账号被停用了';
      openSheet('login', {});
      return;
    case 'kicked':
      toast('这个账号在别处登录了');
      return;
    case 'notice':
      if (o.text) toast(String(o.text));
      return;
    default:
      return;
  }
}
