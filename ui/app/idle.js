// Nobody around: after a minute without the pointer over the window and without anything
// happening, the body gets the class `idle` and the style sheet holds the endless animations on
// their first frame (an idle engine would otherwise redraw 60 times a second all day). The
// pointer coming in, a server message or a change of what the page shows starts them again.
export const IDLE_MS = 60000;

const now = () => performance.now();
// body classes that come and go on their own and say nothing about a person being around
const OWN = new Set(['idle', 'geom-shift']);

let last = 0;
let timer = null;
let over = false;
let seen = '';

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
  else document.body.classList.add('idle');
}

// Something happened: animations run (again) and the minute starts over.
export function stir() {
  last = now();
  document.body.classList.remove('idle');
  arm();
}

function bodyClasses() {
  return [...document.body.classList].filter((c) => !OWN.has(c)).sort().join(' ');
}

export function initIdle() {
  const root = document.documentElement;
  root.addEventListener('pointerenter', () => { over = true; stir(); });
  root.addEventListener('pointerleave', () => { over = false; stir(); });
  root.addEventListener('pointerdown', stir);
  document.addEventListener('keydown', stir);
  // A mode change or a login shows in the body classes; a new house or sheet in their holders.
  seen = bodyClasses();
  const watch = new MutationObserver((records) => {
    if (records.some((r) => r.target !== document.body)) return stir();
    const cur = bodyClasses();
    if (cur !== seen) {
      seen = cur;
      stir();
    }
  });
  watch.observe(document.body, { attributes: true, attributeFilter: ['class'] });
  for (const id of ['house', 'sheet']) {
    const el = document.getElementById(id);
    if (el) watch.observe(el, { childList: true, subtree: true, characterData: true });
  }
  stir();
}
