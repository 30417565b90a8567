// The whisper sheet: the last messages with one person, and a line to write the next.
import { esc } from '../esc.js';
import { SIZE } from './tables.js';
import { head, onEnter, onClick, bindClose, focusSoon } from './common.js';

const SHOWN = 80;

export function renderWhisper(S, api) {
  const peer = S.dmWith || { id: '', name: '朋友' };
  const name = String(peer.name ?? '');
  const lines = ((S.dms && S.dms[peer.id]) || []).slice(-SHOWN);
  const list = lines.length
    ? lines.map((m) => `<div class="bub ${m && m.mine ? 'me' : 'them'}">${esc(m && m.text)}</div>`).join('')
    : `<div class="empty">${name ? '还没跟 ' + esc(name) + ' 说过话' : '还没说过话'}</div>`;
  const html = '<div class="paper whisper">'
    + head('悄悄话 · ' + name, S.me ? '' : '还没登录，先登录才能发')
    + `<div class="dmList" id="dmList">${list}</div>`
    + '<div class="dmFoot"><input id="dmIn" class="inp" maxlength="200" placeholder="说点什么，回车发送">'
    + '<button class="btn primary" data-act="send">发送</button></div>'
    + '</div>';

  function bind(root) {
    bindClose(root, api);
    const input = root.querySelector('#dmIn');
    const send = () => {
      const text = input.value.trim();
      if (!text) return;
      api.whisperTo(peer.id, text);
      input.value = '';
    };
    onClick(root, '[data-act="send"]', send);
    onEnter(input, send);
    const box = root.querySelector('#dmList');
    setTimeout(() => { box.scrollTop = box.scrollHeight; }, 60);
    focusSoon(input, 60);
  }

  return { html, w: SIZE.whisper.w, h: SIZE.whisper.h, bind };
}
