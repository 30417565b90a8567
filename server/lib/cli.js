// The park's command line: options, the environment file's settings, and the run itself.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { makeLog } from './log.js';
import { runBackup } from './backup.js';

export function defaultDataDir(env = process.env) {
  // systemd's StateDirectory= (the unit then needs no --data, and NOOKVALE_PARK_DB can replace it)
  if (env.STATE_DIRECTORY) return env.STATE_DIRECTORY.split(':')[0];
  const base = env.XDG_DATA_HOME || path.join(env.HOME || os.homedir(), '.local', 'share');
  return path.join(base, 'nookvale-park');
}

export const USAGE = `usage: node server/park.js [--host 127.0.0.1] [--port 8787]
       [--data DIR | --db postgres://user@host/db | --memory] [--redis redis://host:6379]
       [--presence-ttl MS] [--trust-proxy] [--max-per-address N] [--bots N] [--latest 2.8.0]
       [--quiet] [--test-hooks]
       node server/park.js backup [--data DIR] --to FILE
environment: NOOKVALE_PARK_DB, NOOKVALE_PARK_REDIS (used when the option is not given),
             STATE_DIRECTORY (systemd's; the folder used when no store is named),
             NOOKVALE_PARK_ADMIN_TOKEN (turns the operator API on)`;

export function parseArgs(argv, env = {}) {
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
    else if (a === '--max-per-address') opts.maxPerAddress = Number(val());
    else if (a === '--test-hooks') opts.testHooks = true;
    else throw new Error(`unknown option ${a}`);
  }
  // secrets such as a database password stay out of the command line (and out of `ps`)
  if (!opts.db && !opts.data && !opts.memory && env.NOOKVALE_PARK_DB) opts.db = env.NOOKVALE_PARK_DB;
  if (!opts.redis && env.NOOKVALE_PARK_REDIS) opts.redis = env.NOOKVALE_PARK_REDIS;
  if (!Number.isInteger(opts.port) || opts.port < 0 || opts.port > 65535) throw new Error('--port must be 0..65535');
  if (!Number.isInteger(opts.bots) || opts.bots < 0 || opts.bots > 200) throw new Error('--bots must be 0..200');
  if ([opts.data, opts.db, opts.memory].filter(Boolean).length > 1) throw new Error('--data, --db and --memory exclude each other');
  if (opts.db && !/^postgres(ql)?:\/\//.test(opts.db)) throw new Error('--db must be a postgres:// address');
  if (opts.redis && !/^rediss?:\/\//.test(opts.redis)) throw new Error('--redis must be a redis:// address');
  if (opts.presenceTtlMs !== undefined && !(Number.isInteger(opts.presenceTtlMs) && opts.presenceTtlMs >= 300)) throw new Error('--presence-ttl must be at least 300 ms');
  if (opts.maxPerAddress !== undefined && !(Number.isInteger(opts.maxPerAddress) && opts.maxPerAddress >= 1)) throw new Error('--max-per-address must be a whole number from 1');
  // behind a proxy every caller looks local: hooks that skip logins must never be reachable there
  if (opts.testHooks && opts.trustProxy) throw new Error('--test-hooks and --trust-proxy exclude each other');
  return opts;
}

// True when this module's file is the script node was started with, also through a symlink
// (an install path such as /opt/nookvale-park/current → release-2).
export function isMain(metaFile, argv1 = process.argv[1]) {
  if (!argv1) return false;
  try { return fs.realpathSync(metaFile) === fs.realpathSync(argv1); } catch { return false; }
}

export function main(createPark, argv = process.argv.slice(2), env = process.env) {
  if (argv[0] === 'backup') {
    runBackup(argv.slice(1), env, defaultDataDir(env)).then((code) => { process.exitCode = code; });
    return;
  }
  let opts;
  try { opts = parseArgs(argv, env); } catch (e) {
    console.error('park: ' + e.message);
    console.error(USAGE);
    process.exit(2);
  }
  // a real run keeps its state unless told otherwise
  if (!opts.memory && !opts.db && !opts.data) opts.data = defaultDataDir(env);
  const log = makeLog({ quiet: opts.quiet, hold: true });
  let park;
  try { park = createPark({ ...opts, log }); } catch (e) {
    log.dump(process.stderr);
    console.error('park: ' + e.message);
    process.exit(1);
  }
  park.listen().then(() => {
    const where = park.store.file || (opts.db ? 'postgres' : 'memory');
    log.release({ msg: `park: listening on ${park.url} (port ${park.port})`, fields: { port: park.port, host: opts.host, store: park.store.kind, where, redis: !!opts.redis } });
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
