#!/usr/bin/env node
// The park server: the chat server and web park the desktop pages talk to.
//   node server/park.js [--host 127.0.0.1] [--port 8787] [--data DIR | --db postgres://… | --memory]
//                       [--redis redis://…] [--bots N] [--latest 2.8.0]
// Port 0 picks a free port; the first line printed names the address.
import http from 'node:http';
import os from 'node:os';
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
import { adminRequest, bearerOk } from './lib/admin.js';
import { testHook } from './lib/hooks.js';
import { Metrics } from './lib/metrics.js';
import { sendJson, sendHtml } from './lib/http.js';
import { isMain, main } from './lib/cli.js';

const LOOPBACK = new Set(['127.0.0.1', '::1', '::ffff:127.0.0.1']);
const FRAME_MAX = 16 * 1024;
const SHUTDOWN_NOTICE = '乐园服务器要重启了，稍后会自动重连';
const TEXT = { binary: false };

// What one client may hold of the park, unless the caller says otherwise.
export const CONN_DEFAULTS = {
  pingMs: 20000,              // every connection is pinged this often; one silent for a whole round goes
  freshMs: 2000,              // a connection heard from this recently counts as live without a ping
  liveWaitMs: 3000,           // how long a whisper waits for a quiet connection's pong
  maxPerAddress: 32,          // open connections from one address
  maxAnonPerAddress: 16,      // of those, not logged in
  maxAnon: 2000,              // not logged in, the whole process
  maxBuffered: 1024 * 1024,   // unsent bytes a connection may hold before it is closed
};

// Without `data` or `db` the park keeps everything in memory (tests, demos).
export function createPark({
  host = '127.0.0.1', port = 8787, bots = 0, latest = '2.8.0', note = '', quiet = false,
  botSeed, botTickMs, botReplyMs, botPresent,
  data = null, db = null, memory = !data && !db, redis = null, presenceTtlMs = 15000,
  limits = {}, adminToken = process.env.NOOKVALE_PARK_ADMIN_TOKEN || '', trustProxy = false, log = null,
  testHooks = false, probeMs = 5000, ...rest
} = {}) {
  if (testHooks && trustProxy) throw new Error('--test-hooks and --trust-proxy exclude each other');
  const cfg = { ...CONN_DEFAULTS };
  // a larger door (a load bench, a school behind one address) lets in as many guests in proportion
  if (rest.maxPerAddress !== undefined) {
    cfg.maxAnonPerAddress = Math.ceil(rest.maxPerAddress / 2);
    cfg.maxAnon = Math.max(cfg.maxAnon, rest.maxPerAddress);
  }
  for (const k of Object.keys(CONN_DEFAULTS)) if (rest[k] !== undefined) cfg[k] = rest[k];
  log ||= makeLog({ quiet });
  const proc = `${os.hostname()}-${process.pid}-${crypto.randomBytes(3).toString('hex')}`;
  const store = openStore({ memory, db, data }, log);
  const bus = redis ? new RedisBus(redis, proc, { ttlMs: presenceTtlMs, log }) : undefined;
  const limiter = new Limits(limits);
  const world = new World({ log, store, bus, limits: limiter, proc });
  const metrics = new Metrics();
  const byAddr = new Map(); // address → its open connections
  let closing = false;

  const healthy = () => !closing && store.healthy && (!bus || bus.up);
  const isLocalCaller = (req) => !trustProxy && LOOPBACK.has(req.socket.remoteAddress);

  const server = http.createServer((req, res) => {
    let url;
    try { url = new URL(req.url, 'http://park.local'); } catch { return sendJson(res, 400, { error: 'bad url' }); }
    if (url.pathname.startsWith('/_test/')) {
      if (!testHooks) return sendJson(res, 404, { error: 'not found' });
      if (!LOOPBACK.has(req.socket.remoteAddress)) return sendJson(res, 403, { error: 'forbidden' });
      return testHook(world, log, req, res, url).catch((e) => { log('error', 'test hook failed', { error: e.message }); if (!res.headersSent) sendJson(res, 500, { error: e.message }); });
    }
    if (url.pathname.startsWith('/admin/')) {
      return adminRequest({ world, store, log, adminToken }, req, res, url)
        .catch((e) => { log('error', 'operator API failed', { error: e.message }); if (!res.headersSent) sendJson(res, 500, { error: 'failed' }); });
    }
    if (req.method !== 'GET' && req.method !== 'HEAD') return sendJson(res, 405, { error: 'method' });
    if (url.pathname === '/healthz') {
      return sendJson(res, healthy() ? 200 : 503, { ok: healthy(), store: store.kind, redis: bus ? (bus.up ? 'up' : 'down') : 'off', conns: world.conns.size, online: world.players().length });
    }
    if (url.pathname === '/metrics') {
      if (!isLocalCaller(req) && !bearerOk(req.headers.authorization, adminToken)) return sendJson(res, 403, { error: 'forbidden' });
      res.writeHead(200, { 'content-type': 'text/plain; version=0.0.4; charset=utf-8', 'cache-control': 'no-store' });
      return res.end(metrics.text({ world, store, bus, limits: limiter, wss }));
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

  // Whether a new connection from this address may stay: all of its connections, and those not
  // logged in (a guest that never logs in holds a full welcome's worth of memory).
  const refusal = (addr) => {
    const mine = byAddr.get(addr);
    if (mine && mine.size >= cfg.maxPerAddress) return 'per-address';
    let anon = 0;
    if (mine) for (const c of mine) if (!c.acct) anon++;
    if (anon >= cfg.maxAnonPerAddress) return 'anonymous-per-address';
    if (world.conns.size - world.signedIn >= cfg.maxAnon) return 'anonymous';
    return null;
  };

  const wss = new WebSocketServer({ server, maxPayload: FRAME_MAX });
  wss.on('connection', (ws, req) => {
    if (closing) { ws.close(1012, 'restarting'); return; }
    const addr = addressOf(req);
    const why = refusal(addr);
    if (why) { metrics.count(metrics.refused, why); ws.close(1013, 'too many connections'); return; }
    let waiters = [];
    const drop = (reason) => { metrics.count(metrics.closed, reason); ws.terminate(); };
    // A reader that does not read is closed rather than buffered for without end. A Buffer is a
    // JSON text encoded once for many connections: it goes out as text, as is.
    const write = (s) => {
      if (ws.readyState !== ws.OPEN) return false;
      if (ws.bufferedAmount > cfg.maxBuffered) { drop('unread'); return false; }
      ws.send(s, TEXT);
      return true;
    };
    const conn = {
      addr,
      lastSeen: Date.now(),
      pingAt: 0,
      send: (o) => write(JSON.stringify(o)),
      sendRaw: write,
      close: () => ws.close(),
      kill: (reason) => drop(reason),
      // several frames in one write to the socket
      cork: () => ws._socket?.cork(),
      uncork: () => ws._socket?.uncork(),
      // Live: heard from lately, or answers a ping within the wait. A laptop that slept or lost
      // its link sends nothing, so only this tells it from a quiet desk.
      isLive: () => {
        if (ws.readyState !== ws.OPEN) return Promise.resolve(false);
        if (Date.now() - conn.lastSeen < cfg.freshMs) return Promise.resolve(true);
        return new Promise((resolve) => {
          const w = (v) => { clearTimeout(timer); resolve(v); };
          const timer = setTimeout(() => { waiters = waiters.filter((x) => x !== w); resolve(false); }, cfg.liveWaitMs);
          waiters.push(w);
          if (waiters.length === 1) { try { ws.ping(); } catch { /* closing */ } }
        });
      },
    };
    const heard = () => {
      conn.lastSeen = Date.now();
      if (waiters.length) { const ws0 = waiters; waiters = []; for (const w of ws0) w(true); }
    };
    ws.on('pong', heard);
    if (!byAddr.has(addr)) byAddr.set(addr, new Set());
    byAddr.get(addr).add(conn);
    world.attach(conn);
    ws.on('message', (data, isBinary) => {
      heard();
      if (isBinary) return;
      let o;
      try { o = JSON.parse(data.toString('utf8')); } catch { return; }
      if (!o || typeof o !== 'object' || Array.isArray(o) || typeof o.t !== 'string' || !o.t) return;
      try {
        const r = world.handle(conn, o);
        if (r && typeof r.catch === 'function') r.catch((e) => log('error', 'handler failed', { t: o.t, error: e.message }));
      } catch (e) { log('error', 'handler failed', { t: o.t, error: e.message }); }
    });
    ws.on('close', () => {
      for (const w of waiters) w(false);
      waiters = [];
      const mine = byAddr.get(addr);
      if (mine) { mine.delete(conn); if (!mine.size) byAddr.delete(addr); }
      world.detach(conn);
    });
    ws.on('error', () => {});
    ws.conn = conn;
  });

  // One round: whoever has not been heard from since the last ping is gone (and leaves the floor
  // everywhere at once); everyone else is pinged again.
  const pingRound = () => {
    const now = Date.now();
    for (const ws of wss.clients) {
      const c = ws.conn;
      if (!c) continue;
      if (c.pingAt && c.lastSeen < c.pingAt) { metrics.count(metrics.closed, 'no-pong'); ws.terminate(); continue; }
      c.pingAt = now;
      try { ws.ping(); } catch { /* closing */ }
    }
  };
  let pingTimer = null;

  let botCtl = null;
  let stopped = null;
  const park = {
    world, server, store, proc, metrics, cfg,
    get port() { return server.address()?.port; },
    get url() { return `http://${host.includes(':') ? `[${host}]` : host}:${server.address()?.port}/`; },
    async listen() {
      await store.open();
      // a store this process cannot write (a restored file owned by root, a full disk) stops the
      // start here instead of losing every acknowledged change later
      await store.startProbe(proc, probeMs);
      if (!store.healthy) throw new Error(`cannot write the store: ${store.lastError}`);
      await store.trim();
      world.load(await store.loadAll());
      if (bus) await bus.start(world);
      await new Promise((resolve, reject) => {
        server.once('error', reject);
        server.listen(port, host, () => { server.off('error', reject); resolve(); });
      });
      pingTimer = setInterval(pingRound, cfg.pingMs);
      const trimTimer = setInterval(() => store.trim().catch(() => {}), 3600_000);
      trimTimer.unref();
      park.trimTimer = trimTimer;
      botCtl = startBots(world, bots, { seed: botSeed, tickMs: botTickMs, replyMs: botReplyMs, present: botPresent });
      return park;
    },
    // Graceful: clients are told, the listener closes, writes are flushed, then sockets go.
    close({ graceMs = 0 } = {}) {
      if (stopped) return stopped;
      closing = true;
      stopped = (async () => {
        clearInterval(pingTimer);
        world.stopAdmissions();
        clearInterval(park.trimTimer);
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
        metrics.stop();
        await store.close();
      })();
      return stopped;
    },
  };
  return park;
}

export { parseArgs, defaultDataDir } from './lib/cli.js';

if (isMain(fileURLToPath(import.meta.url))) main(createPark);
