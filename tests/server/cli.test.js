// The park's command line as an operator runs it: a symlinked install path, the online backup and
// its refusals, and the settings read from the environment file.
import test, { after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs, defaultDataDir } from '../../server/lib/cli.js';
import WebSocket from '../../server/node_modules/ws/wrapper.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const SERVER = path.resolve(here, '../../server');
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'park-cli-'));
const started = new Set();
// a failed test leaves its park running; its pipes would keep this process alive
after(() => {
  for (const c of started) { try { process.kill(c.pid, 'SIGKILL'); } catch { /* gone */ } }
  fs.rmSync(tmp, { recursive: true, force: true });
});

// Resolves with the port named in the first line, within 15 s.
function startPark(script, args) {
  const child = spawn(process.execPath, [script, ...args], { stdio: ['ignore', 'pipe', 'pipe'] });
  started.add(child);
  let out = '';
  let err = '';
  child.stderr.on('data', (d) => { err += d; });
  const port = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no port line within 15 s: ${out}${err}`)), 15000);
    child.stdout.on('data', (d) => {
      out += d;
      const m = /"port":(\d+)/.exec(out.split('\n')[0]);
      if (m) { clearTimeout(timer); resolve(Number(m[1])); }
    });
    child.once('exit', (code) => { clearTimeout(timer); reject(new Error(`park exited ${code}: ${err}`)); });
  });
  return { child, port };
}

async function stopPark(child) {
  if (child.exitCode !== null) return;
  const gone = new Promise((r) => child.once('exit', r));
  child.kill('SIGTERM');
  const t = setTimeout(() => child.kill('SIGKILL'), 10000);
  await gone;
  clearTimeout(t);
  started.delete(child);
}

// The first message of type `reply` after sending `msg`, within 10 s.
function ask(port, msg, reply) {
  const ws = new WebSocket(`ws://127.0.0.1:${port}/`);
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no ${reply} within 10 s`)), 10000);
    ws.on('open', () => ws.send(JSON.stringify(msg)));
    ws.on('message', (d) => {
      const o = JSON.parse(String(d));
      if (o.t === reply) { clearTimeout(timer); resolve(o); }
    });
    ws.on('error', (e) => { clearTimeout(timer); reject(e); });
  }).finally(() => ws.terminate());
}

function backup(args, env = {}) {
  const r = spawnSync(process.execPath, [path.join(SERVER, 'park.js'), 'backup', ...args],
    { encoding: 'utf8', timeout: 30000, env: { PATH: process.env.PATH, HOME: tmp, ...env } });
  return { code: r.status, out: r.stdout + r.stderr };
}

test('a park installed through a symlink runs, and its live backup restores with the accounts', async () => {
  const release = path.join(tmp, 'release-1');
  fs.symlinkSync(SERVER, release);
  fs.symlinkSync(release, path.join(tmp, 'current'));
  const script = path.join(tmp, 'current', 'park.js');

  const mem = startPark(script, ['--port', '0', '--memory', '--quiet']);
  assert.ok(await mem.port > 0);
  await stopPark(mem.child);

  const data = path.join(tmp, 'live');
  const live = startPark(script, ['--port', '0', '--data', data, '--quiet']);
  const port = await live.port;
  await ask(port, { t: 'register', login: 'keeper', pass: 'pass1234' }, 'acctOk');
  // taken while the park runs: the account may still be only in the WAL
  const copy = path.join(tmp, 'park-copy.sqlite');
  const r = backup(['--data', data, '--to', copy]);
  await stopPark(live.child);
  assert.equal(r.code, 0, r.out);
  assert.equal(fs.statSync(copy).mode & 0o777, 0o600);
  assert.deepEqual(fs.readdirSync(tmp).filter((f) => f.startsWith('.park-backup-')), [], 'work folder left behind');

  const restored = path.join(tmp, 'restored');
  fs.mkdirSync(restored);
  fs.copyFileSync(copy, path.join(restored, 'park.sqlite'));
  const again = startPark(script, ['--port', '0', '--data', restored, '--quiet']);
  const ok = await ask(await again.port, { t: 'acctLogin', login: 'keeper', pass: 'pass1234' }, 'acctOk');
  await stopPark(again.child);
  assert.ok(ok.token);
});

test('backup refuses to overwrite, to follow a symlink, or to copy what it should not', () => {
  const data = path.join(tmp, 'refusals');
  fs.mkdirSync(data);
  const db = path.join(data, 'park.sqlite');
  fs.writeFileSync(db, '');
  const existing = path.join(tmp, 'existing.sqlite');
  fs.writeFileSync(existing, 'keep me');
  const target = path.join(tmp, 'elsewhere');
  const link = path.join(tmp, 'link.sqlite');
  fs.symlinkSync(target, link);
  const cases = [
    [['--data', data, '--to', existing], 1, /exists/],
    [['--data', data, '--to', link], 1, /exists/],
    [['--data', path.join(tmp, 'nothing'), '--to', path.join(tmp, 'a.sqlite')], 1, /no database/],
    [['--data', data], 2, /--to FILE/],
    [['--to', path.join(tmp, 'b.sqlite')], 2, /pg_dump/, { NOOKVALE_PARK_DB: 'postgres://nookvale@/nookvale' }],
  ];
  for (const [args, code, msg, env] of cases) {
    const r = backup(args, env);
    assert.equal(r.code, code, `${args.join(' ')}: ${r.out}`);
    assert.match(r.out, msg);
  }
  assert.equal(fs.readFileSync(existing, 'utf8'), 'keep me');
  assert.equal(fs.existsSync(target), false);
  assert.equal(fs.existsSync(path.join(tmp, 'a.sqlite')), false);

  // run by another user (root, say) SQLite could leave -shm files the service cannot open
  if (process.geteuid?.() === 0) {
    fs.chownSync(db, 65534, 65534);
    const r = backup(['--data', data, '--to', path.join(tmp, 'c.sqlite')]);
    assert.equal(r.code, 1);
    assert.match(r.out, /owner/);
    assert.equal(fs.existsSync(path.join(tmp, 'c.sqlite')), false);
  }
});

test('database and Redis addresses come from the environment file unless given', () => {
  const env = { NOOKVALE_PARK_DB: 'postgres://nookvale:secret@db.lan/nookvale', NOOKVALE_PARK_REDIS: 'redis://10.0.0.5:6379' };
  const cases = [
    [[], { db: env.NOOKVALE_PARK_DB, redis: env.NOOKVALE_PARK_REDIS }],
    [['--data', '/var/lib/x'], { db: undefined, data: '/var/lib/x' }],
    [['--memory', '--redis', 'redis://127.0.0.1:7000'], { db: undefined, redis: 'redis://127.0.0.1:7000' }],
  ];
  for (const [argv, want] of cases) {
    const o = parseArgs(argv, env);
    for (const [k, v] of Object.entries(want)) assert.equal(o[k], v, `${argv.join(' ')}: ${k}`);
  }
  // under systemd the unit names no store: its StateDirectory= is the default
  assert.equal(defaultDataDir({ STATE_DIRECTORY: '/var/lib/nookvale-park', HOME: '/home/x' }), '/var/lib/nookvale-park');
  assert.throws(() => parseArgs(['--test-hooks', '--trust-proxy']), /exclude/);
});
