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

// One frame of the house following the native pointer; the next frame is asked for only after
// this move is done, so moves never queue up. A move that came while the frame was out gets one
// more frame: on a busy machine the pointer's last step would otherwise be lost.
async function followPointer(p) {
  try {
    const r = await invoke('pointer_pos', {});
    if (p.target && Array.isArray(r)) {
      await invoke('move_to', { x: p.win.x + r[0] - p.ptr.x, y: p.win.y + r[1] - p.ptr.y });
    }
  } catch (e) { /* a lost frame is no error */ }
  p.raf = false;
  if (p.again && p.target) { p.again = false; nextFrame(p); }
}

function nextFrame(p) {
  p.raf = true;
  requestAnimationFrame(() => {
    if (p.ptr) return followPointer(p);
    p.raf = false;
    if (p.target) invoke('move_to', p.target).catch(() => {});
    return undefined;
  });
}

// onClick: a press on the house that did not move; onMenu: right-click on the house.
export function bindDrag({ onClick, onMenu }) {
  const ball = $('ball');
  let press = null;
  ball.addEventListener('pointerdown', (e) => {
    if (e.button !== 0) return;
    const me = { sx: e.screenX, sy: e.screenY, win: null, moved: false, target: null, raf: false };
    press = me;
    try { ball.setPointerCapture(e.pointerId); } catch (err) { /* capture is a nicety */ }
    invoke('win_pos', {}).then((r) => {
      if (press !== me || !Array.isArray(r)) return;
      me.win = { x: r[0], y: r[1], s: Number(r[2]) || 1 };
      // moves made before the window's place was known are not lost: the latest one counts
      if (me.last) step(me, me.last);
    }, () => {});
    // Where the native side can tell the pointer in device pixels, the house follows that: screen
    // coordinates keep each monitor's origin and scale only inside it, so screenX × scale jumps
    // when the window passes onto another monitor.
    invoke('pointer_pos', {}).then((r) => {
      if (press === me && Array.isArray(r)) me.ptr = { x: r[0], y: r[1] };
    }, () => {});
  });
  const step = (p, at) => {
    const dx = (at.x - p.sx) * p.win.s;
    const dy = (at.y - p.sy) * p.win.s;
    if (!p.moved && Math.hypot(dx, dy) < DRAG_THRESHOLD) return;
    p.moved = true;
    ball.classList.add('dragging');
    p.target = { x: Math.round(p.win.x + dx), y: Math.round(p.win.y + dy) };
    if (p.raf) p.again = true;
    else nextFrame(p);
  };
  ball.addEventListener('pointermove', (e) => {
    const p = press;
    if (!p) return;
    p.last = { x: e.screenX, y: e.screenY };
    if (p.win) step(p, p.last);
  });
  const end = (e) => {
    const p = press;
    if (!p) return;
    try { ball.releasePointerCapture(e.pointerId); } catch (err) { /* not captured */ }
    press = null;
    p.target = null;
    ball.classList.remove('dragging');
    if (!p.moved && e.type === 'pointerup') onClick();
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
