// The page's one state record, its preferences in local storage, and the server address.
import { LIMITS } from './records.js';

export const DEFAULT_SERVER = 'http://127.0.0.1:8787/';
export const APP_VERSION = '@NOOKVALE_VERSION@'; // the program's version, set when the pages are embedded

// size index → figure scale and bar height; any other index behaves as 1
const SIZES = [{ k: 1.14, h: 140 }, { k: 1.32, h: 156 }, { k: 1.54, h: 184 }];
export function sizeOf(n) { return SIZES[n === 0 || n === 1 || n === 2 ? n : 1]; }

export const LS = {
  get(k, d) {
    try {
      const raw = localStorage.getItem('nookvale_' + k);
      if (raw == null) return d;
      return JSON.parse(raw);
    } catch (e) {
      return d;
    }
  },
  set(k, v) {
    try { localStorage.setItem('nookvale_' + k, JSON.stringify(v)); } catch (e) { /* storage full or off */ }
  },
};

export function server() {
  let s = '';
  try { s = localStorage.getItem('nookvale_server') || ''; } catch (e) { s = ''; }
  if (!s) s = DEFAULT_SERVER;
  return s.endsWith('/') ? s : s + '/';
}

// Scheme, host and port of a server base: a login token belongs to the server that issued it.
export function originOf(base) {
  try { return new URL(base).origin.toLowerCase(); } catch (e) { return String(base).toLowerCase(); }
}

// Only a lower-case "http" becomes "ws" ("https" → "wss").
export function wsUrl() {
  const s = server().replace(/^http/, 'ws');
  return s.endsWith('/') ? s : s + '/';
}

function readPrefs() {
  return {
    scale: LS.get('scale', 1),
    officeMode: LS.get('officeMode', false),
    logHidden: LS.get('logHidden', false),
    dmAlert: LS.get('dmAlert', true),
    dmSound: LS.get('dmSound', false),
    hideFullscreen: LS.get('hideFullscreen', true),
    autoFiles: LS.get('autoFiles', true),
    dnd: LS.get('dnd', false),
    note: LS.get('note', ''),
    deskNotify: LS.get('deskNotify', true), // desktop notifications while the bar is out of sight
  };
}

const asArray = (v) => (Array.isArray(v) ? v : []);
// Maps keyed by ids the server chose have no prototype: an id like "__proto__" is just a key.
export const idMap = (v) => Object.assign(Object.create(null), v && typeof v === 'object' && !Array.isArray(v) ? v : {});

// The people online besides oneself, by id, in the order they came: an update keeps the place, a
// leave frees it. Each of these is one step whatever the crowd; S.online is the list view of it,
// made again only when read after a change (frozen: changes go through `people`).
const held = new Map();
let heldList = null;
const changed = () => { heldList = null; };
export const people = {
  get: (id) => held.get(id),
  has: (id) => held.has(id),
  get size() { return held.size; },
  values: () => held.values(),
  // the newest record for its id, in the place it has, or last while there is room; false when full
  put(p) {
    if (!held.has(p.id) && held.size >= LIMITS.online) return false;
    held.set(p.id, p);
    changed();
    return true;
  },
  drop(id) {
    if (!held.delete(id)) return false;
    changed();
    return true;
  },
  // everybody at once: one place per id (the first), the newest record, at most LIMITS.online ids
  replace(list) {
    held.clear();
    for (const p of list || []) if (p && p.id != null) people.put(p);
    changed();
  },
};

export const S = {
  ws: null,
  token: LS.get('token', null),
  me: null,
  get online() { return heldList || (heldList = Object.freeze([...held.values()])); },
  set online(list) { people.replace(list); },
  world: [],
  mails: [],
  friends: [],
  dms: idMap(),
  dmWith: null,
  blocked: new Set(asArray(LS.get('block', []))),
  blockedNames: idMap(LS.get('blockNames', {})),
  retry: 0,
  closed: false,
  atBottom: true,
  mode: 'ball',
  sheet: null,
  locked: LS.get('locked', false) === true,
  card: null,
  search: { q: '', hit: null, done: false },
  loginErr: '',
  loginAcc: '', // the account typed last, kept when the login sheet redraws
  loginPass: '', // the password typed last, in memory only, until a login succeeds or ends
  link: { up: false, tries: 0, bad: false }, // the server socket: open, failed attempts in a row, unusable address
  get serverHost() { return serverHost(); },
  version: APP_VERSION,
  autostart: false,
  rest: false,
  ask: null,
  office: { busy: false, status: '', lastOut: null },
  lan: { shareName: '', link: '', status: '', pct: 0, busy: false, paste: '' },
  prefs: readPrefs(),
  unread: null, // what came while the bar was out of sight (app/unread.js)
};

// A token stored before its origin was recorded belongs to the server in use at that time.
if (S.token && !LS.get('tokenOrigin', null)) LS.set('tokenOrigin', originOf(server()));

// The token to send to the current server: only the one it issued itself.
export function tokenForServer() {
  return S.token && LS.get('tokenOrigin', null) === originOf(server()) ? S.token : null;
}

export function storeToken(tk) {
  S.token = tk;
  LS.set('token', tk);
  if (tk) LS.set('tokenOrigin', originOf(server()));
}

export function savePref(k, v) {
  S.prefs[k] = v;
  LS.set(k, v);
}

export function onlineList() { return S.online.filter((p) => !S.blocked.has(p.id)); }
export function peopleAll() { return S.me ? [S.me, ...onlineList()] : onlineList(); }
// counted without walking the crowd: it is asked for on every frame that changed people
export function onlineCount() {
  if (!S.me) return 0;
  let n = held.size + 1;
  for (const id of S.blocked) if (held.has(id)) n--;
  return n;
}
export function mailCount() { return Array.isArray(S.mails) ? S.mails.length : 0; }

// What the user typed as the server address → the base URL kept: a scheme and a trailing "/".
export function normalizeServer(typed) {
  let s = String(typed ?? '').trim() || DEFAULT_SERVER;
  if (!/^https?:/i.test(s)) s = 'http://' + s;
  return s.endsWith('/') ? s : s + '/';
}

// "host:port" of the server in use, for the user to recognise.
export function serverHost(base = server()) {
  try { return new URL(base).host || base; } catch (e) { return String(base); }
}

export function setServer(base) {
  try { localStorage.setItem('nookvale_server', base); } catch (e) { /* storage off: this run only */ }
}
