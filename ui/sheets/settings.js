// The settings sheet: a rail of five tabs (me, mail, friends, rooms, settings) and the chosen pane.
import { esc } from '../esc.js';
import { IC } from '../icons.js';
import { renderAvatar } from '../floor.js';
import { SIZE, GAMES, dotColor } from './tables.js';
import { head, clock, row, toggle, seg, miniBtn, onEnter, onClick, keyClicks, bindClose } from './common.js';

const TABS = [
  { id: 'me', label: '我', icon: 'person' },
  { id: 'mail', label: '信箱', icon: 'mail' },
  { id: 'friends', label: '好友', icon: 'friends' },
  { id: 'rooms', label: '房间', icon: 'house' },
  { id: 'settings', label: '设置', icon: 'slider' },
];

const MAIL_SHOWN = 40;
const FRIENDS_SHOWN = 30;

const sect = (title, first = false) => `<div class="sect"${first ? ' style="padding-top:0"' : ''}>${esc(title)}</div>`;
const empty = (text) => `<div class="empty">${esc(text)}</div>`;
const uidOf = (S) => (S.me && S.me.uid ? String(S.me.uid) : '');

function paneMe(S) {
  const me = S.me;
  const uid = uidOf(S);
  const prefs = S.prefs || {};
  const name = me ? me.name || '朋友' : '还没登录';
  const card = '<div class="meCard">'
    + `<div class="av">${renderAvatar(me && me.outfit)}</div>`
    + '<div style="flex:1;min-width:0;display:flex;flex-direction:column;justify-content:center;gap:5px">'
    + `<b>${esc(name)}</b>`
    + `<div class="idline"><span>${uid ? '好友 ID ' + esc(uid) : '登录后就有好友 ID'}</span>${miniBtn('复制', 'copyid')}</div>`
    + `<small>★ ${esc((me && me.coins) || 0)} 枚鱼币</small>`
    + '</div></div>';
  const noteRow = '<div class="row" style="display:block"><div class="rt"><b>写一句现在在干嘛</b></div>'
    + `<input id="noteIn" class="inp" style="display:block;width:100%;margin-top:6px" placeholder="比如：在写周报，别喊我" value="${esc(prefs.note || '')}"></div>`;
  return card
    + row({ title: '状态', note: '勿扰时不弹悄悄话提示', right: seg('dnd', [['在线', 0], ['勿扰', 1]], prefs.dnd ? 1 : 0, '状态') })
    + noteRow
    + row({ title: '换装', note: '在网页里换，桌面上的小人跟着变', act: 'dress', chev: true })
    + row({ title: '邀请朋友加我', note: '复制网址和好友 ID，粘贴给 TA', act: 'invite', chev: true })
    + row({ title: '退出登录', note: '网页那边也会一起退出', act: 'logout' });
}

const MAIL_LOOK = {
  file: { icon: 'clip', tint: '#2E5A8E' },
  dm: { icon: 'chat', tint: '#B23A2C' },
};
const LETTER = { icon: 'mail', tint: '#94742B' };

function paneMail(S, f) {
  const all = Array.isArray(S.mails) ? S.mails : [];
  const list = all.filter((m) => m && (f === 1 ? m.k === 'dm' : f === 2 ? m.k === 'file' : true));
  const picker = `<div style="margin-bottom:10px">${seg('mail', [['全部', 0], ['消息', 1], ['文件', 2]], f, '信箱里显示')}</div>`;
  if (!list.length) {
    return picker + empty(f === 0 ? '信箱是空的。有人给你写信、发文件，就会出现在这儿。' : '这一类还没有东西。');
  }
  const rows = list.slice(-MAIL_SHOWN).reverse().map((m) => {
    const look = Object.hasOwn(MAIL_LOOK, m.k) ? MAIL_LOOK[m.k] : LETTER; // a kind like "constructor" is a letter too
    return '<div class="mail">'
      + `<span class="ic" style="color:${look.tint}">${IC[look.icon]}</span>`
      + `<div style="flex:1;min-width:0"><b>${esc(m.fromName || '乐园')}</b><small>${esc(m.text)}</small></div>`
      + `<span class="at">${clock(m.at)}</span></div>`;
  });
  return picker + rows.join('');
}

function searchResult(search, friends) {
  if (!search || !search.done) return '';
  const hit = search.hit;
  if (!hit) return empty('没有找到「' + (search.q || '') + '」。ID 是六位数字，名字要一字不差。');
  // a request answered since the search shows as the friendship it became
  const isFriend = (hit.isFriend ?? hit.friend) || friends.some((f) => f && f.id === hit.id);
  const note = (text) => `<span style="font-size:11px;color:var(--text2);flex:none">${text}</span>`;
  const right = isFriend ? note('已是好友') : hit.sent ? note('申请已发出') : miniBtn('加好友', 'addfriend', ' primary');
  return row({ title: hit.name || '朋友', note: 'ID ' + (hit.uid || '') + (hit.online ? ' · 在线' : ' · 不在线'), right });
}

function friendRow(f, i) {
  const name = String((f && f.name) || '');
  const letter = Array.from(name)[0] || '友';
  return '<div class="row">'
    + `<span class="dot" style="background:${dotColor(f && f.id)}">${esc(letter)}</span>`
    + `<div class="rt"><b>${esc(name || '朋友')}</b><small>${f && f.online ? '在线' : '离线'}</small></div>`
    + `<button class="btn mini" data-chat="${i}">聊天</button></div>`;
}

function paneFriends(S) {
  const uid = uidOf(S);
  const search = S.search || {};
  const friends = Array.isArray(S.friends) ? S.friends : [];
  const list = friends.length
    ? friends.slice(0, FRIENDS_SHOWN).map(friendRow).join('')
    : empty('还没有好友。用上面的查找加一个，或者在网页里加。');
  return row({ title: '我的好友 ID', note: uid || '登录后才有', right: miniBtn('复制', 'copyid') })
    + '<div class="fsearch">'
    + `<input id="fq" class="inp" placeholder="输入好友 ID 或完整名字" value="${esc(search.q || '')}">`
    + '<button class="btn primary" data-act="find">查找</button></div>'
    + searchResult(search, friends)
    + sect('我的好友（' + friends.length + '）')
    + list;
}

function paneRooms() {
  return sect('能约的桌子（开局在网页里）', true)
    + GAMES.map((g) => row({ title: g.name, note: g.sub, act: 'room', attrs: ` data-g="${g.id}"`, chev: true })).join('');
}

// a setting turned on and off by its switch, which is named by the row's title
const switchRow = (title, note, name, on) => row({ title, note, right: toggle(name, on, title) });
const linkNote = (link) => (!link || link.up ? '' : link.bad ? ' · 地址不对' : link.tries ? ' · 连不上' : ' · 正在连接');

function paneSettings(S) {
  const p = S.prefs || {};
  const blocked = Object.keys(S.blockedNames || {}).length;
  return sect('小屋', true)
    + row({ title: '大小', note: '小人和家具一起缩放', right: seg('scale', [['小', 0], ['中', 1], ['大', 2]], [0, 1, 2].includes(p.scale) ? p.scale : 1, '大小') })
    + row({ title: '模式', note: '办公模式下鼠标走开就收起来', right: seg('office', [['Nookvale', 0], ['办公', 1]], p.officeMode ? 1 : 0, '模式') })
    + row({ title: '布置小屋', note: '搬家具、换壁纸在网页里弄', act: 'decorate', chev: true })
    + switchRow('显示聊天记录', '长条左边那块半透明的话本', 'log', !p.logHidden)
    + sect('提醒')
    + switchRow('私聊提醒', '有人发悄悄话时在长条上弹一句', 'dmAlert', p.dmAlert === true)
    + switchRow('提示音', '来消息时响一声', 'dmSound', p.dmSound === true)
    + switchRow('桌面通知', '收起来时，悄悄话、邀请和提到你弹到桌面上', 'deskNotify', p.deskNotify !== false)
    + switchRow('全屏或共享屏幕时藏起来', '看视频、开会的时候不挡着', 'hideFullscreen', p.hideFullscreen === true)
    + sect('文件')
    + switchRow('自动接收好友的文件', '关掉之后要先问一句', 'autoFiles', p.autoFiles === true)
    + sect('隐私')
    + row({ title: '黑名单', note: blocked + ' 人', act: 'blacklist', chev: true })
    + sect('通用')
    + switchRow('开机自动启动', '登录后在右下角等你', 'autostart', S.autostart === true)
    + row({ title: '藏起来 1 小时', note: '长条和小球都先躲一躲', right: miniBtn('藏起来', 'rest') })
    + row({ title: '服务器地址', note: (S.serverHost || '') + linkNote(S.link), right: miniBtn('修改', 'server') })
    + row({ title: '重新看新手引导', act: 'guide', chev: true })
    + sect('版本')
    + row({ title: '桌面Nookvale', note: '当前 v' + (S.version || ''), right: miniBtn('检查更新', 'update') });
}

export function renderSettings(S, api) {
  const opts = S.sheet || {};
  const tab = TABS.find((t) => t.id === opts.tab) || TABS[0];
  const f = opts.mailFilter === 1 || opts.mailFilter === 2 ? opts.mailFilter : 0;
  const pane = tab.id === 'mail' ? paneMail(S, f)
    : tab.id === 'friends' ? paneFriends(S)
      : tab.id === 'rooms' ? paneRooms()
        : tab.id === 'settings' ? paneSettings(S)
          : paneMe(S);
  const rail = TABS.map((t) => `<button data-tab="${t.id}"${t === tab ? ' class="on" aria-current="page"' : ''}>${IC[t.icon]}<span>${t.label}</span></button>`);
  const html = '<div class="paper settings">'
    + `<div class="rail">${rail.join('')}</div>`
    + `<div class="sbody">${head(tab.label, '', '<span style="flex:1"></span>')}<div class="scroll">${pane}</div></div>`
    + '</div>';

  function bind(root) {
    bindClose(root, api);
    onClick(root, '[data-tab]', (el) => api.switchTab(el.dataset.tab));
    onClick(root, '[data-seg] button', (el) => api.segPick(el.closest('[data-seg]').dataset.seg, Number(el.dataset.v)));
    onClick(root, '[data-flip]', (el) => api.flip(el.dataset.flip, !el.classList.contains('on')));
    // a button inside a row must not also fire the row
    onClick(root, 'button[data-act], .row[data-act]', (el, e) => { e.stopPropagation(); api.rowAct(el.dataset.act, el); });
    keyClicks(root, '.row[role="button"]');
    onClick(root, '[data-chat]', (el) => api.chatWith(Number(el.dataset.chat)));
    const note = root.querySelector('#noteIn');
    if (note) {
      onEnter(note, () => note.blur());
      note.addEventListener('blur', () => api.saveNote(note.value.trim()));
    }
    const fq = root.querySelector('#fq');
    onEnter(fq, () => api.searchFriend(fq.value.trim()));
  }

  return { html, w: SIZE.settings.w, h: SIZE.settings.h, bind };
}
