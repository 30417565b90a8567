// A protocol client and a park started as its own process, for the durable and multi-process tests.
import { spawn } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import WebSocket from '../../server/node_modules/ws/wrapper.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const PARK = path.join(here, '../../server/park.js');
export const pause = (ms) => new Promise((r) => setTimeout(r, ms));

export class Client {
  // opts go to the socket: { headers } for a proxy's header, { autoPong: false } for a peer that
  // has gone quiet
  constructor(url, opts = undefined) {
    this.seen = [];
    this.waiters = [];
    this.ws = new WebSocket(url.replace(/^http/, 'ws'), opts);
    this.ws.on('message', (d) => {
      const o = JSON.parse(String(d));
      this.seen.push(o);
      this.waiters = this.waiters.filter((w) => !(w.pred(o) && (w.resolve(o), true)));
    });
    this.closed = new Promise((r) => this.ws.once('close', (code) => r(code)));
    this.open = new Promise((r, j) => { this.ws.once('open', r); this.ws.once('error', j); });
  }
  send(o) { this.ws.send(JSON.stringify(o)); }
  next(t, pred = () => true, ms = 10000) {
    return new Promise((resolve, reject) => {
      // the timer goes with the answer, so that a finished test leaves nothing waiting
      const timer = setTimeout(() => { this.waiters = this.waiters.filter((x) => x !== w); reject(new Error(`no ${t} within ${ms} ms`)); }, ms);
      const w = { pred: (o) => o.t === t && pred(o), resolve: (o) => { clearTimeout(timer); resolve(o); } };
      this.waiters.push(w);
    });
  }
  count(t, pred = () => true) { return this.seen.filter((o) => o.t === t && pred(o)).length; }
  close() { this.ws.terminate(); }
}

export async function client(base, opts) { const c = new Client(base, opts); await c.open; return c; }

export async function register(base, login, pass = 'pass1234') {
  const c = await client(base);
  const ok = c.next('acctOk');
  c.send({ t: 'register', login, pass });
  const { token } = await ok;
  c.close();
  return token;
}

export async function login(base, token, desk = true, opts = undefined) {
  const c = await client(base, opts);
  const w = c.next('welcome', (o) => !!o.me);
  c.send({ t: 'login', token, desk });
  c.welcome = await w;
  c.me = c.welcome.me;
  return c;
}

// Parks started here are stopped by their PIDs when the test process ends, also after a failure.
const parks = new Set();
process.on('exit', () => { for (const pid of parks) { try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ } } });

// node server/park.js with these options; resolves once the first line names the port.
export function startPark(args, env = {}) {
  const child = spawn(process.execPath, [PARK, '--port', '0', '--test-hooks', ...args], { stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env, ...env } });
  parks.add(child.pid);
  child.once('exit', () => parks.delete(child.pid));
  let out = '';
  let err = '';
  child.stderr.on('data', (d) => (err += d));
  const exited = new Promise((r) => child.once('exit', (code, sig) => r(code ?? sig)));
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => { child.kill('SIGKILL'); reject(new Error("no port printed: " + err)); }, 40000);
    child.stdout.on('data', (d) => {
      out += d;
      const m = /port (\d+)\)/.exec(out.split('\n')[0]);
      if (!m || resolve.done) return;
      resolve.done = true;
      clearTimeout(timer);
      const port = Number(m[1]);
      resolve({
        child, port, url: `http://127.0.0.1:${port}/`, exited,
        get out() { return out; }, get err() { return err; },
        kill(sig = 'SIGTERM') { try { child.kill(sig); } catch { /* gone */ } return exited; },
      });
    });
    child.once('exit', (code) => { if (!resolve.done) { clearTimeout(timer); reject(new Error(`park exited ${code}: ${err}`)); } });
  });
}
