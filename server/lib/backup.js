// Online backup of the SQLite database while the park runs: `node park.js backup --data DIR --to FILE`.
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);

export const BACKUP_USAGE = `usage: node server/park.js backup [--data DIR] --to FILE
       copies DIR/park.sqlite while the park runs; FILE must not exist and is made mode 0600
       (PostgreSQL: use pg_dump, see server/README.md)`;

export function parseBackupArgs(argv, env = {}) {
  const opts = {};
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const val = () => {
      if (i + 1 >= argv.length) throw new Error(`${a} needs a value`);
      return argv[++i];
    };
    if (a === '--data') opts.data = val();
    else if (a === '--to') opts.to = val();
    else if (a === '--db') opts.db = val();
    else throw new Error(`unknown option ${a}`);
  }
  if (!opts.data && !opts.db && env.NOOKVALE_PARK_DB) opts.db = env.NOOKVALE_PARK_DB;
  if (opts.db) throw new Error('the park keeps its state in PostgreSQL here: back it up with pg_dump');
  if (!opts.to) throw new Error('--to FILE is needed');
  return opts;
}

// The copy holds password hashes and tokens' hashes: it is made in a private folder next to FILE,
// then linked to FILE, so it is never readable by others, never written through a symlink and never
// replaces a file that is already there.
export async function backupSqlite({ data, to }) {
  const src = path.join(data, 'park.sqlite');
  let st;
  try { st = fs.statSync(src); } catch { throw new Error(`no database at ${src}`); }
  // opened by another user, SQLite may leave -wal/-shm files the service cannot open afterwards
  if (typeof process.geteuid === 'function' && process.geteuid() !== st.uid) {
    throw new Error(`run this as the owner of ${src} (uid ${st.uid}), e.g. runuser -u nookvale --`);
  }
  const dest = path.resolve(to);
  if (fs.existsSync(dest) || isLink(dest)) throw new Error(`${dest} exists; not overwritten`);
  const Database = require('better-sqlite3');
  const work = fs.mkdtempSync(path.join(path.dirname(dest), '.park-backup-'));
  const tmp = path.join(work, 'park.sqlite');
  try {
    fs.closeSync(fs.openSync(tmp, fs.constants.O_WRONLY | fs.constants.O_CREAT | fs.constants.O_EXCL | fs.constants.O_NOFOLLOW, 0o600));
    const db = new Database(src, { readonly: true, fileMustExist: true });
    let pages;
    try {
      // sees every committed write, including those still only in the WAL
      ({ totalPages: pages } = await db.backup(tmp));
    } finally { db.close(); }
    const copy = new Database(tmp, { fileMustExist: true });
    try {
      const check = copy.pragma('quick_check', { simple: true });
      if (check !== 'ok') throw new Error(`the copy failed its check: ${check}`);
    } finally { copy.close(); }
    fs.chmodSync(tmp, 0o600);
    // link() fails if FILE appeared meanwhile, symlink or not
    fs.linkSync(tmp, dest);
    return { file: dest, pages, bytes: fs.statSync(dest).size };
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
}

function isLink(p) {
  try { return fs.lstatSync(p).isSymbolicLink(); } catch { return false; }
}

export async function runBackup(argv, env, defaultData) {
  let opts;
  try { opts = parseBackupArgs(argv, env); } catch (e) {
    console.error('park backup: ' + e.message);
    console.error(BACKUP_USAGE);
    return 2;
  }
  opts.data ||= defaultData;
  try {
    const r = await backupSqlite(opts);
    console.log(`park backup: wrote ${r.file} (${r.bytes} bytes)`);
    return 0;
  } catch (e) {
    console.error('park backup: ' + e.message);
    return 1;
  }
}
