// Dragging and the lock: the house moves itself through move_to, the bar asks the native side for
// a system move unless it is locked.
import { S, LS } from './state.js';
import { invoke, dragWindow } from './bridge.js';
import { toast } from './notify.js';
import { IC } from '../icons.js';

const $ = (id) => document.getElementById(id);
const DRAG_THRESHOLD = 4;

export function drawLock() {
  const lock = $('btnLock');
  lock.classList.toggle('on', S.locked);
  lock.innerHTML = IC[S.locked ? 'lock' : 'unlock'];
}

export function toggleLock() {
  S.locked = !S.locked;
  LS.set('locked', S.locked);
  drawLock();
  toast(S.locked ? '横条锁住了，不会再被拖走' : '可以拖了');
}

// One frame of the house following the pointer; the next frame is asked for only after this move
// is done, so moves never queue up. A move that came while the frame was out gets one more frame,
// and so does the release: on a busy machine the pointer's last step would otherwise be lost.
// Where the native side can tell the pointer in device pixels, the point of the house that was
// pressed is put back under it: screen coordinates keep each monitor's origin and scale only
// inside it, so screenX × scale jumps when the window passes onto another monitor. Nothing here
// depends on when an answer arrives, so a slow page cannot leave the house behind.
async function followPointer(p) {
  try {
    const r = await invoke('pointer_pos', {});
    if (p.target) {
      const at = Array.isArray(r) && Number.isFinite(r[0]) && Number.isFinite(r[1])
        ? { x: Math.round(r[0] - p.cx * p.win.s), y: Math.round(r[1] - p.cy * p.win.s) }
        : p.target;
      await invoke('move_to', at);
    }
  } catch (e) { /* a lost frame is no error */ }
  p.raf = false;
  if (p.again && p.target) { p.again = false; nextFrame(p); }
}

function nextFrame(p) {
  p.raf = true;
  requestAnimationFrame(() => followPointer(p));
}

// onClick: a press on the house that did not move; onMenu: right-click on the house.
export function bindDrag({ onClick, onMenu }) {
  const ball = $('ball');
  let press = null;
  // Past the threshold the press is a drag; the window follows once its place is known.
  const step = (p, at) => {
    const s = p.win ? p.win.s : 1;
    const dx = (at.x - p.sx) * s;
    const dy = (at.y - p.sy) * s;
    if (!p.moved && Math.hypot(dx, dy) < DRAG_THRESHOLD) return;
    p.moved = true;
    if (!p.win) return;
    p.target = { x: Math.round(p.win.x + dx), y: Math.round(p.win.y + dy) };
    if (p.raf) p.again = true;
    else nextFrame(p);
  };
  ball.addEventListener('pointerdown', (e) => {
    if (e.button !== 0) return;
    const me = { sx: e.screenX, sy: e.screenY, cx: e.clientX, cy: e.clientY, win: null, moved: false, target: null, raf: false };
    press = me;
    try { ball.setPointerCapture(e.pointerId); } catch (err) { /* capture is a nicety */ }
    invoke('win_pos', {}).then((r) => {
      if (!Array.isArray(r) || me.cancelled) return;
      me.win = { x: r[0], y: r[1], s: Number(r[2]) || 1 };
      // moves made before the window's place was known are not lost, even when the house was
      // already let go: the latest one counts
      if (me.last) step(me, me.last);
    }, () => {});
  });
  ball.addEventListener('pointermove', (e) => {
    const p = press;
    if (!p) return;
    p.last = { x: e.screenX, y: e.screenY };
    step(p, p.last);
    if (p.moved) ball.classList.add('dragging');
  });
  const end = (e) => {
    const p = press;
    if (!p) return;
    try { ball.releasePointerCapture(e.pointerId); } catch (err) { /* not captured */ }
    press = null;
    ball.classList.remove('dragging');
    if (e.type !== 'pointerup') {
      // the system took the pointer away: the house stays where it is
      p.cancelled = true;
      p.target = null;
      return;
    }
    // the house ends where it was let go
    p.last = { x: e.screenX, y: e.screenY };
    step(p, p.last);
    if (!p.moved) onClick();
  };
  ball.addEventListener('pointerup', end);
  ball.addEventListener('pointercancel', end);
  ball.addEventListener('contextmenu', (e) => {
    e.preventDefault();
    onMenu();
  });

  $('floor').addEventListener('pointerdown', (e) => {
    if (e.button !== 0 || S.locked) return;
    if (e.target.closest('[data-pid],[data-door]')) return;
    dragWindow();
  });
  $('bar').addEventListener('pointerdown', (e) => {
    if (e.button !== 0 || S.locked) return;
    if (e.target.closest('button,input,textarea,select,#log,#floor,#menu')) return;
    dragWindow();
  });
}
