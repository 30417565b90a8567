// The one WebSocket to the chat server: opening, reconnecting, sending, and the frames coming in.
// What a frame means is the session's business: it is handed to the callback given to initNet.
import { S, wsUrl, tokenForServer } from './state.js';
import { toast } from './notify.js';

// Up to 30 % more at random, so that desks dropped together (a park restarting) come back spread
// out rather than all in the same instant.
export const RETRY_JITTER = 0.3;
export const retryDelay = (n, r = Math.random()) => Math.round(Math.min(8000, 700 * n) * (1 + RETRY_JITTER * r));

let retryTimer = null;
let onMessage = () => {};
let onAnonymous = () => {};
let onLink = () => {};
// After "kicked" this desk waits for the user: logging in again on a reconnect would push the
// other desk out in turn.
let autoLogin = true;
export function holdAutoLogin(hold) { autoLogin = !hold; }

// onMsg(o) gets every well-formed frame; onAnon() runs when a socket opens without a token to send;
// link() after every change of S.link.
export function initNet({ message, anonymous, link }) {
  onMessage = message;
  onAnonymous = anonymous;
  if (link) onLink = link;
}

function setLink(up, bad = false) {
  S.link = { up, tries: up ? 0 : S.retry, bad };
  onLink();
}

export function connect() {
  const cur = S.ws;
  if (cur && (cur.readyState === WebSocket.OPEN || cur.readyState === WebSocket.CONNECTING)) return;
  clearTimeout(retryTimer);
  retryTimer = null;
  S.closed = false;
  const url = wsUrl();
  let ws;
  try {
    // Newer engines would quietly take http(s) addresses too; only a real socket address counts.
    if (!/^wss?:\/\//.test(url)) throw new SyntaxError('not a socket address');
    ws = new WebSocket(url);
  } catch (e) {
    toast('服务器地址不对');
    setLink(false, true);
    return;
  }
  S.ws = ws;
  ws.onopen = () => {
    if (S.ws !== ws) return;
    S.retry = 0;
    setLink(true);
    const token = autoLogin ? tokenForServer() : null;
    if (token) send({ t: 'login', token, desk: true });
    else onAnonymous();
  };
  ws.onmessage = (ev) => {
    if (S.ws !== ws) return; // a replaced socket has nothing more to say
    let o;
    try { o = JSON.parse(ev.data); } catch (e) { return; }
    if (!o || typeof o !== 'object' || Array.isArray(o) || typeof o.t !== 'string' || !o.t) return;
    onMessage(o);
  };
  ws.onclose = () => {
    if (S.closed) return;
    S.retry += 1;
    clearTimeout(retryTimer);
    retryTimer = setTimeout(() => { retryTimer = null; connect(); }, retryDelay(S.retry));
    if (S.ws === ws) setLink(false); // a replaced socket says nothing about the current one
  };
}

export function send(o) {
  const ws = S.ws;
  if (!ws || ws.readyState !== WebSocket.OPEN) {
    toast('还没连上服务器，等一下再试');
    return false;
  }
  ws.send(JSON.stringify(o));
  return true;
}

// Closes the socket without a reconnection behind it.
export function dropSocket() {
  S.closed = true;
  try { if (S.ws) S.ws.close(); } catch (e) { /* already gone */ }
  S.ws = null;
}

export function restartSocket() {
  dropSocket();
  S.closed = false;
  S.retry = 0;
  setLink(false);
  connect();
}
