// The operator API: moderation over HTTP for whoever holds the bearer token from the environment.
// Every action is written to the audit log (the store's table and a log line).
import crypto from 'node:crypto';
import { sendJson } from './http.js';

const BODY_MAX = 8 * 1024;
const REASON_MAX = 200;

function tokenOk(header, want) {
  const m = /^Bearer (\S+)$/.exec(header || '');
  if (!m || !want) return false;
  const a = crypto.createHash('sha256').update(m[1]).digest();
  const b = crypto.createHash('sha256').update(want).digest();
  return crypto.timingSafeEqual(a, b);
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    let size = 0;
    const parts = [];
    req.on('data', (d) => {
      size += d.length;
      if (size > BODY_MAX) { reject(Object.assign(new Error('body too large'), { code: 413 })); req.destroy(); return; }
      parts.push(d);
    });
    req.on('end', () => resolve(Buffer.concat(parts).toString('utf8')));
    req.on('error', reject);
  });
}

const text = (v, max) => (typeof v === 'string' ? [...v.trim()].slice(0, max).join('') : '');

export async function adminRequest({ world, store, log, adminToken }, req, res, url) {
  if (!adminToken) return sendJson(res, 403, { error: 'the operator API is off: set NOOKVALE_PARK_ADMIN_TOKEN' });
  if (!tokenOk(req.headers.authorization, adminToken)) {
    log('warn', 'operator API refused', { path: url.pathname, addr: req.socket.remoteAddress });
    res.setHeader('www-authenticate', 'Bearer');
    return sendJson(res, 401, { error: 'missing or wrong token' });
  }
  if (req.method === 'GET' && url.pathname === '/admin/audit') return sendJson(res, 200, { audit: await store.auditLog(200) });
  if (req.method === 'GET' && url.pathname === '/admin/reports') return sendJson(res, 200, { reports: world.reports.slice(-200) });
  if (req.method !== 'POST') return sendJson(res, 405, { error: 'POST only' });
  let body = {};
  try {
    const raw = await readBody(req);
    body = raw ? JSON.parse(raw) : {};
    if (!body || typeof body !== 'object' || Array.isArray(body)) throw new Error('not an object');
  } catch (e) {
    return sendJson(res, e.code === 413 ? 413 : 400, { error: e.code === 413 ? 'body too large' : 'body must be a JSON object' });
  }
  const who = world.find(body.who);
  const needWho = () => { if (!who) sendJson(res, 404, { error: 'no such account' }); return !who; };
  const actor = text(body.by, 40) || 'operator';
  let detail = {};
  switch (url.pathname) {
    case '/admin/ban': {
      if (needWho()) return;
      const minutes = body.minutes == null ? null : Number(body.minutes);
      if (minutes !== null && !(Number.isFinite(minutes) && minutes > 0)) return sendJson(res, 400, { error: 'minutes must be a positive number' });
      const reason = text(body.reason, REASON_MAX) || '这个账号被停用了';
      const until = minutes ? Date.now() + minutes * 60_000 : null;
      world.ban(who, reason, until);
      detail = { reason, until };
      break;
    }
    case '/admin/unban': if (needWho()) return; world.unban(who); break;
    case '/admin/kick': if (needWho()) return; world.kick(who); break;
    case '/admin/notice': {
      const t = text(body.text, 500);
      if (!t) return sendJson(res, 400, { error: 'text is empty' });
      if (body.who != null && needWho()) return;
      world.notice(t, who);
      detail = { text: t };
      break;
    }
    case '/admin/purge': {
      if (needWho()) return;
      const minutes = body.minutes == null ? null : Number(body.minutes);
      if (minutes !== null && !(Number.isFinite(minutes) && minutes > 0)) return sendJson(res, 400, { error: 'minutes must be a positive number' });
      const since = minutes ? Date.now() - minutes * 60_000 : 0;
      detail = { since, removed: world.purge(who, since) };
      break;
    }
    default:
      return sendJson(res, 404, { error: 'unknown action' });
  }
  const entry = { at: Date.now(), actor, action: url.pathname.slice('/admin/'.length), target: who ? who.id : null, detail: JSON.stringify(detail) };
  store.audit(entry);
  log('info', 'operator action', { ...entry, login: who ? who.login : undefined });
  await store.flush();
  return sendJson(res, 200, { ok: true, ...detail });
}
