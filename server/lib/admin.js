// The operator API: moderation over HTTP for whoever holds the bearer token from the environment.
// Every action is written to the audit log (the store's table and a log line).
import crypto from 'node:crypto';
import { sendJson } from './http.js';

const BODY_MAX = 8 * 1024;
const REASON_MAX = 200;

export function bearerOk(header, want) {
  const m = /^Bearer (\S+)$/.exec(header || '');
  if (!m || !want) return false;
  const a = crypto.createHash('sha256').update(m[1]).digest();
  const b = crypto.createHash('sha256').update(want).digest();
  return crypto.timingSafeEqual(a, b);
}

class TooLarge extends Error {}

function readBody(req) {
  if (Number(req.headers['content-length']) > BODY_MAX) return Promise.reject(new TooLarge());
  return new Promise((resolve, reject) => {
    let size = 0;
    const parts = [];
    req.on('data', (d) => {
      size += d.length;
      if (size > BODY_MAX) { req.removeAllListeners('data'); req.pause(); reject(new TooLarge()); return; }
      parts.push(d);
    });
    req.on('end', () => resolve(Buffer.concat(parts).toString('utf8')));
    req.on('error', reject);
  });
}

const text = (v, max) => (typeof v === 'string' ? [...v.trim()].slice(0, max).join('') : '');

// Who an account is, for people reading the audit and the reports.
export const identity = (a, id = null) => (a ? { id: a.id, login: a.login, uid: a.uid, name: a.name } : { id, login: null, uid: null, name: null });

// `who` names one account: "id:u…", "login:…", "uid:123456", or a bare text that must match
// exactly one account by id, login or six-digit ID (a login may be six digits: ambiguous is refused).
export async function resolveWho(world, who) {
  if (typeof who !== 'string' || !who.trim()) return { status: 404, error: 'no such account' };
  const m = /^(id|login|uid):(.+)$/.exec(who);
  if (m) {
    const a = await world.lookup(m[1], m[2]);
    return a ? { acct: a } : { status: 404, error: 'no such account' };
  }
  const found = new Map();
  for (const key of ['id', 'login', 'uid']) {
    const a = await world.lookup(key, who);
    if (a) found.set(a.id, { by: key, ...identity(a) });
  }
  if (!found.size) return { status: 404, error: 'no such account' };
  if (found.size > 1) return { status: 409, error: 'more than one account matches: name it as id:…, login:… or uid:…', candidates: [...found.values()] };
  return { acct: world.accounts.get([...found.keys()][0]) };
}

export async function adminRequest({ world, store, log, adminToken }, req, res, url) {
  if (!adminToken) return sendJson(res, 403, { error: 'the operator API is off: set NOOKVALE_PARK_ADMIN_TOKEN' });
  if (!bearerOk(req.headers.authorization, adminToken)) {
    log('warn', 'operator API refused', { path: url.pathname, addr: req.socket.remoteAddress });
    res.setHeader('www-authenticate', 'Bearer');
    return sendJson(res, 401, { error: 'missing or wrong token' });
  }
  const who = (id) => identity(world.accounts.get(id), id);
  if (req.method === 'GET' && url.pathname === '/admin/audit') {
    const rows = await store.auditLog(200);
    return sendJson(res, 200, { audit: rows.map((r) => ({ ...r, at: Number(r.at), who: r.target ? who(r.target) : null })) });
  }
  if (req.method === 'GET' && url.pathname === '/admin/reports') {
    return sendJson(res, 200, { reports: world.reports.slice(-200).map((r) => ({ at: r.at, reason: r.reason, from: who(r.from), to: who(r.to) })) });
  }
  if (req.method === 'GET' && url.pathname === '/admin/lookup') {
    const q = (url.searchParams.get('q') || '').trim();
    if (!q) return sendJson(res, 400, { error: 'q is empty' });
    const hits = new Map();
    for (const key of ['id', 'login', 'uid']) { const a = await world.lookup(key, q); if (a) hits.set(a.id, identity(a)); }
    for (const a of world.accounts.values()) if (a.name === q && hits.size < 50) hits.set(a.id, identity(a));
    return sendJson(res, 200, { accounts: [...hits.values()].map((a) => ({ ...a, online: world.isOnline(a.id), banned: world.banOf(world.accounts.get(a.id)) })) });
  }
  if (req.method !== 'POST') return sendJson(res, 405, { error: 'POST only' });
  let body = {};
  try {
    const raw = await readBody(req);
    body = raw ? JSON.parse(raw) : {};
    if (!body || typeof body !== 'object' || Array.isArray(body)) throw new Error('not an object');
  } catch (e) {
    if (e instanceof TooLarge) {
      res.setHeader('connection', 'close');
      sendJson(res, 413, { error: 'body too large' });
      res.on('finish', () => req.socket.destroy());
      return;
    }
    return sendJson(res, 400, { error: 'body must be a JSON object' });
  }
  const action = url.pathname.slice('/admin/'.length);
  if (!['ban', 'unban', 'kick', 'notice', 'purge'].includes(action)) return sendJson(res, 404, { error: 'unknown action' });
  let target = null;
  if (action !== 'notice' || body.who != null) {
    const r = await resolveWho(world, body.who);
    if (!r.acct) return sendJson(res, r.status, { error: r.error, candidates: r.candidates });
    target = r.acct;
  }
  const actor = text(body.by, 40) || 'operator';
  const minutesOf = () => {
    const minutes = body.minutes == null ? null : Number(body.minutes);
    return minutes === null || (Number.isFinite(minutes) && minutes > 0) ? { minutes } : null;
  };
  let detail = {};
  switch (action) {
    case 'ban': {
      const m = minutesOf();
      if (!m) return sendJson(res, 400, { error: 'minutes must be a positive number' });
      const reason = text(body.reason, REASON_MAX) || '这个账号被停用了';
      const until = m.minutes ? Date.now() + m.minutes * 60_000 : null;
      await world.ban(target, reason, until);
      detail = { reason, until };
      break;
    }
    case 'unban': await world.unban(target); break;
    case 'kick': world.kick(target); break;
    case 'notice': {
      const t = text(body.text, 500);
      if (!t) return sendJson(res, 400, { error: 'text is empty' });
      world.notice(t, target);
      detail = { text: t };
      break;
    }
    case 'purge': {
      const m = minutesOf();
      if (!m) return sendJson(res, 400, { error: 'minutes must be a positive number' });
      const since = m.minutes ? Date.now() - m.minutes * 60_000 : 0;
      detail = { since, removed: await world.purge(target, since) };
      break;
    }
    default:
  }
  const entry = { at: Date.now(), actor, action, target: target ? target.id : null, detail: JSON.stringify(detail) };
  await store.audit(entry);
  log('info', 'operator action', { ...entry, ...(target ? { login: target.login, uid: target.uid, name: target.name } : {}) });
  return sendJson(res, 200, { ok: true, ...(target ? { who: identity(target) } : {}), ...detail });
}
