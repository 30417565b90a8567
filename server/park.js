#!/usr/bin/env node
// Development park server: the chat server and web park the desktop pages talk to.
//   node server/park.js [--host 127.0.0.1] [--port 8787] [--bots N] [--latest 2.8.0]
// Port 0 picks a free port; the first line printed names the address.
import http from 'node:http';
import { fileURLToPath } from 'node:url';
import { WebSocketServer } from 'ws';
import { World } from './lib/world.js';
import { startBots } from './lib/bots.js';
import { parkPage, deskPage } from './lib/web.js';

const LOOPBACK = new Set(['127.0.0.1', '::1', '::ffff:127.0.0.1']);
const FRAME_MAX = 16 * 1024;

function sendJson(res, code, obj) {
  const body = JSON.stringify(obj);
  res.writeHead(code, { 'content-type': 'application/json; charset=utf-8', 'cache-control': 'no-store' });
  res.end(body);
}

function sendHtml(res, html) {
  res.writeHead(200, { 'content-type': 'text/html; charset=utf-8', 'cache-control': 'no-store' });
  res.end(html);
}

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
    case '/_test/state':
      return sendJson(res, 200, {
        online: world.players(),
        accounts: [...world.accounts.values()].map((a) => ({ id: a.id, login: a.login, name: a.name, uid: a.uid, bot: a.bot, banned: a.banned, mails: a.mails.length, blocked: [...a.blocked] })),
        reports: world.reports, room: world.room.length, conns: world.conns.size,
      });
    default:
      return sendJson(res, 404, { error: 'unknown hook' });
  }
}

export function createPark({ host = '127.0.0.1', port = 8787, bots = 0, latest = '2.8.0', note = '', quiet = false, botSeed, botTickMs, botReplyMs, botPresent } = {}) {
  const log = quiet ? () => {} : (m) => console.log('park: ' + m);
  const world = new World({ log });
  const server = http.createServer((req, res) => {
    let url;
    try { url = new URL(req.url, 'http://park.local'); } catch { return sendJson(res, 400, { error: 'bad url' }); }
    if (url.pathname.startsWith('/_test/')) {
      if (!LOOPBACK.has(req.socket.remoteAddress) || req.method !== 'POST' && url.pathname !== '/_test/state') {
        return sendJson(res, 403, { error: 'forbidden' });
      }
      return testHook(world, url, res);
    }
    if (req.method !== 'GET' && req.method !== 'HEAD') return sendJson(res, 405, { error: 'method' });
    if (url.pathname === '/version.json') return sendJson(res, 200, { win: latest, note: note || `${latest}：小屋更亮了，长条更稳了。` });
    if (url.pathname === '/desk.html') return sendHtml(res, deskPage());
    if (url.pathname === '/' || url.pathname === '/index.html') return sendHtml(res, parkPage());
    return sendJson(res, 404, { error: 'not found' });
  });

  const wss = new WebSocketServer({ server, maxPayload: FRAME_MAX });
  wss.on('connection', (ws) => {
    const conn = {
      send: (o) => { if (ws.readyState === ws.OPEN) ws.send(JSON.stringify(o)); },
      close: () => ws.close(),
    };
    world.attach(conn);
    ws.on('message', (data, isBinary) => {
      if (isBinary) return;
      let o;
      try { o = JSON.parse(data.toString('utf8')); } catch { return; }
      if (!o || typeof o !== 'object' || Array.isArray(o) || typeof o.t !== 'string' || !o.t) return;
      try { world.handle(conn, o); } catch (e) { log('handler failed: ' + e.message); }
    });
    ws.on('close', () => world.detach(conn));
    ws.on('error', () => {});
  });

  let botCtl = null;
  const park = {
    world, server,
    get port() { return server.address()?.port; },
    get url() { return `http://${host.includes(':') ? `[${host}]` : host}:${server.address()?.port}/`; },
    listen() {
      return new Promise((resolve, reject) => {
        server.once('error', reject);
        server.listen(port, host, () => {
          server.off('error', reject);
          botCtl = startBots(world, bots, { seed: botSeed, tickMs: botTickMs, replyMs: botReplyMs, present: botPresent });
          resolve(park);
        });
      });
    },
    close() {
      if (botCtl) botCtl.stop();
      for (const c of wss.clients) c.terminate();
      wss.close();
      return new Promise((resolve) => server.close(() => resolve()));
    },
  };
  return park;
}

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
    else throw new Error(`unknown option ${a}`);
  }
  if (!Number.isInteger(opts.port) || opts.port < 0 || opts.port > 65535) throw new Error('--port must be 0..65535');
  if (!Number.isInteger(opts.bots) || opts.bots < 0 || opts.bots > 200) throw new Error('--bots must be 0..200');
  return opts;
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  let opts;
  try { opts = parseArgs(process.argv.slice(2)); } catch (e) {
    console.error('park: ' + e.message);
    console.error('usage: node server/park.js [--host 127.0.0.1] [--port 8787] [--bots N] [--latest 2.8.0] [--quiet]');
    process.exit(2);
  }
  const park = createPark(opts);
  park.listen().then(() => {
    console.log(`park: listening on ${park.url} (port ${park.port})`);
  }, (e) => { console.error('park: ' + e.message); process.exit(1); });
  const stop = () => park.close().then(() => process.exit(0));
  process.on('SIGINT', stop);
  process.on('SIGTERM', stop);
}
