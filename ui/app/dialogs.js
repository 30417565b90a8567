// The choice dialog and the one-line prompt. Each answers once, after its sheet has closed,
// so the code that waits for the answer may open the next sheet at once.
import { S } from './state.js';
import { openSheet, closeSheet } from './modes.js';

function dialog(kind, a) {
  return new Promise((resolve) => {
    S.ask = { ...a, settle: resolve };
    openSheet(kind, {});
  });
}

// a: {title, message, options: [{title, primary}], vertical} → index chosen, or null
export const ask = (a) => dialog('ask', a);

// a: {title, note, placeholder, value, secure} → text (trimmed), or null
export const promptSheet = (a) => dialog('prompt', a);

async function answer(v) {
  const settle = S.ask && S.ask.settle;
  await closeSheet();
  if (typeof settle === 'function') settle(v);
}

export const askPick = (i) => answer(i);
export const promptPick = (v) => answer(v);
export const dismiss = () => answer(null);
