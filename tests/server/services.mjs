// Private Redis and PostgreSQL servers for the park's tests: loopback ports, temporary folders,
// stopped by their PIDs when the test ends, also when it fails or the process exits early.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

const PG_BIN = '/usr/lib/postgresql/15/bin';
const running = new Set(); // { pid, dir }

function killAll() {
  for (const r of running) {
    try { process.kill(r.pid, 'SIGKILL'); } catch { /* gone already */ }
    if (r.dir) fs.rmSync(r.dir, { recursive: true, force: true });
  }
  running.clear();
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
    if (Date.now() > end) throw new Error(`${what} did not start within ${ms} ms`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

const canConnect = (port) => new Promise((resolve) => {
  const c = net.connect(port, '127.0.0.1');
  c.once('connect', () => { c.destroy(); resolve(true); });
  c.once('error', () => resolve(false));
});

async function stopPid(r, sig = 'SIGTERM') {
  try { process.kill(r.pid, sig); } catch { /* gone */ }
  const end = Date.now() + 10000;
  while (Date.now() < end) {
    try { process.kill(r.pid, 0); } catch { break; }
    await new Promise((res) => setTimeout(res, 50));
  }
  try { process.kill(r.pid, 'SIGKILL'); } catch { /* gone */ }
  if (r.dir) fs.rmSync(r.dir, { recursive: true, force: true });
  running.delete(r);
}

export async function startRedis() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'nv-redis-'));
  const port = await freePort();
  const child = spawn('redis-server', ['--port', String(port), '--bind', '127.0.0.1', '--save', '', '--appendonly', 'no',
    '--dir', dir, '--protected-mode', 'yes'], { stdio: 'ignore' });
  const r = { pid: child.pid, dir };
  running.add(r);
  await waitFor('redis-server', () => canConnect(port));
  return { url: `redis://127.0.0.1:${port}`, port, stop: () => stopPid(r) };
}

// initdb and postgres refuse root: they run as the postgres user on a folder it owns.
export async function startPostgres() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'nv-pg-'));
  fs.chmodSync(dir, 0o755);
  const data = path.join(dir, 'data');
  const sock = path.join(dir, 'sock');
  fs.mkdirSync(sock);
  const asPg = process.getuid && process.getuid() === 0;
  if (asPg) spawnSync('chown', ['-R', 'postgres:postgres', dir]);
  const run = (bin, args, opts) => (asPg ? spawn('runuser', ['-u', 'postgres', '--', path.join(PG_BIN, bin), ...args], opts)
    : spawn(path.join(PG_BIN, bin), args, opts));
  const init = run('initdb', ['-D', data, '-U', 'postgres', '--auth=trust', '-E', 'UTF8', '--no-sync'], { stdio: 'pipe' });
  let err = '';
  init.stderr.on('data', (d) => (err += d));
  const code = await new Promise((r) => init.on('exit', r));
  if (code !== 0) { fs.rmSync(dir, { recursive: true, force: true }); throw new Error('initdb failed: ' + err); }
  const port = await freePort();
  const child = run('postgres', ['-D', data, '-p', String(port), '-h', '127.0.0.1', '-k', sock,
    '-c', 'fsync=off', '-c', 'full_page_writes=off', '-c', 'max_connections=40'], { stdio: 'ignore' });
  const r = { pid: child.pid, dir };
  running.add(r);
  await waitFor('postgres', () => canConnect(port));
  // the postmaster itself, under runuser
  await waitFor('postmaster.pid', () => fs.existsSync(path.join(data, 'postmaster.pid')));
  const pm = Number(fs.readFileSync(path.join(data, 'postmaster.pid'), 'utf8').split('\n')[0]);
  const pr = { pid: pm, dir: null };
  running.add(pr);
  return {
    url: `postgres://postgres@127.0.0.1:${port}/postgres`,
    port,
    // a fresh database per use, so that runs do not share state
    async database(name) {
      const pg = (await import('../../server/node_modules/pg/lib/index.js')).default;
      const c = new pg.Client({ connectionString: `postgres://postgres@127.0.0.1:${port}/postgres` });
      await c.connect();
      await c.query(`CREATE DATABASE ${name}`);
      await c.end();
      return `postgres://postgres@127.0.0.1:${port}/${name}`;
    },
    async stop() { await stopPid(pr, 'SIGINT'); await stopPid(r); },
  };
}
