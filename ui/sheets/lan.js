// The LAN sheet: share one file as a link, or receive one from a friend's link.
import { esc } from '../esc.js';
import { SIZE } from './tables.js';
import { head, onClick, bindClose } from './common.js';

// 322 px hold the two halves only when the share label and its note stay one-line `.st`s (the
// 34 px floor is for the status line's two lines), the link box shows three lines and scrolls for
// the rest, and the gaps around the link and the rule are 8 px.
const ONE_LINE = 'style="min-height:0;min-width:0;white-space:nowrap;overflow:hidden;text-overflow:ellipsis"';
const FIXED = 'style="flex:none"';

const pctOf = (v) => {
  const n = Number(v);
  return Number.isFinite(n) ? Math.max(0, Math.min(100, n)) : 0;
};

// Which kind of link the receive field holds: 'ordered' (made by this version: its frames are sealed
// in order, so nobody on the way can reorder or cut the file), 'old', or '' when it is no link yet.
// Read the way the native side reads it: the path after the host, leading slashes dropped.
export function linkKind(text) {
  let s = String(text ?? '').trim();
  if (s.length <= 7 || !s.toLowerCase().startsWith('http://')) return '';
  const hash = s.indexOf('#');
  if (hash >= 0) s = s.slice(0, hash);
  while (s.startsWith('http://')) s = s.slice(7);
  const slash = s.indexOf('/');
  const path = slash < 0 ? '' : s.slice(slash + 1).replace(/^\/+/, '');
  return path.startsWith('f3/') ? 'ordered' : 'old';
}

const KIND_TEXT = {
  ordered: '新式链接：路上没人能调换或截断内容',
  old: '旧式链接：途中可能被人调换或截断，请对方重发一条新链接',
  '': '',
};

// The note beside "收文件" for what the field holds; written in place while the user types.
function showKind(el, text) {
  const kind = linkKind(text);
  el.className = 'kind' + (kind ? ' ' + kind : '');
  el.textContent = KIND_TEXT[kind];
  el.title = KIND_TEXT[kind];
}

export function renderLan(S, api) {
  const l = S.lan || {};
  const link = l.link ? String(l.link) : '';
  const busy = !!l.busy;
  // the drop target for one file from the desktop: the whole sending half
  const send = '<div data-drop="send">'
    + '<div class="sect" style="padding-top:0">发文件</div>'
    + `<div class="ln" style="margin-bottom:8px"><button class="btn primary" data-act="pick" ${FIXED}>选一个文件…</button>`
    + `<span class="st" ${ONE_LINE}>${esc(l.shareName || '还没选文件')}</span></div>`
    + (link ? `<div class="link">${esc(link)}</div>` : '<div class="link off">选好文件后，这里出现一条链接</div>')
    + '<div class="ln" style="margin:8px 0 0">'
    + `<button class="btn mini" data-act="copy" ${FIXED}${link ? '' : ' disabled'}>复制链接</button>`
    + `<span class="st" ${ONE_LINE}>${esc(l.shareStatus || (link ? '发给同一个 Wi-Fi 下的朋友，让 TA 粘到这里接收' : '链接只在这台机器上有效，别人要跟你同一个 Wi-Fi'))}</span></div>`
    + '</div>';
  const kind = linkKind(l.paste);
  const recv = '<div class="sect" style="padding-top:0;display:flex;align-items:baseline;gap:10px">收文件'
    + `<span id="lanKind" class="kind${kind ? ' ' + kind : ''}" title="${KIND_TEXT[kind]}">${KIND_TEXT[kind]}</span></div>`
    + '<div class="ln">'
    + `<input id="lanLink" class="inp" placeholder="把朋友给的链接粘在这里（带 #k= 那段）" value="${esc(l.paste || '')}">`
    + `<button class="btn" data-act="recv" ${FIXED}${busy ? ' disabled' : ''}>接收</button>`
    + (busy ? `<button class="btn" data-act="stopRecv" ${FIXED}>取消</button>` : '')
    + '</div>'
    + `<div class="bar2"><i style="width:${pctOf(l.pct)}%"></i></div>`
    + `<div class="st" style="white-space:pre-line;line-height:17px">${esc(l.status || '收到的东西会存到「下载」文件夹')}</div>`;
  const html = '<div class="paper lan">'
    + head('局域网传文件', '同一个 Wi-Fi 下直连，不经过服务器')
    + `<div class="pad">${send}<div class="sep2" style="margin:8px 0"></div>${recv}</div>`
    + '</div>';

  function bind(root) {
    bindClose(root, api);
    const input = root.querySelector('#lanLink');
    onClick(root, '[data-act="pick"]', () => api.lanShare());
    onClick(root, '[data-act="copy"]', () => api.lanCopy());
    const kindNote = root.querySelector('#lanKind');
    input.addEventListener('input', () => {
      api.lanPaste(input.value);
      showKind(kindNote, input.value);
    });
    onClick(root, '[data-act="recv"]', () => api.lanFetch(input.value.trim()));
    onClick(root, '[data-act="stopRecv"]', () => api.lanCancel());
  }

  return { html, w: SIZE.lan.w, h: SIZE.lan.h, bind };
}
