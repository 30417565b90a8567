// What the window draws, told to the native side so that clicks anywhere else reach the desktop
// and the programs below. The native side puts its own coarse rule back on every geometry change
// and says so ('region-reset'); the page answers with the boxes below once it has laid out for
// the new size. Reports are coalesced to one per frame and only sent when something changed.
import { invoke, listen, hasBridge } from './bridge.js';

// Everything drawn outside the floor. A new piece of the bar or the house needs its selector here,
// or it will show but let clicks through.
const PIECES = [
  '#ball', '#ball .badge', '#bUnread',
  '#col .rbtn', '#log', '#input', '#loginBtn', '#toast', '#menu', '.linkState',
  '#sheet > *',
];
// The floor's svg: scenery pieces, each figure with its name, the "+N" plate, the hover plate.
const FLOOR_PARTS = ':scope > :not(defs):not(.people):not(.crowd):not(.name-hover)';
const FLOOR_GROUPS = ':scope > .people > .fig, :scope > .crowd > *, :scope > .name-hover > *';
// The native side takes at most 256; merged before that.
const MAX_RECTS = 240;

function shown(el) {
  if (el.hidden || el.closest('[hidden]')) return false;
  return el.getClientRects().length > 0;
}

function boxOf(el) {
  const r = el.getBoundingClientRect();
  if (!(r.width > 0 && r.height > 0)) return null;
  return [r.left, r.top, r.width, r.height];
}

const inside = (a, o) => a[0] >= o[0] && a[1] >= o[1] && a[0] + a[2] <= o[0] + o[2] && a[1] + a[3] <= o[1] + o[3];
const touches = (a, b) => a[0] <= b[0] + b[2] && b[0] <= a[0] + a[2] && a[1] <= b[1] + b[3] && b[1] <= a[1] + a[3];
function union(a, b) {
  const x = Math.min(a[0], b[0]), y = Math.min(a[1], b[1]);
  return [x, y, Math.max(a[0] + a[2], b[0] + b[2]) - x, Math.max(a[1] + a[3], b[1] + b[3]) - y];
}

// Fewer boxes for a crowd: overlapping ones become their union, then, if still too many,
// neighbours in reading order. Never drops a drawn point.
export function mergeBoxes(boxes, max = MAX_RECTS) {
  // the scenery is drawn in layers: a box inside another adds nothing
  const bySize = boxes.slice().sort((a, b) => b[2] * b[3] - a[2] * a[3]);
  let list = [];
  for (const b of bySize) if (!list.some((o) => inside(b, o))) list.push(b);
  if (list.length <= max) return list;
  let merged = true;
  while (merged && list.length > max) {
    merged = false;
    const out = [];
    for (const b of list) {
      const i = out.findIndex((o) => touches(o, b));
      if (i >= 0) { out[i] = union(out[i], b); merged = true; } else out.push(b);
    }
    list = out;
  }
  list.sort((a, b) => a[1] - b[1] || a[0] - b[0]);
  while (list.length > max) {
    const next = [];
    for (let i = 0; i < list.length; i += 2) next.push(i + 1 < list.length ? union(list[i], list[i + 1]) : list[i]);
    list = next;
  }
  return list;
}

// The boxes of everything drawn now, in CSS px of the viewport, rounded outward to whole pixels.
export function drawnBoxes(doc = document) {
  const boxes = [];
  const add = (el) => { if (shown(el)) { const b = boxOf(el); if (b) boxes.push(b); } };
  for (const sel of PIECES) doc.querySelectorAll(sel).forEach(add);
  const svg = doc.querySelector('#floor svg');
  if (svg && shown(svg)) {
    svg.querySelectorAll(FLOOR_PARTS).forEach(add);
    svg.querySelectorAll(FLOOR_GROUPS).forEach(add);
  }
  return mergeBoxes(boxes.map(([x, y, w, h]) => {
    const x0 = Math.floor(x), y0 = Math.floor(y);
    return [x0, y0, Math.ceil(x + w) - x0, Math.ceil(y + h) - y0];
  }));
}

let last = '';
let pending = 0;
export const regionStats = { sent: 0, refused: 0, applied: 0 };

async function report() {
  pending = 0;
  // the window is changing size around a frozen page: the native rule holds until it is done
  if (document.body.classList.contains('geom-shift')) return;
  const w = innerWidth, h = innerHeight;
  const rects = drawnBoxes();
  if (!rects.length) return;
  const key = w + 'x' + h + ':' + rects.join(';');
  if (key === last) return;
  last = key;
  regionStats.sent++;
  let ok = false;
  try { ok = (await invoke('set_input_region', { w, h, rects })) === true; } catch (e) { ok = false; }
  if (ok) regionStats.applied++;
  else {
    // laid out for a size the window no longer has: the resize that follows asks again
    regionStats.refused++;
    if (last === key) last = '';
  }
}

export function scheduleRegion() {
  if (pending || !hasBridge()) return;
  pending = requestAnimationFrame(() => { report(); });
}

// Watches the page for anything that can change what is drawn.
export function startRegion() {
  if (!hasBridge()) return;
  const mo = new MutationObserver(scheduleRegion);
  mo.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['hidden', 'class', 'style', 'transform'] });
  addEventListener('resize', scheduleRegion);
  document.addEventListener('transitionend', scheduleRegion, true);
  document.addEventListener('animationend', scheduleRegion, true);
  listen('region-reset', () => { last = ''; scheduleRegion(); });
  scheduleRegion();
}
