// The choice dialog and the one-line prompt. Each answers once, after its sheet has closed (or
// given way to the sheet it stood in for), so the code that waits for the answer may open the
// next sheet at once.
import { S } from './state.js';
import { openSheet, closeSheet } from './modes.js';

const isDialog = (sh) => !!sh && (sh.kind === 'ask' || sh.kind === 'prompt');

// A dialog stands in for the sheet the user was in and gives it back after the answer; a dialog
// over a dialog gives back the first one's sheet.
function dialog(kind, a) {
  return new Promise((resolve) => {
    const cur = S.sheet;
    const back = isDialog(cur) ? (S.ask && S.ask.back) || null : cur ? { ...cur } : null;
    S.ask = { ...a, settle: resolve, back };
    openSheet(kind, {});
  });
}

// a: {title, message, options: [{title, primary}], vertical} → index chosen, or null
export const ask = (a) => dialog('ask', a);

// a: {title, note, placeholder, value, secure} → text (trimmed), or null
export const promptSheet = (a) => dialog('prompt', a);

async function answer(v) {
  const a = S.ask;
  const settle = a && a.settle;
  const back = a && a.back;
  if (back && isDialog(S.sheet)) {
    S.ask = null;
    const { kind, ...opts } = back;
    await openSheet(kind, opts);
  } else {
    await closeSheet();
  }
  if (typeof settle === 'function') settle(v);
}

export const askPick = (i) => answer(i);
export const promptPick = (v) => answer(v);
export const dismiss = () => answer(null);
