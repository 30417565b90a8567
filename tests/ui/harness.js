// Shared set-up for the page tests: ui/ over loopback, Debian's Chromium, a fake native bridge
// that records every call, and the development park server as the chat peer.
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { createPark } from '../../server/park.js';
import { WebSocketServer } from '../../server/node_modules/ws/wrapper.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const ROOT = path.resolve(here, '../..');
export const UI = path.join(ROOT, 'ui');
export const ARTIFACTS = path.join(ROOT, 'artifacts', 'ui');

const MIME = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8', '.svg': 'image/svg+xml' };

export function serveUi() {
  const srv = http.createServer((req, res) => {
    const name = decodeURIComponent(new URL(req.url, 'http://x').pathname.replace(/^\//, '')) || 'index.html';
    // one folder level (app/, sheets/), nothing above ui/
    if (name.split('/').length > 2 || name.split('/').some((p) => !p || p === '.' || p === '..')) { res.writeHead(404); return res.end(); }
    const file = path.join(UI, name);
    fs.readFile(file, (err, data) => {
      if (err) { res.writeHead(404); return res.end(); }
      res.writeHead(200, { 'content-type': MIME[path.extname(name)] || 'application/octet-stream', 'cache-control': 'no-store' });
      res.end(data);
    });
  });
  return new Promise((resolve) => srv.listen(0, '127.0.0.1', () => resolve({
    url: `http://127.0.0.1:${srv.address().port}/`,
    close: () => new Promise((r) => { srv.closeAllConnections?.(); srv.close(() => r()); }),
  })));
}

export const CHROMIUM_ARGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--no-first-run', '--disable-quic'];

export function launch() {
  return chromium.launch({ executablePath: process.env.NOOKVALE_CHROMIUM || '/usr/bin/chromium', args: CHROMIUM_ARGS, headless: true });
}

export async function startPark(opts = {}) {
  const park = createPark({ port: 0, quiet: true, ...opts });
  await park.listen();
  return park;
}

// The fake bridge: answers like the native side, records every call with its time and the body
// classes at that moment, and can hold an answer back for a while.
function fakeBridge(cfg) {
  const calls = [];
  const listeners = {};
  const answers = {
    app_version: '2.7.6', autostart_get: false, probe_token: null, selftest_on: false,
    win_pos: [1800, 980, 1], notify: true, ...(cfg.answers || {}),
  };
  window.__calls = calls;
  window.__emit = (ev, payload) => (listeners[ev] || []).forEach((f) => f(payload));
  window.__delay = cfg.delay || {};
  window.__fail = cfg.fail || {};
  const RealSocket = window.WebSocket;
  window.__sockets = [];
  window.WebSocket = class extends RealSocket {
    constructor(url, protocols) {
      super(url, protocols);
      window.__sockets.push({ url: String(url), t: performance.now() });
      // frames heard from any server, so a test can wait for the park's welcome
      this.addEventListener('message', () => { window.__heard += 1; });
    }
  };
  window.__heard = 0;
  if (cfg.storage) for (const [k, v] of Object.entries(cfg.storage)) localStorage.setItem(k, v);
  if (cfg.noBridge) return;
  window.nookvale = {
    invoke(cmd, args) {
      const st = document.documentElement.style;
      const rec = { cmd, args, t: performance.now(), body: document.body ? document.body.className : '',
        freeze: [st.getPropertyValue('--freeze-w'), st.getPropertyValue('--freeze-h')] };
      calls.push(rec);
      const wait = window.__delay[cmd] || 0;
      return new Promise((resolve, reject) => setTimeout(() => {
        rec.done = performance.now();
        rec.bodyAfter = document.body ? document.body.className : '';
        if (window.__fail[cmd]) reject(window.__fail[cmd]);
        else resolve(cmd in answers ? answers[cmd] : null);
      }, wait));
    },
    listen(ev, fn) { (listeners[ev] = listeners[ev] || []).push(fn); },
    startDrag() { calls.push({ cmd: '#startDrag', t: performance.now() }); },
  };
}

// Opens the page with the fake bridge. cfg: {server, answers, delay, fail, storage, noBridge, viewport, hash}
export async function openPage(browser, uiUrl, cfg = {}) {
  // the helpers below evaluate code in the page, which the page's own policy forbids; one suite
  // checks the policy itself with cfg.keepCsp
  const ctx = await browser.newContext({ viewport: cfg.viewport || { width: 1100, height: 156 }, bypassCSP: !cfg.keepCsp });
  const storage = { ...(cfg.storage || {}) };
  if (cfg.server) storage.nookvale_server = cfg.server;
  await ctx.addInitScript(fakeBridge, { ...cfg, storage });
  const page = await ctx.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(uiUrl + 'index.html' + (cfg.hash || ''));
  await page.waitForFunction(() => document.querySelector('#house svg'));
  page.errors = errors;
  page.ctx = ctx;
  return page;
}

// Runs fn(m, arg) inside the page; m holds the page's own module instances by name.
export function inApp(page, fn, arg) {
  return page.evaluate(async ([src, a]) => {
    const m = {};
    const paths = {
      app: 'app', floor: 'floor', icons: 'icons', sheets: 'sheets/index', state: 'app/state', bridge: 'app/bridge', system: 'app/system',
      net: 'app/net', notify: 'app/notify', view: 'app/view', chatlog: 'app/chatlog', modes: 'app/modes',
      session: 'app/session', dialogs: 'app/dialogs', actions: 'app/actions', menu: 'app/menu',
      transfer: 'app/transfer', unread: 'app/unread',
    };
    for (const [name, p] of Object.entries(paths)) m[name] = await import(`/${p}.js`);
    // eslint-disable-next-line no-new-func
    return new Function('m', 'arg', `return (${src})(m, arg);`)(m, a);
  }, [fn.toString(), arg]);
}

export const calls = (page, filter) => page.evaluate((f) => window.__calls.filter((c) => !f || f.includes(c.cmd)), filter || null);
export const clearCalls = (page) => page.evaluate(() => { window.__calls.length = 0; });
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function waitFor(cond, { timeout = 10000, step = 25 } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    const v = await cond();
    if (v) return v;
    if (Date.now() > end) throw new Error('timed out waiting');
    await sleep(step);
  }
}

// Waits until the page has made no native call and no geometry shift for `ms`: debounced work
// (a bar width sync, a redraw after a welcome) has landed.
export async function quiet(page, { ms = 400, timeout = 10000 } = {}) {
  let seen = -1, since = Date.now();
  await waitFor(async () => {
    const n = await page.evaluate(() => (document.body.classList.contains('geom-shift') ? -1 : window.__calls.length));
    if (n !== seen || n < 0) { seen = n; since = Date.now(); return false; }
    return Date.now() - since >= ms;
  }, { timeout });
}

export function artifactPath(name) {
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  return path.join(ARTIFACTS, name);
}

// A hand-made chat peer on loopback: `push` sends a frame to every page connected to it.
export async function startPeer() {
  const wss = new WebSocketServer({ host: '127.0.0.1', port: 0 });
  await new Promise((r) => wss.once('listening', r));
  return {
    wss,
    url: () => `http://127.0.0.1:${wss.address().port}/`,
    push: (o) => { for (const c of wss.clients) c.send(JSON.stringify(o)); },
    async close() {
      for (const c of wss.clients) c.terminate();
      await new Promise((r) => wss.close(r));
    },
  };
}
