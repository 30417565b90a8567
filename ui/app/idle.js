// Nobody around: after a minute without the pointer over the window and without anything
// happening, the body gets the class `idle` and the style sheet holds the endless animations on
// their first frame (an idle engine would otherwise redraw 60 times a second all day). The
// pointer coming in, a key, a server message or a change of what the page shows starts them again.
export const IDLE_MS = 60000;

const now = () => performance.now();
// body classes that come and go on their own and say nothing about a person being around
const OWN = new Set(['idle', 'geom-shift']);

let last = 0;
let timer = null;
let over = false;
let seen = '';
// The text field whose caret was stopped: a blinking caret repaints the window twice a second.
// It keeps the focus (read-only fields draw no caret), so a key typed later still lands in it.
let hushed = null;

export const isIdle = () => document.body.classList.contains('idle');

// One timer at a time; frequent stirs only move `last`, the timer looks again when it fires.
function arm() {
  if (timer !== null || over) return;
  timer = setTimeout(check, Math.max(0, last + IDLE_MS - now()));
}

function check() {
  timer = null;
  if (over) return;
  if (now() - last < IDLE_MS) arm();
  else rest();
}

function rest() {
  document.body.classList.add('idle');
  const el = document.activeElement;
  if (el && el.matches('input:not([type]), input[type="text"], input[type="password"], input[type="search"], textarea') && !el.readOnly) {
    el.readOnly = true;
    hushed = el;
  }
}

// Something happened: animations run (again) and the minute starts over.
export function stir() {
  last = now();
  if (isIdle()) {
    document.body.classList.remove('idle');
    if (hushed) hushed.readOnly = false;
    hushed = null;
  }
  arm();
}

function bodyClasses() {
  return [...document.body.classList].filter((c) => !OWN.has(c)).sort().join(' ');
}

export function initIdle() {
  const root = document.documentElement;
  // Qt WebEngine reports the pointer leaving the window only as mouse events (no pointerleave),
  // and after that no pointerenter either: mouseenter / mouseleave are what both engines send.
  root.addEventListener('mouseenter', () => { over = true; stir(); });
  root.addEventListener('mouseleave', () => { over = false; stir(); });
  root.addEventListener('pointerdown', stir);
  // capture: the field is writable again before the key's character is inserted
  document.addEventListener('keydown', stir, true);
  // A mode change or a login shows in the body classes; a new house or sheet in their holders.
  seen = bodyClasses();
  const watch = new MutationObserver((records) => {
    const cur = bodyClasses();
    const changed = cur !== seen || records.some((r) => r.target !== document.body);
    seen = cur;
    if (changed) stir();
  });
  watch.observe(document.body, { attributes: true, attributeFilter: ['class'] });
  for (const id of ['house', 'sheet']) {
    const el = document.getElementById(id);
    if (el) watch.observe(el, { childList: true, subtree: true, characterData: true });
  }
  stir();
}
