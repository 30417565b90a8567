// Hooks for tests and load benches: ban, notice, kick, many accounts at once, and the state read
// back. They skip every login, so they exist only when the park is started with --test-hooks
// (never with --trust-proxy), answer only loopback callers, and every call is logged.
import { sendJson } from './http.js';

const CHUNK = 200;
const tick = () => new Promise((r) => setImmediate(r));

export async function testHook(world, log, req, res, url) {
  const q = url.searchParams;
  log('warn', 'test hook', { path: url.pathname, query: url.search.slice(0, 200) });
  if (req.method !== 'POST' && url.pathname !== '/_test/state') return sendJson(res, 403, { error: 'POST only' });
  const who = world.find(q.get('who'));
  switch (url.pathname) {
    case '/_test/ban':
      if (!who) return sendJson(res, 404, { error: 'no such account' });
      await world.ban(who, q.get('msg')); return sendJson(res, 200, { ok: true });
    case '/_test/unban':
      if (!who) return sendJson(res, 404, { error: 'no such account' });
      await world.unban(who); return sendJson(res, 200, { ok: true });
    case '/_test/notice':
      if (q.get('who') && !who) return sendJson(res, 404, { error: 'no such account' });
      world.notice(q.get('text') || '', who); return sendJson(res, 200, { ok: true });
    case '/_test/kick':
      if (!who) return sendJson(res, 404, { error: 'no such account' });
      world.kick(who); return sendJson(res, 200, { ok: true });
    case '/_test/accounts': {
      // many password-less accounts with a token each, made in slices so the room keeps moving;
      // an account someone registered with a password is never handed out
      const n = Number(q.get('n'));
      const prefix = (q.get('prefix') || 'load').replace(/[^a-z0-9]/gi, '').slice(0, 12) || 'load';
      if (!Number.isInteger(n) || n < 1 || n > 20000) return sendJson(res, 400, { error: 'n must be 1..20000' });
      for (let i = 0; i < n; i++) {
        const a = world.find(`${prefix}${i}`);
        if (a && a.hash) return sendJson(res, 409, { error: `${prefix}${i} is a real account` });
      }
      const tokens = [];
      for (let i = 0; i < n; i += CHUNK) {
        const batch = [];
        for (let j = i; j < Math.min(n, i + CHUNK); j++) {
          const login = `${prefix}${j}`;
          const acct = world.find(login) || world.createAccount(login, null);
          const { token, saved } = world.mintToken(acct);
          tokens.push(token);
          batch.push(acct.saved, saved);
        }
        await Promise.all(batch);
        await tick();
      }
      return sendJson(res, 200, { tokens });
    }
    case '/_test/state':
      return sendJson(res, 200, {
        online: world.players(),
        accounts: [...world.accounts.values()].map((a) => ({ id: a.id, login: a.login, name: a.name, uid: a.uid, bot: a.bot, banned: world.banOf(a), mails: a.mails.length, blocked: [...a.blocked], friends: [...a.friends] })),
        reports: world.reports, room: world.room.length, conns: world.conns.size,
      });
    default:
      return sendJson(res, 404, { error: 'unknown hook' });
  }
}
