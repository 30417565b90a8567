// Records from the server, checked at the edge: only the fields the page reads, each of the type
// it expects, texts cut to a length the page can show. Nothing deeper than these records is
// walked, so a hostile value (a deep array, an object posing as a name) never reaches a renderer.

export const LIMITS = {
  id: 128, // longer ids are refused: cutting them could make two people one
  name: 64,
  note: 200,
  short: 32, // uid, at, act, outfit ids and colours, mail kind
  chat: 1000, // a room line; our own input sends at most 200
  whisper: 1000,
  mail: 2000,
  mails: 500, // mailbox entries kept (the newest)
  friends: 2000,
  online: 20000, // people kept as data; the floor draws the ones it holds
};

export const isRecord = (v) => !!v && typeof v === 'object' && !Array.isArray(v);

// A copy of s that holds its own characters. A cut made with slice() (and a text parsed out of a
// frame) can keep the whole original alive: one 30 MB line, cut to 1,000, would stay 30 MB.
// Texts this short are always copied by the engine.
export function own(s) {
  if (s.length <= 12) return s;
  let out = '';
  const codes = new Array(Math.min(s.length, 4096));
  for (let at = 0; at < s.length; at += codes.length) {
    const n = Math.min(codes.length, s.length - at);
    codes.length = n;
    for (let i = 0; i < n; i++) codes[i] = s.charCodeAt(at + i);
    out += String.fromCharCode.apply(null, codes);
  }
  return out;
}

// A text of at most max UTF-16 units (never ending in half a surrogate pair), in a string of its
// own; numbers and booleans become their text, anything else the empty text.
export function text(v, max) {
  let s;
  if (typeof v === 'string') s = v;
  else if (typeof v === 'number' || typeof v === 'boolean') s = String(v);
  else return '';
  if (s.length > max) {
    const last = s.charCodeAt(max - 1);
    s = s.slice(0, last >= 0xD800 && last <= 0xDBFF ? max - 1 : max);
  }
  return own(s);
}

// Direction marks, embeddings, overrides and isolates: in a name they would turn the text after it
// around ("\u202Enimda" shown as "admin"), so a name carries none of them.
const BIDI_CONTROLS = /[\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069]/g;

// A person's name: a text of at most LIMITS.name units without direction controls.
export function nameText(v) {
  return text(v, LIMITS.name).replace(BIDI_CONTROLS, '');
}

// Text set between FSI and PDI: its direction neither takes from nor leaks into what is around it,
// for plain-text places (a toast, a tooltip) where no <bdi> can be used.
export const isolated = (s) => '\u2068' + s + '\u2069';

// An id: a non-empty string (or a finite number, as text) no longer than LIMITS.id; else null.
export function idOf(v) {
  if (typeof v === 'number' && Number.isFinite(v)) return String(v);
  return typeof v === 'string' && v && v.length <= LIMITS.id ? own(v) : null;
}

function colourPart(v, withId) {
  if (typeof v === 'string') return text(v, LIMITS.short);
  if (!isRecord(v)) return undefined;
  const out = {};
  if (v.color !== undefined) out.color = text(v.color, LIMITS.short);
  if (withId && v.id !== undefined) out.id = text(v.id, LIMITS.short);
  return out;
}

export function outfitOf(o) {
  if (!isRecord(o)) return {};
  const out = {};
  for (const k of ['skin', 'top', 'bottom', 'shoes']) {
    const v = colourPart(o[k], false);
    if (v !== undefined) out[k] = v;
  }
  const hair = colourPart(o.hair, true);
  if (hair !== undefined) out.hair = hair;
  if (isRecord(o.acc) && isRecord(o.acc.head)) out.acc = { head: colourPart(o.acc.head, true) };
  if (isRecord(o.face)) out.face = { glasses: o.face.glasses === true, cheek: o.face.cheek === true };
  return out;
}

// A Person record, or null when it has no usable id.
export function personOf(p) {
  if (!isRecord(p)) return null;
  const id = idOf(p.id);
  if (id == null) return null;
  return {
    id,
    name: nameText(p.name),
    uid: text(p.uid, LIMITS.short),
    at: text(p.at, LIMITS.short),
    act: text(p.act, LIMITS.short),
    note: text(p.note, LIMITS.note),
    outfit: outfitOf(p.outfit),
  };
}

// One's own record: a person with coins and the friend list.
export function meOf(p) {
  const me = personOf(p);
  if (!me) return null;
  if (typeof p.coins === 'number' && Number.isFinite(p.coins)) me.coins = p.coins;
  if (Array.isArray(p.friends)) {
    me.friends = [];
    for (const f of p.friends.slice(0, LIMITS.friends)) {
      const id = isRecord(f) ? idOf(f.id) : null;
      if (id != null) me.friends.push({ id, name: nameText(f.name), uid: text(f.uid, LIMITS.short) });
    }
  }
  return me;
}

// A room line, or null without a sender.
export function chatOf(m) {
  if (!isRecord(m)) return null;
  const from = idOf(m.from);
  if (from == null) return null;
  return { from, name: nameText(m.name), text: text(m.text, LIMITS.chat) };
}

export function mailOf(m) {
  if (!isRecord(m)) return null;
  const out = { k: text(m.k, LIMITS.short), fromName: nameText(m.fromName), text: text(m.text, LIMITS.mail) };
  if (typeof m.at === 'number' && Number.isFinite(m.at)) out.at = m.at;
  return out;
}

// The first n entries of a list that turn into records (n bounds the work, not just the result).
export function listOf(v, make, n) {
  if (!Array.isArray(v)) return [];
  const out = [];
  for (let i = 0; i < v.length && out.length < n; i++) {
    const r = make(v[i]);
    if (r) out.push(r);
  }
  return out;
}
