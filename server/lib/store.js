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
];

const SEQ = { sqlite: 'INTEGER PRIMARY KEY AUTOINCREMENT', pg: 'BIGSERIAL PRIMARY KEY' };
const ROOM_KEEP = 300;
const MAIL_KEEP = 200;

const num = (v) => (v == null ? null : Number(v));
const json = (v) => { try { return v ? JSON.parse(v) : null; } catch { return null; } };

// The statements both stores share; `write` runs one, in order.
class BaseStore {
  constructor(log) { this.log = log; this.roomWrites = 0; }

  saveAccount(a) {
    return this.write(`INSERT INTO accounts (id, login, name, uid, salt, hash, outfit, note, act, coins, ban_msg, ban_until, created)
      VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)
      ON CONFLICT (id) DO UPDATE SET name = excluded.name, outfit = excluded.outfit, note = excluded.note,
        act = excluded.act, coins = excluded.coins, ban_msg = excluded.ban_msg, ban_until = excluded.ban_until`,
    [a.id, a.login, a.name, a.uid, a.salt, a.hash, a.outfit ? JSON.stringify(a.outfit) : null, a.note, a.act, a.coins,
      a.banned, a.banUntil ?? null, a.created ?? Date.now()]);
  }
  addToken(hash, id) { return this.write('INSERT INTO tokens (hash, account, created) VALUES (?, ?, ?) ON CONFLICT DO NOTHING', [hash, id, Date.now()]); }
  addFriends(a, b) {
    const at = Date.now();
    this.write('INSERT INTO friends (a, b, since) VALUES (?, ?, ?) ON CONFLICT DO NOTHING', [a, b, at]);
    return this.write('INSERT INTO friends (a, b, since) VALUES (?, ?, ?) ON CONFLICT DO NOTHING', [b, a, at]);
  }
  setBlock(a, b, on) {
    return on ? this.write('INSERT INTO blocks (a, b, since) VALUES (?, ?, ?) ON CONFLICT DO NOTHING', [a, b, Date.now()])
      : this.write('DELETE FROM blocks WHERE a = ? AND b = ?', [a, b]);
  }
  addMail(id, m) {
    this.write('INSERT INTO mails (account, k, from_name, text, at) VALUES (?, ?, ?, ?, ?)', [id, m.k, m.fromName, m.text, m.at]);
    return this.write(`DELETE FROM mails WHERE account = ? AND seq <= (SELECT seq FROM mails WHERE account = ? ORDER BY seq DESC LIMIT 1 OFFSET ${MAIL_KEEP})`, [id, id]);
  }
  addReport(r) { return this.write('INSERT INTO reports (from_id, to_id, reason, at) VALUES (?, ?, ?, ?)', [r.from, r.to, r.reason, r.at]); }
  addLine(msg) {
    const p = this.write('INSERT INTO room (from_id, name, text, at) VALUES (?, ?, ?, ?)', [msg.from, msg.name, msg.text, msg.at]);
    if (++this.roomWrites % 50 === 0) this.write(`DELETE FROM room WHERE seq <= (SELECT seq FROM room ORDER BY seq DESC LIMIT 1 OFFSET ${ROOM_KEEP})`, []);
    return p;
  }
  deleteLines(fromId, since) { return this.write('DELETE FROM room WHERE from_id = ? AND at >= ?', [fromId, since]); }
  audit(e) { return this.write('INSERT INTO audit (at, actor, action, target, detail) VALUES (?, ?, ?, ?, ?)', [e.at, e.actor, e.action, e.target ?? null, e.detail ?? null]); }

  // Everything the world needs to start: accounts with friends, blocks and mail; token hashes;
  // the room's recent lines; reports.
  async loadAll() {
    const now = Date.now();
    const accounts = (await this.query('SELECT * FROM accounts')).map((r) => ({
      id: r.id, login: r.login, name: r.name, uid: r.uid, salt: r.salt, hash: r.hash, outfit: json(r.outfit),
      note: r.note, act: r.act, coins: num(r.coins), banned: r.ban_msg, banUntil: num(r.ban_until), created: num(r.created),
      friends: [], blocked: [], mails: [],
    }));
    const byId = new Map(accounts.map((a) => [a.id, a]));
    for (const r of await this.query('SELECT a, b FROM friends')) byId.get(r.a)?.friends.push(r.b);
    for (const r of await this.query('SELECT a, b FROM blocks')) byId.get(r.a)?.blocked.push(r.b);
    for (const r of await this.query('SELECT account, k, from_name, text, at FROM mails ORDER BY seq')) {
      byId.get(r.account)?.mails.push({ k: r.k, fromName: r.from_name, text: r.text, at: num(r.at) });
    }
    const tokens = (await this.query('SELECT hash, account FROM tokens')).map((r) => [r.hash, r.account]);
    const room = (await this.query(`SELECT from_id, name, text, at FROM room ORDER BY seq DESC LIMIT ${ROOM_KEEP}`))
      .reverse().map((r) => ({ from: r.from_id, name: r.name, text: r.text, at: num(r.at) }));
    const reports = (await this.query('SELECT from_id, to_id, reason, at FROM reports ORDER BY seq'))
      .map((r) => ({ from: r.from_id, to: r.to_id, reason: r.reason, at: num(r.at) }));
    this.log('info', 'state loaded', { accounts: accounts.length, tokens: tokens.length, room: room.length, ms: Date.now() - now });
    return { accounts, tokens, room, reports };
  }

  auditLog(limit = 100) {
    return this.query(`SELECT at, actor, action, target, detail FROM audit ORDER BY seq DESC LIMIT ${Number(limit) | 0}`);
  }
}

// Embedded: one file in the data folder, WAL, each write on disk before it returns.
export class SqliteStore extends BaseStore {
  constructor(file, log) {
    super(log);
    const Database = require('better-sqlite3');
    if (file !== ':memory:') fs.mkdirSync(path.dirname(file), { recursive: true, mode: 0o700 });
    this.file = file;
    this.db = new Database(file);
    this.db.pragma('journal_mode = WAL');
    this.db.pragma('synchronous = FULL');
    this.db.pragma('foreign_keys = ON');
    this.db.pragma('busy_timeout = 5000');
    this.stmts = new Map();
    this.kind = 'sqlite';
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

  write(sql, params) {
    try {
      this.prep(sql).run(params);
      return Promise.resolve();
    } catch (e) {
      this.log('error', 'write failed', { error: e.message });
      const p = Promise.reject(e);
      p.catch(() => {}); // callers that do not wait are not told twice
      return p;
    }
  }

  async query(sql, params = []) { return this.prep(sql).all(params); }
  flush() { return Promise.resolve(); }
  async close() { this.db.close(); }
}

// PostgreSQL: writes go out one after another on a pool; flush waits for the last one.
export class PgStore extends BaseStore {
  constructor(url, log) {
    super(log);
    const pg = require('pg');
    this.pool = new pg.Pool({ connectionString: url, max: 4 });
    this.pool.on('error', (e) => log('error', 'database connection lost', { error: e.message }));
    this.chain = Promise.resolve();
    this.kind = 'postgres';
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

  write(sql, params) {
    const q = PgStore.dollars(sql);
    const p = this.chain.then(() => this.pool.query(q, params));
    this.chain = p.then(() => {}, (e) => { this.log('error', 'write failed', { error: e.message }); });
    const done = p.then(() => {});
    done.catch(() => {});
    return done;
  }

  async query(sql, params = []) { return (await this.pool.query(PgStore.dollars(sql), params)).rows; }
  flush() { return this.chain; }
  async close() { await this.chain; await this.pool.end(); }
}

// Memory only: nothing survives; writes are done at once, and the audit keeps its last 1000.
export class MemoryStore {
  constructor() { this.kind = 'memory'; this.audits = []; }
  async open() {}
  async loadAll() { return { accounts: [], tokens: [], room: [], reports: [] }; }
  write() { return Promise.resolve(); }
  saveAccount() { return this.write(); }
  addToken() { return this.write(); }
  addFriends() { return this.write(); }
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
