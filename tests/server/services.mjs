// Private Redis and PostgreSQL servers for the park's tests: loopback ports, temporary folders,
// stopped by their PIDs when the test ends, also when it fails or the process exits early.
// Both can be halted and resumed on the same port (an outage the park must live through).
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

const PG_BIN = '/usr/lib/postgresql/15/bin';
const running = new Set(); // PIDs
const folders = new Set();

function killAll() {
  for (const pid of running) {
    try { process.kill(pid, 'SIGKILL'); } catch { /* gone already */ }
  }
  running.clear();
  for (const dir of folders) fs.rmSync(dir, { recursive: true, force: true });
  folders.clear();
}
process.on('exit', killAll);
for (const sig of ['SIGINT', 'SIGTERM']) process.once(sig, () => { killAll(); process.exit(1); });

export function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => { const { port } = s.address(); s.close(() => resolve(port)); });
  });
}

async function waitFor(what, fn, ms = 15000) {
  const end = Date.now() + ms;
  for (;;) {
    if (await fn()) return;
    if (Date.now() > end) throw new Error(`${what} did not happen within ${ms} ms`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

const canConnect = (port) => new Promise((resolve) => {
  const c = net.connect(port, '127.0.0.1');
  c.once('connect', () => { c.destroy(); resolve(true); });
  c.once('error', () => resolve(false));
});

const alive = (pid) => { try { process.kill(pid, 0); return true; } catch { return false; } };

// Signals the process, waits up to 10 s for it to go, then kills it.
async function stopPid(pid, sig = 'SIGTERM') {
  if (!pid) return;
  try { process.kill(pid, sig); } catch { /* gone */ }
  const end = Date.now() + 10000;
  while (Date.now() < end && alive(pid)) await new Promise((res) => setTimeout(res, 50));
  try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ }
  running.delete(pid);
}

function spawnTracked(cmd, args, opts) {
  const child = spawn(cmd, args, opts);
  running.add(child.pid);
  // a child that is reaped could have its PID handed to someone else
  child.once('exit', () => running.delete(child.pid));
  return child;
}

export async function startRedis() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'nv-redis-'));
  folders.add(dir);
  const port = await freePort();
  let child = null;
  const up = async () => {
    child = spawnTracked('redis-server', ['--port', String(port), '--bind', '127.0.0.1', '--save', '', '--appendonly', 'no',
      '--dir', dir, '--protected-mode', 'yes'], { stdio: 'ignore' });
    await waitFor('redis-server start', () => canConnect(port));
  };
  await up();
  const redis = {
    url: `redis://127.0.0.1:${port}`,
    port,
    // killed without a word, as a crash; nothing is saved, so it comes back empty
    async halt() { await stopPid(child?.pid, 'SIGKILL'); child = null; await waitFor('redis-server stop', async () => !(await canConnect(port))); },
    async resume() { if (!child) await up(); },
    async restart() { await redis.halt(); await redis.resume(); },
    async stop() { await stopPid(child?.pid); child = null; fs.rmSync(dir, { recursive: true, force: true }); folders.delete(dir); },
  };
  return redis;
}

// initdb and postgres refuse root: they run as the postgres user on a folder it owns.
export async function startPostgres() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'nv-pg-'));
  folders.add(dir);
  fs.chmodSync(dir, 0o755);
  const data = path.join(dir, 'data');
  const sock = path.join(dir, 'sock');
  fs.mkdirSync(sock);
  const asPg = process.getuid && process.getuid() === 0;
  if (asPg) spawnSync('chown', ['-R', 'postgres:postgres', dir]);
  const run = (bin, args, opts) => (asPg ? spawnTracked('runuser', ['-u', 'postgres', '--', path.join(PG_BIN, bin), ...args], opts)
    : spawnTracked(path.join(PG_BIN, bin), args, opts));
  const init = run('initdb', ['-D', data, '-U', 'postgres', '--auth=trust', '-E', 'UTF8', '--no-sync'], { stdio: 'pipe' });
  let err = '';
  init.stderr.on('data', (d) => (err += d));
  const code = await new Promise((r) => init.on('exit', r));
  if (code !== 0) { fs.rmSync(dir, { recursive: true, force: true }); folders.delete(dir); throw new Error('initdb failed: ' + err); }
  const port = await freePort();
  const pidFile = path.join(data, 'postmaster.pid');
  let wrapper = null; // runuser (or postgres itself)
  let pm = null;      // the postmaster
  const up = async () => {
    wrapper = run('postgres', ['-D', data, '-p', String(port), '-h', '127.0.0.1', '-k', sock,
      '-c', 'fsync=off', '-c', 'full_page_writes=off', '-c', 'max_connections=40'], { stdio: 'ignore' });
    await waitFor('postgres start', () => canConnect(port));
    await waitFor('postmaster.pid', () => fs.existsSync(pidFile));
    pm = Number(fs.readFileSync(pidFile, 'utf8').split('\n')[0]);
    running.add(pm);
  };
  // a fast shutdown: the postmaster ends every session and stops, the data folder stays
  const down = async () => {
    await stopPid(pm, 'SIGINT');
    await stopPid(wrapper?.pid);
    pm = null; wrapper = null;
    await waitFor('postgres stop', async () => !(await canConnect(port)));
  };
  await up();
  return {
    url: `postgres://postgres@127.0.0.1:${port}/postgres`,
    port,
    // a fresh database per use, so that runs do not share state
    async database(name) {
      const c = await this.connect();
      await c.query(`CREATE DATABASE ${name}`);
      await c.end();
      return `postgres://postgres@127.0.0.1:${port}/${name}`;
    },
    // a client of its own (to reach into a park's database); the caller ends it
    async connect(url = `postgres://postgres@127.0.0.1:${port}/postgres`) {
      const pg = (await import('../../server/node_modules/pg/lib/index.js')).default;
      const c = new pg.Client({ connectionString: url });
      await c.connect();
      return c;
    },
    async halt() { if (pm) await down(); },
    async resume() { if (!pm) await up(); },
    async stop() { await down(); fs.rmSync(dir, { recursive: true, force: true }); folders.delete(dir); },
  };
}

// A TCP link on loopback to `port` that can be cut (every connection dropped, new ones refused)
// and mended: a network break while the server behind it keeps running and keeps its data.
export async function startLink(port) {
  const socks = new Set();
  let open = true;
  const server = net.createServer((s) => {
    if (!open) { s.destroy(); return; }
    const u = net.connect(port, '127.0.0.1');
    const end = () => { s.destroy(); u.destroy(); socks.delete(s); socks.delete(u); };
    for (const x of [s, u]) { socks.add(x); x.on('error', end); x.on('close', end); }
    s.pipe(u); u.pipe(s);
  });
  await new Promise((resolve, reject) => { server.once('error', reject); server.listen(0, '127.0.0.1', resolve); });
  const own = server.address().port;
  return {
    port: own,
    url: `redis://127.0.0.1:${own}`,
    cut() { open = false; for (const s of socks) s.destroy(); socks.clear(); },
    mend() { open = true; },
    stop() { open = false; for (const s of socks) s.destroy(); return new Promise((r) => server.close(() => r())); },
  };
}
