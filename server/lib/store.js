// Where the park keeps what must survive a restart: SQLite (embedded, the default), PostgreSQL, or
// nothing (memory only, for tests and demos). The world keeps its working copy in memory and writes
// through; `flush()` resolves once every write so far is on disk, and acknowledgements wait for it.
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);

// One schema for both databases. `@SEQ@` is the dialect's auto-numbered key.
// Add new steps at the end; never edit a step that has shipped.
export const MIGRATIONS = [
  [
    `CREATE TABLE accounts (
      id TEXT PRIMARY KEY, login TEXT NOT NULL UNIQUE, name TEXT NOT NULL, uid TEXT NOT NULL UNIQUE,
      salt TEXT, hash TEXT, outfit TEXT, note TEXT NOT NULL DEFAULT '', act TEXT NOT NULL DEFAULT '',
      coins BIGINT NOT NULL DEFAULT 0, ban_msg TEXT, ban_until BIGINT, created BIGINT NOT NULL)`,
    `CREATE TABLE tokens (hash TEXT PRIMARY KEY, account TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE, created BIGINT NOT NULL)`,
    `CREATE TABLE friends (a TEXT NOT NULL, b TEXT NOT NULL, since BIGINT NOT NULL, PRIMARY KEY (a, b))`,
    `CREATE TABLE blocks (a TEXT NOT NULL, b TEXT NOT NULL, since BIGINT NOT NULL, PRIMARY KEY (a, b))`,
    `CREATE TABLE mails (seq @SEQ@, account TEXT NOT NULL, k TEXT NOT NULL, from_name TEXT NOT NULL, text TEXT NOT NULL, at BIGINT NOT NULL)`,
    `CREATE INDEX mails_account ON mails (account, seq)`,
    `CREATE TABLE reports (seq @SEQ@, from_id TEXT NOT NULL, to_id TEXT NOT NULL, reason TEXT NOT NULL, at BIGINT NOT NULL)`,
    `CREATE TABLE room (seq @SEQ@, from_id TEXT NOT NULL, name TEXT NOT NULL, text TEXT NOT NULL, at BIGINT NOT NULL)`,
    `CREATE TABLE audit (seq @SEQ@, at BIGINT NOT NULL, actor TEXT NOT NULL, action TEXT NOT NULL, target TEXT, detail TEXT)`,
  ],
  [
    `CREATE TABLE heartbeat (proc TEXT PRIMARY KEY, at BIGINT NOT NULL)`,
    `CREATE INDEX reports_at ON reports (at)`,
    `CREATE INDEX audit_at ON audit (at)`,
  ],
];

const SEQ = { sqlite: 'INTEGER PRIMARY KEY AUTOINCREMENT', pg: 'BIGSERIAL PRIMARY KEY' };
const ROOM_KEEP = 300;
const MAIL_KEEP = 200;

const num = (v) => (v == null ? null : Number(v));
const json = (v) => { try { return v ? JSON.parse(v) : null; } catch { return null; } };

const DAY = 86400_000;
// Moderation records a park keeps: enough to act on, not a growing pile.
export const KEEP = { reports: { days: 90, rows: 10000 }, audit: { days: 365, rows: 10000 } };

const accountRow = (r) => ({
  id: r.id, login: r.login, name: r.name, uid: r.uid, salt: r.salt, hash: r.hash, outfit: json(r.outfit),
  note: r.note, act: r.act, coins: num(r.coins), banned: r.ban_msg, banUntil: num(r.ban_until), created: num(r.created),
  friends: [], blocked: [], mails: [],
});

// The statements both stores share. A write is one unit of one or more statements: its promise
// resolves once the unit is committed and rejects when it is not, so callers acknowledge only what
// is stored. Units queued in one event-loop tick are committed together.
class BaseStore {
  constructor(log) {
    this.log = log;
    this.roomWrites = 0;
    this.queue = [];
    this.healthy = true;
    this.lastError = null;
    this.stats = { writes: 0, failures: 0 };
    this.probeTimer = null;
  }

  write(sql, params) { return this.unit([[sql, params]]); }

  unit(stmts) {
    return new Promise((resolve, reject) => {
      this.queue.push({ stmts, resolve, reject });
      this.schedule();
    });
  }

  // every unit so far committed (or failed)
  flush() { return this.queue.length || this.busy ? this.unit([]).catch(() => {}) : Promise.resolve(); }

  committed(n) { this.stats.writes += n; if (!this.healthy) this.log('info', 'store writable again'); this.healthy = true; this.lastError = null; }
  failed(e, n) {
    this.stats.failures += n;
    if (this.healthy || this.lastError !== e.message) this.log('error', 'write failed', { error: e.message });
    this.healthy = false; this.lastError = e.message;
  }

  // A small write now and then, so that a full disk or a lost database shows in /healthz even
  // while nobody writes.
  startProbe(proc, ms = 5000) {
    const probe = () => this.write('INSERT INTO heartbeat (proc, at) VALUES (?, ?) ON CONFLICT (proc) DO UPDATE SET at = excluded.at', [proc, Date.now()]).catch(() => {});
    this.probeTimer = setInterval(probe, ms);
    this.probeTimer.unref();
    return probe();
  }
  stopProbe() { clearInterval(this.probeTimer); }

  saveAccount(a) {
    return this.write(`INSERT INTO accounts (id, login, name, uid, salt, hash, outfit, note, act, coins, ban_msg, ban_until, created)
      VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)
      ON CONFLICT (id) DO UPDATE SET name = excluded.name, outfit = excluded.outfit, note = excluded.note,
        act = excluded.act, coins = excluded.coins, ban_msg = excluded.ban_msg, ban_until = excluded.ban_until`,
    [a.id, a.login, a.name, a.uid, a.salt, a.hash, a.outfit ? JSON.stringify(a.outfit) : null, a.note, a.act, a.coins,
      a.banned, a.banUntil ?? null, a.created ?? Date.now()]);
  }
  addToken(hash, id) { return this.write('INSERT INTO tokens (hash, account, created) VALUES (?, ?, ?) ON CONFLICT DO NOTHING', [hash, id, Date.now()]); }
  setBlock(a, b, on) {
    return on ? this.write('INSERT INTO blocks (a, b, since) VALUES (?, ?, ?) ON CONFLICT DO NOTHING', [a, b, Date.now()])
      : this.write('DELETE FROM blocks WHERE a = ? AND b = ?', [a, b]);
  }
  addMail(id, m) {
    return this.unit([
      ['INSERT INTO mails (account, k, from_name, text, at) VALUES (?, ?, ?, ?, ?)', [id, m.k, m.fromName, m.text, m.at]],
      [`DELETE FROM mails WHERE account = ? AND seq <= (SELECT seq FROM mails WHERE account = ? ORDER BY seq DESC LIMIT 1 OFFSET ${MAIL_KEEP})`, [id, id]],
    ]);
  }
  // A friendship and the letter that tells the other side, stored together.
  addFriendsWithMail(a, b, to, m) {
    const at = Date.now();
    const sql = 'INSERT INTO friends (a, b, since) VALUES (?, ?, ?) ON CONFLICT DO NOTHING';
    return this.unit([[sql, [a, b, at]], [sql, [b, a, at]],
      ['INSERT INTO mails (account, k, from_name, text, at) VALUES (?, ?, ?, ?, ?)', [to, m.k, m.fromName, m.text, m.at]]]);
  }
  addReport(r) { return this.write('INSERT INTO reports (from_id, to_id, reason, at) VALUES (?, ?, ?, ?)', [r.from, r.to, r.reason, r.at]); }
  addLine(msg) {
    const stmts = [['INSERT INTO room (from_id, name, text, at) VALUES (?, ?, ?, ?)', [msg.from, msg.name, msg.text, msg.at]]];
    if (++this.roomWrites % 50 === 0) stmts.push([`DELETE FROM room WHERE seq <= (SELECT seq FROM room ORDER BY seq DESC LIMIT 1 OFFSET ${ROOM_KEEP})`, []]);
    return this.unit(stmts);
  }
  deleteLines(fromId, since) { return this.write('DELETE FROM room WHERE from_id = ? AND at >= ?', [fromId, since]); }
  audit(e) { return this.write('INSERT INTO audit (at, actor, action, target, detail) VALUES (?, ?, ?, ?, ?)', [e.at, e.actor, e.action, e.target ?? null, e.detail ?? null]); }

  // Old reports and audit entries go: by age, and beyond the newest rows kept.
  trim(now = Date.now()) {
    const stmts = [];
    for (const [table, keep] of Object.entries(KEEP)) {
      stmts.push([`DELETE FROM ${table} WHERE at < ?`, [now - keep.days * DAY]]);
      stmts.push([`DELETE FROM ${table} WHERE seq <= (SELECT seq FROM ${table} ORDER BY seq DESC LIMIT 1 OFFSET ${keep.rows})`, []]);
    }
    return this.unit(stmts);
  }

  // Everything the world needs to start: accounts with friends, blocks and mail; token hashes;
  // the room's recent lines; reports.
  async loadAll() {
    const now = Date.now();
    const accounts = (await this.query('SELECT * FROM accounts')).map(accountRow);
    const byId = new Map(accounts.map((a) => [a.id, a]));
    for (const r of await this.query('SELECT a, b FROM friends')) byId.get(r.a)?.friends.push(r.b);
    for (const r of await this.query('SELECT a, b FROM blocks')) byId.get(r.a)?.blocked.push(r.b);
    for (const r of await this.query('SELECT account, k, from_name, text, at FROM mails ORDER BY seq')) {
      byId.get(r.account)?.mails.push({ k: r.k, fromName: r.from_name, text: r.text, at: num(r.at) });
    }
    const tokens = (await this.query('SELECT hash, account FROM tokens')).map((r) => [r.hash, r.account]);
    const room = (await this.query(`SELECT from_id, name, text, at FROM room ORDER BY seq DESC LIMIT ${ROOM_KEEP}`))
      .reverse().map((r) => ({ from: r.from_id, name: r.name, text: r.text, at: num(r.at) }));
    const reports = (await this.query(`SELECT from_id, to_id, reason, at FROM reports ORDER BY seq DESC LIMIT ${KEEP.reports.rows}`))
      .reverse().map((r) => ({ from: r.from_id, to: r.to_id, reason: r.reason, at: num(r.at) }));
    this.log('info', 'state loaded', { accounts: accounts.length, tokens: tokens.length, room: room.length, ms: Date.now() - now });
    return { accounts, tokens, room, reports };
  }

  // One account as the store has it (made or changed by another process), or null.
  // key: 'id' | 'login' | 'uid' | 'token' (a token hash).
  async findAccount(key, value) {
    let rows;
    if (key === 'token') rows = await this.query('SELECT a.* FROM tokens t JOIN accounts a ON a.id = t.account WHERE t.hash = ?', [value]);
    else if (['id', 'login', 'uid'].includes(key)) rows = await this.query(`SELECT * FROM accounts WHERE ${key} = ?`, [value]);
    else return null;
    if (!rows.length) return null;
    const a = accountRow(rows[0]);
    for (const r of await this.query('SELECT b FROM friends WHERE a = ?', [a.id])) a.friends.push(r.b);
    for (const r of await this.query('SELECT b FROM blocks WHERE a = ?', [a.id])) a.blocked.push(r.b);
    for (const r of await this.query('SELECT k, from_name, text, at FROM mails WHERE account = ? ORDER BY seq', [a.id])) {
      a.mails.push({ k: r.k, fromName: r.from_name, text: r.text, at: num(r.at) });
    }
    a.tokens = (await this.query('SELECT hash FROM tokens WHERE account = ?', [a.id])).map((r) => r.hash);
    return a;
  }

  auditLog(limit = 100) {
    return this.query(`SELECT at, actor, action, target, detail FROM audit ORDER BY seq DESC LIMIT ${Number(limit) | 0}`);
  }
}

// Embedded: one file in the data folder, WAL. The units of one tick are one transaction; with
// synchronous=NORMAL a commit is in the log before it is acknowledged (it survives the process
// being killed) without an fsync per write.
export class SqliteStore extends BaseStore {
  constructor(file, log) {
    super(log);
    const Database = require('better-sqlite3');
    if (file !== ':memory:') {
      fs.mkdirSync(path.dirname(file), { recursive: true, mode: 0o700 });
      // password hashes live here: the file (and its -wal and -shm, which take its mode) is ours only
      try { fs.closeSync(fs.openSync(file, fs.constants.O_CREAT | fs.constants.O_EXCL | fs.constants.O_WRONLY | fs.constants.O_NOFOLLOW, 0o600)); } catch (e) { if (e.code !== 'EEXIST') throw e; }
    }
    this.file = file;
    this.db = new Database(file);
    this.db.pragma('journal_mode = WAL');
    this.db.pragma('synchronous = NORMAL');
    this.db.pragma('foreign_keys = ON');
    this.db.pragma('busy_timeout = 5000');
    this.stmts = new Map();
    this.kind = 'sqlite';
    this.scheduled = false;
    this.busy = false;
  }

  prep(sql) {
    let s = this.stmts.get(sql);
    if (!s) { s = this.db.prepare(sql); this.stmts.set(sql, s); }
    return s;
  }

  async open() {
    this.db.exec('CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)');
    const row = this.db.prepare('SELECT MAX(version) AS v FROM schema_version').get();
    const have = row.v ?? 0;
    for (let v = have; v < MIGRATIONS.length; v++) {
      this.db.transaction(() => {
        for (const sql of MIGRATIONS[v]) this.db.exec(sql.replaceAll('@SEQ@', SEQ.sqlite));
        this.db.prepare('INSERT INTO schema_version (version) VALUES (?)').run(v + 1);
      })();
      this.log('info', 'schema migrated', { version: v + 1 });
    }
  }

  schedule() {
    if (this.scheduled) return;
    this.scheduled = true;
    setImmediate(() => { this.scheduled = false; this.commit(); });
  }

  commit() {
    const batch = this.queue;
    this.queue = [];
    if (!batch.length) return;
    const errors = new Array(batch.length).fill(null);
    try {
      this.db.exec('BEGIN IMMEDIATE');
      batch.forEach((u, i) => {
        if (!u.stmts.length) return;
        this.db.exec('SAVEPOINT u');
        try {
          for (const [sql, params] of u.stmts) this.prep(sql).run(params);
          this.db.exec('RELEASE u');
        } catch (e) {
          // a full disk or an I/O error ends the whole transaction; a broken unit only itself
          if (!this.db.inTransaction) throw e;
          this.db.exec('ROLLBACK TO u'); this.db.exec('RELEASE u');
          errors[i] = e;
        }
      });
      this.db.exec('COMMIT');
    } catch (e) {
      if (this.db.inTransaction) { try { this.db.exec('ROLLBACK'); } catch { /* already gone */ } }
      this.failed(e, batch.length);
      for (const u of batch) u.reject(e);
      return;
    }
    this.committed(batch.length);
    batch.forEach((u, i) => (errors[i] ? u.reject(errors[i]) : u.resolve()));
  }

  async query(sql, params = []) { return this.prep(sql).all(params); }
  async close() { this.stopProbe(); this.commit(); this.db.close(); }
}

// PostgreSQL: the queued units go out as one transaction on one connection, one batch at a time,
// so writes keep their order; a unit that fails alone is retried alone so that it does not take
// the others with it.
export class PgStore extends BaseStore {
  constructor(url, log) {
    super(log);
    const pg = require('pg');
    this.pool = new pg.Pool({ connectionString: url, max: 4, connectionTimeoutMillis: 5000, query_timeout: 15000 });
    this.pool.on('error', (e) => log('error', 'database connection lost', { error: e.message }));
    this.kind = 'postgres';
    this.busy = false;
  }

  static dollars(sql) { let i = 0; return sql.replace(/\?/g, () => '$' + ++i); }

  async open() {
    const c = await this.pool.connect();
    try {
      // several processes may start at once: one migrates, the others wait for its lock
      await c.query('SELECT pg_advisory_lock(72541)');
      await c.query('CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)');
      const { rows } = await c.query('SELECT MAX(version) AS v FROM schema_version');
      for (let v = rows[0].v ?? 0; v < MIGRATIONS.length; v++) {
        await c.query('BEGIN');
        try {
          for (const sql of MIGRATIONS[v]) await c.query(sql.replaceAll('@SEQ@', SEQ.pg));
          await c.query('INSERT INTO schema_version (version) VALUES ($1)', [v + 1]);
          await c.query('COMMIT');
        } catch (e) { await c.query('ROLLBACK'); throw e; }
        this.log('info', 'schema migrated', { version: v + 1 });
      }
    } finally {
      await c.query('SELECT pg_advisory_unlock(72541)').catch(() => {});
      c.release();
    }
  }

  schedule() {
    if (this.busy || this.scheduled) return;
    this.scheduled = true;
    setImmediate(() => { this.scheduled = false; this.commit(); });
  }

  async runUnits(c, units) {
    const stmts = units.flatMap((u) => u.stmts);
    // one statement commits by itself: a round trip instead of three
    if (stmts.length === 1) { await c.query(PgStore.dollars(stmts[0][0]), stmts[0][1]); return; }
    await c.query('BEGIN');
    for (const u of units) for (const [sql, params] of u.stmts) await c.query(PgStore.dollars(sql), params);
    await c.query('COMMIT');
  }

  async commit() {
    if (this.busy || !this.queue.length) return;
    this.busy = true;
    const batch = this.queue;
    this.queue = [];
    let c = null;
    try {
      c = await this.pool.connect();
      try {
        await this.runUnits(c, batch);
        this.committed(batch.length);
        for (const u of batch) u.resolve();
      } catch (e) {
        await c.query('ROLLBACK').catch(() => {});
        // (class 22 data, 23 integrity: the unit's own fault; anything else is the database's)
        if (batch.length === 1 || !/^2[23]/.test(String(e.code))) throw e;
        // one bad unit (a name taken by another process, say): the others go on without it
        for (const u of batch) {
          try { await this.runUnits(c, [u]); this.committed(1); u.resolve(); } catch (e1) { await c.query('ROLLBACK').catch(() => {}); u.reject(e1); }
        }
      }
    } catch (e) {
      this.failed(e, batch.length);
      for (const u of batch) u.reject(e);
      if (c) { c.release(e); c = null; }
    } finally {
      if (c) c.release();
      this.busy = false;
      if (this.queue.length) this.schedule();
    }
  }

  async query(sql, params = []) { return (await this.pool.query(PgStore.dollars(sql), params)).rows; }
  async close() { this.stopProbe(); await this.flush(); await this.pool.end(); }
}

// Memory only: nothing survives; writes are done at once, and the audit keeps its last 1000.
export class MemoryStore {
  constructor() { this.kind = 'memory'; this.audits = []; this.healthy = true; this.stats = { writes: 0, failures: 0 }; }
  async open() {}
  async loadAll() { return { accounts: [], tokens: [], room: [], reports: [] }; }
  async findAccount() { return null; }
  write() { this.stats.writes++; return Promise.resolve(); }
  unit() { return this.write(); }
  startProbe() { return Promise.resolve(); }
  stopProbe() {}
  trim() { return this.write(); }
  saveAccount() { return this.write(); }
  addToken() { return this.write(); }
  addFriendsWithMail() { return this.write(); }
  setBlock() { return this.write(); }
  addMail() { return this.write(); }
  addReport() { return this.write(); }
  addLine() { return this.write(); }
  deleteLines() { return this.write(); }
  audit(e) { this.audits.push(e); if (this.audits.length > 1000) this.audits.shift(); return this.write(); }
  async auditLog(limit = 100) { return this.audits.slice(-limit).reverse(); }
  flush() { return Promise.resolve(); }
  async close() {}
}

export function openStore({ memory, db, data }, log) {
  if (memory) return new MemoryStore();
  if (db) {
    if (!/^postgres(ql)?:\/\//.test(db)) throw new Error('--db must be a postgres:// address');
    return new PgStore(db, log);
  }
  return new SqliteStore(path.join(data, 'park.sqlite'), log);
}
