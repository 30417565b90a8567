// Where the keyboard focus goes when a sheet closes or gives way: back to the control that opened
// it. A sheet that a dialog stood in for gets its focused control back once the dialog answers.
import { S } from './state.js';
import { focusSoon } from '../sheets/common.js';

const $ = (id) => document.getElementById(id);

let shown = null; // {kind, tab} of the sheet drawn now, null while none is open
let opener = null; // the control outside the sheet that had the focus when it opened
let inside = null; // {kind, tab, sel}: the control focused last inside the sheet
const given = []; // sheets a dialog stands in for, with the control they had focused

const isDialog = (kind) => kind === 'ask' || kind === 'prompt';
const sameSheet = (a, b) => !!a && !!b && a.kind === b.kind && (a.tab || null) === (b.tab || null);
const visible = (el) => !!el && el.isConnected && el.getClientRects().length > 0;
const lost = () => !document.activeElement || document.activeElement === document.body || $('sheet').contains(document.activeElement);

// A control found again in a redrawn sheet: by its id, else by its data attributes.
function selectorOf(el) {
  if (el.id) return '#' + CSS.escape(el.id);
  const attrs = [...el.attributes].filter((x) => x.name.startsWith('data-'));
  return attrs.length ? attrs.map((x) => `[${x.name}="${CSS.escape(x.value)}"]`).join('') : null;
}

function focusIn(sheet, sel) {
  const el = sel && sheet.querySelector(sel);
  if (el) focusSoon(el, 0);
}

function closed() {
  const back = opener;
  shown = null;
  opener = null;
  inside = null;
  given.length = 0;
  if (!lost()) return;
  const to = visible(back) ? back : visible($('input')) ? $('input') : null;
  if (to) to.focus({ preventScroll: true });
}

function drawn(sheet) {
  const now = { kind: S.sheet.kind, tab: S.sheet.tab || null };
  if (!shown) {
    const a = document.activeElement;
    opener = a && a !== document.body && !sheet.contains(a) ? a : null;
    shown = now;
    return;
  }
  if (sameSheet(shown, now)) return;
  if (isDialog(now.kind) && !isDialog(shown.kind)) {
    given.push(inside && sameSheet(inside, shown) ? inside : { ...shown, sel: null });
  }
  const was = inside;
  shown = now;
  if (!lost()) return;
  const back = given.length && sameSheet(given[given.length - 1], now) && !isDialog(now.kind) ? given.pop() : null;
  if (back) focusIn(sheet, back.sel);
  // another tab of the same sheet: the tab button pressed is there again
  else if (was && was.kind === now.kind) focusIn(sheet, was.sel);
}

export function bindFocusBack() {
  const sheet = $('sheet');
  document.addEventListener('focusin', (e) => {
    if (!S.sheet || !sheet.contains(e.target)) return;
    inside = { kind: S.sheet.kind, tab: S.sheet.tab || null, sel: selectorOf(e.target) };
  });
  new MutationObserver(() => {
    if (S.sheet && sheet.firstChild) drawn(sheet);
    else if (!S.sheet && shown) closed();
  }).observe(sheet, { childList: true, attributes: true, attributeFilter: ['hidden'] });
}
