// The office sheet: one card per tool, and a footer with the progress (and a cancel button
// while a run is busy) or the last outcome.
import { esc, safeColor } from '../esc.js';
import { OFFICE_TOOLS } from '../office-tools.js';
import { SIZE } from './tables.js';
import { head, miniBtn, onClick, bindClose } from './common.js';

const HINT = '选一个工具，点一下挑文件';

function card(t, busy) {
  const tint = safeColor(t.tint, '#94742B');
  const tile = `background:${tint}1f;color:${tint};border:1px solid ${tint}59`;
  return `<button class="tool" data-tool="${esc(t.id)}"${busy ? ' disabled' : ''}>`
    + `<span class="badge2" style="${tile}">${esc(t.badge)}</span>`
    + `<span style="min-width:0"><b>${esc(t.title)}</b><small>${esc(t.sub)}</small></span></button>`;
}

export function renderOffice(S, api) {
  const o = S.office || {};
  const busy = !!o.busy;
  const status = o.status ? String(o.status) : '';
  const foot = '<div class="officeFoot">'
    + (busy ? '<span class="spinner"></span>' : '')
    + (status ? `<span class="st">${esc(status)}</span>` : `<span class="st hint">${HINT}</span>`)
    + (busy ? `<button class="btn mini" data-act="cancel"${o.cancelling ? ' disabled' : ''}>取消</button>` : '')
    + (o.lastOut && !busy ? miniBtn('在文件夹里显示', 'reveal') : '')
    + '</div>';
  const html = '<div class="paper office">'
    + head('办公工具', '全部在本机转换，文件不会上传')
    + `<div class="scroll"><div class="grid">${OFFICE_TOOLS.map((t) => card(t, busy)).join('')}</div></div>`
    + foot
    + '</div>';

  function bind(root) {
    bindClose(root, api);
    onClick(root, 'button.tool[data-tool]', (el) => api.officeRun(el.dataset.tool));
    onClick(root, '[data-act="reveal"]', () => api.revealOut());
    onClick(root, '[data-act="cancel"]', () => api.officeCancel());
  }

  return { html, w: SIZE.office.w, h: SIZE.office.h, bind };
}
