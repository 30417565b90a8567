#!/usr/bin/env node
// The park server: the chat server and web park the desktop pages talk to.
//   node server/park.js [--host 127.0.0.1] [--port 8787] [--data DIR | --db postgres://… | --memory]
//                       [--redis redis://…] [--bots N] [--latest 2.8.0]
// Port 0 picks a free port; the first line printed names the address.
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import crypto from 'node:crypto';
import { fileURLToPath } from 'node:url';
import { WebSocketServer } from 'ws';
import { World } from './lib/world.js';
import { startBots } from './lib/bots.js';
import { parkPage, deskPage } from './lib/web.js';
import { openStore } from './lib/store.js';
import { RedisBus } from './lib/bus.js';
import { Limits } from './lib/limits.js';
import { makeLog } from './lib/log.js';
import { adminRequest } from './lib/admin.js';
import { sendJson, sendHtml } from './lib/http.js';

const LOOPBACK = new Set(['127.0.0.1', '::1', '::ffff:127.0.0.1']);
const FRAME_MAX = 16 * 1024;

// Hooks for tests and demos: ban, notice, kick. Only answered to callers on this machine.
function testHook(world, url, res) {
  const q = url.searchParams;
  const who = world.find(q.get('who'));
  switch (url.pathname) {
    case '/_test/ban':
      if (!who) return sendJson(res, 404, { error: 'no such account' });
      world.ban(who, q.get('msg')); return sendJson(res, 200, { ok: true });
    case '/_test/unban':
      if (!who) return sendJson(res, 404, { error: 'no such account' });
      world.unban(who); return sendJson(res, 200, { ok: true });
    case '/_test/notice':
      if (q.get('who') && !who) return sendJson(res, 404, { error: 'no such account' });
      world.notice(q.get('text') || '', who); return sendJson(res, 200, { ok: true });
    case '/_test/kick':
      if (!who) return sendJson(res, 404, { error: 'no such account' });
      world.kick(who); return sendJson(res, 200, { ok: true });
    case '/_test/accounts': {
      // many accounts at once with a token each, for load tests; no password, so no hashing
      const n = Number(q.get('n'));
      const prefix = (q.get('prefix') || 'load').replace(/[^a-z0-9]/gi, '').slice(0, 12) || 'load';
      if (!Number.isInteger(n) || n < 1 || n > 20000) return sendJson(res, 400, { error: 'n must be 1..20000' });
      const tokens = [];
      for (let i = 0; i < n; i++) {
        const login = `${prefix}${i}`;
        tokens.push(world.issueToken(world.find(login) || world.createAccount(login, null)));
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

const SHUTDOWN_NOTICE = '乐园服务器要重启了，稍后会自动重连';

export function defaultDataDir(env = process.env) {
  const base = env.XDG_DATA_HOME || path.join(env.HOME || os.homedir(), '.local', 'share');
  return path.join(base, 'nookvale-park');
}

// Without `data` or `db` the park keeps everything in memory (tests, demos).
export function createPark({
  host = '127.0.0.1', port = 8787, bots = 0, latest = '2.8.0', note = '', quiet = false,
  botSeed, botTickMs, botReplyMs, botPresent,
  data = null, db = null, memory = !data && !db, redis = null, presenceTtlMs = 15000,
  limits = {}, adminToken = process.env.NOOKVALE_PARK_ADMIN_TOKEN || '', trustProxy = false, log = null,
} = {}) {
  log ||= makeLog({ quiet });
  const proc = `${os.hostname()}-${process.pid}-${crypto.randomBytes(3).toString('hex')}`;
  const store = openStore({ memory, db, data }, log);
  const bus = redis ? new RedisBus(redis, proc, { ttlMs: presenceTtlMs, log }) : undefined;
  const limiter = new Limits(limits);
  const world = new World({ log, store, bus, limits: limiter, proc });
  let closing = false;

  const server = http.createServer((req, res) => {
    let url;
    try { url = new URL(req.url, 'http://park.local'); } catch { return sendJson(res, 400, { error: 'bad url' }); }
    if (url.pathname.startsWith('/_test/')) {
      if (!LOOPBACK.has(req.socket.remoteAddress) || req.method !== 'POST' && url.pathname !== '/_test/state') {
        return sendJson(res, 403, { error: 'forbidden' });
      }
      return testHook(world, url, res);
    }
    if (url.pathname.startsWith('/admin/')) {
      return adminRequest({ world, store, log, adminToken }, req, res, url)
        .catch((e) => { log('error', 'operator API failed', { error: e.message }); if (!res.headersSent) sendJson(res, 500, { error: 'failed' }); });
    }
    if (req.method !== 'GET' && req.method !== 'HEAD') return sendJson(res, 405, { error: 'method' });
    if (url.pathname === '/healthz') {
      return sendJson(res, closing ? 503 : 200, { ok: !closing, store: store.kind, redis: !!bus, proc, conns: world.conns.size, online: world.players().length });
    }
    if (url.pathname === '/version.json') return sendJson(res, 200, { win: latest, note: note || `${latest}：小屋更亮了，长条更稳了。` });
    if (url.pathname === '/desk.html') return sendHtml(res, deskPage());
    if (url.pathname === '/' || url.pathname === '/index.html') return sendHtml(res, parkPage());
    return sendJson(res, 404, { error: 'not found' });
  });

  const addressOf = (req) => {
    if (trustProxy) {
      const fwd = String(req.headers['x-forwarded-for'] || '').split(',').map((s) => s.trim()).filter(Boolean);
      if (fwd.length) return fwd[fwd.length - 1];
    }
    return req.socket.remoteAddress || '-';
  };

  const wss = new WebSocketServer({ server, maxPayload: FRAME_MAX });
  wss.on('connection', (ws, req) => {
    if (closing) { ws.close(1012, 'restarting'); return; }
    const conn = {
      addr: addressOf(req),
      send: (o) => { if (ws.readyState === ws.OPEN) ws.send(JSON.stringify(o)); },
      sendRaw: (s) => { if (ws.readyState === ws.OPEN) ws.send(s); },
      close: () => ws.close(),
    };
    world.attach(conn);
    ws.on('message', (data, isBinary) => {
      if (isBinary) return;
      let o;
      try { o = JSON.parse(data.toString('utf8')); } catch { return; }
      if (!o || typeof o !== 'object' || Array.isArray(o) || typeof o.t !== 'string' || !o.t) return;
      try {
        const r = world.handle(conn, o);
        if (r && typeof r.catch === 'function') r.catch((e) => log('error', 'handler failed', { t: o.t, error: e.message }));
      } catch (e) { log('error', 'handler failed', { t: o.t, error: e.message }); }
    });
    ws.on('close', () => world.detach(conn));
    ws.on('error', () => {});
  });

  let botCtl = null;
  let stopped = null;
  const park = {
    world, server, store, proc,
    get port() { return server.address()?.port; },
    get url() { return `http://${host.includes(':') ? `[${host}]` : host}:${server.address()?.port}/`; },
    async listen() {
      await store.open();
      world.load(await store.loadAll());
      if (bus) await bus.start(world);
      await new Promise((resolve, reject) => {
        server.once('error', reject);
        server.listen(port, host, () => { server.off('error', reject); resolve(); });
      });
      botCtl = startBots(world, bots, { seed: botSeed, tickMs: botTickMs, replyMs: botReplyMs, present: botPresent });
      return park;
    },
    // Graceful: clients are told, the listener closes, writes are flushed, then sockets go.
    close({ graceMs = 0 } = {}) {
      if (stopped) return stopped;
      closing = true;
      stopped = (async () => {
        if (botCtl) botCtl.stop();
        if (graceMs > 0) {
          world.broadcastLocal({ t: 'notice', text: SHUTDOWN_NOTICE });
          await new Promise((r) => setTimeout(r, graceMs));
        }
        const down = new Promise((resolve) => server.close(() => resolve()));
        if (bus) await bus.stop();
        await store.flush();
        for (const c of wss.clients) (graceMs > 0 ? c.close(1012, 'restarting') : c.terminate());
        if (graceMs > 0) await new Promise((r) => setTimeout(r, 200));
        for (const c of wss.clients) c.terminate();
        wss.close();
        server.closeAllConnections?.();
        await down;
        limiter.stop();
        await store.close();
      })();
      return stopped;
    },
  };
  return park;
}

const USAGE = `usage: node server/park.js [--host 127.0.0.1] [--port 8787]
       [--data DIR | --db postgres://user@host/db | --memory] [--redis redis://host:6379]
       [--presence-ttl MS] [--trust-proxy] [--bots N] [--latest 2.8.0] [--quiet]`;

export function parseArgs(argv) {
  const opts = { host: '127.0.0.1', port: 8787, bots: 0, latest: '2.8.0' };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const val = () => {
      if (i + 1 >= argv.length) throw new Error(`${a} needs a value`);
      return argv[++i];
    };
    if (a === '--host') opts.host = val();
    else if (a === '--port') opts.port = Number(val());
    else if (a === '--bots') opts.bots = Number(val());
    else if (a === '--latest') opts.latest = val();
    else if (a === '--quiet') opts.quiet = true;
    else if (a === '--data') opts.data = val();
    else if (a === '--db') opts.db = val();
    else if (a === '--memory') opts.memory = true;
    else if (a === '--redis') opts.redis = val();
    else if (a === '--presence-ttl') opts.presenceTtlMs = Number(val());
    else if (a === '--trust-proxy') opts.trustProxy = true;
    else throw new Error(`unknown option ${a}`);
  }
  if (!Number.isInteger(opts.port) || opts.port < 0 || opts.port > 65535) throw new Error('--port must be 0..65535');
  if (!Number.isInteger(opts.bots) || opts.bots < 0 || opts.bots > 200) throw new Error('--bots must be 0..200');
  if ([opts.data, opts.db, opts.memory].filter(Boolean).length > 1) throw new Error('--data, --db and --memory exclude each other');
  if (opts.db && !/^postgres(ql)?:\/\//.test(opts.db)) throw new Error('--db must be a postgres:// address');
  if (opts.redis && !/^rediss?:\/\//.test(opts.redis)) throw new Error('--redis must be a redis:// address');
  if (opts.presenceTtlMs !== undefined && !(Number.isInteger(opts.presenceTtlMs) && opts.presenceTtlMs >= 300)) throw new Error('--presence-ttl must be at least 300 ms');
  return opts;
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  let opts;
  try { opts = parseArgs(process.argv.slice(2)); } catch (e) {
    console.error('park: ' + e.message);
    console.error(USAGE);
    process.exit(2);
  }
  // a real run keeps its state unless told otherwise
  if (!opts.memory && !opts.db && !opts.data) opts.data = defaultDataDir();
  const log = makeLog({ quiet: opts.quiet, hold: true });
  let park;
  try { park = createPark({ ...opts, log }); } catch (e) {
    log.dump(process.stderr);
    console.error('park: ' + e.message);
    process.exit(1);
  }
  park.listen().then(() => {
    const where = park.store.file || (opts.db ? 'postgres' : 'memory');
    log.release({ msg: `park: listening on ${park.url} (port ${park.port})`, fields: { port: park.port, host: opts.host, store: park.store.kind, where, redis: !!opts.redis, proc: park.proc } });
  }, (e) => {
    log.dump(process.stderr);
    console.error('park: ' + e.message);
    process.exit(1);
  });
  let signalled = false;
  const stop = (sig) => {
    if (signalled) return;
    signalled = true;
    log('info', 'stopping', { signal: sig });
    park.close({ graceMs: 300 }).then(() => { log('info', 'stopped'); process.exit(0); },
      (e) => { log('error', 'stop failed', { error: e.message }); process.exit(1); });
  };
  process.on('SIGINT', () => stop('SIGINT'));
  process.on('SIGTERM', () => stop('SIGTERM'));
}
