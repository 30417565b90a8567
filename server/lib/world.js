// The park's world: accounts and tokens, the connections of this process, and the rooms; the
// protocol's handlers, presence, delivery, moderation and the bus's news are its parts, each in
// its own module.
import crypto from 'node:crypto';
import { LIMIT_TEXT } from './limits.js';
import { MemoryStore } from './store.js';
import { ADMIT_TICK_MS, VIEW_MAX, FAIL_TEXT, FLOOD_CLOSE, FLOOD_WINDOW_MS, NULL_BUS, Tokens, hashPassword, hashPasswordAsync, tokenHash } from './rules.js';
import { HANDLERS, handlers } from './handlers.js';
import { presence } from './presence.js';
import { delivery } from './delivery.js';
import { moderation } from './moderation.js';
import { busEvents } from './bus-events.js';

export { GAME_TITLES, REPORT_REASONS, FAIL_TEXT, tokenHash, sanitizeOutfit } from './rules.js';

export class World {
  // store: where state is written (memory when absent); bus: other processes of the same park
  // (none when absent); limits: flood buckets.
  constructor({ log = () => {}, store = new MemoryStore(), bus = NULL_BUS, limits = null, proc = 'p0' } = {}) {
    this.log = log;
    this.store = store;
    this.bus = bus;
    this.limits = limits;
    this.proc = proc;
    this.accounts = new Map();   // id → account
    this.byLogin = new Map();    // login name → account
    this.byUid = new Map();      // six-digit ID → account
    this.tokens = new Tokens();  // token hash → account id
    this.conns = new Set();
    this.signedIn = 0;           // connections of this.conns logged in as someone
    this.local = new Map();      // account id → this process's connections logged in as it
    this.remote = new Map();     // process → Map(account id → { p, desk })
    this.blockers = new Map();   // account id → ids of those who blocked it
    this.dirty = new Map();      // presence news of this tick: account id → { was, acct, p, local }
    this.presenceTimer = null;
    this.playersCache = null;
    this.viewMax = VIEW_MAX;     // people one connection is told about (its floor's share)
    this.admitQueue = [];        // connections whose login waits for its turn
    this.admitHead = 0;
    this.admitTimer = null;
    this.room = [];
    this.reports = [];
    this.stats = { frames: 0 };
    this.nextUid = 100000 + crypto.randomInt(800000);
  }

  // What the store had: the world starts from it (and takes it in again, the same way, after
  // other processes went unheard during a Redis outage: accounts, tokens, mail and the room as
  // they are now).
  load(state) { this.refresh(state); }

  refresh({ accounts, tokens, room, reports }) {
    for (const a of accounts) this.mergeAccount(a);
    for (const [h, id] of tokens) this.tokens.setHash(h, id);
    this.room = room;
    this.roomCache = null;
    this.reports = reports;
  }

  mergeAccount(a) {
    const old = this.accounts.get(a.id);
    if (!old) return this.putAccount(a);
    for (const k of ['name', 'outfit', 'note', 'act', 'coins', 'banned', 'banUntil']) old[k] = a[k] ?? null;
    old.note ||= ''; old.act ||= ''; old.coins ??= 0;
    old.pj = null;
    this.playersCache = null;
    old.friends = new Set(a.friends);
    for (const b of [...old.blocked]) this.noteBlock(old, b, false);
    for (const b of a.blocked || []) this.noteBlock(old, b, true);
    if (a.mails && JSON.stringify(a.mails) !== JSON.stringify(old.mails)) {
      old.mails = a.mails;
      this.sendLocal(old.id, { t: 'dmail', list: old.mails });
    }
    return old;
  }

  putAccount(a) {
    const acct = {
      id: a.id, login: a.login, name: a.name, uid: a.uid, salt: a.salt ?? null, hash: a.hash ?? null,
      outfit: a.outfit || null, note: a.note || '', act: a.act || '', coins: a.coins ?? 20,
      friends: new Set(a.friends || []), blocked: new Set(a.blocked || []), mails: a.mails || [],
      banned: a.banned || null, banUntil: a.banUntil ?? null, bot: !!a.bot, created: a.created ?? Date.now(),
    };
    this.accounts.set(acct.id, acct);
    this.byLogin.set(acct.login, acct);
    this.byUid.set(acct.uid, acct);
    for (const b of acct.blocked) this.noteBlock(acct, b, true);
    return acct;
  }

  // a blocks (or unblocks) b, with the index of who blocked whom kept in step
  noteBlock(a, b, on) {
    if (on) {
      a.blocked.add(b);
      if (!this.blockers.has(b)) this.blockers.set(b, new Set());
      this.blockers.get(b).add(a.id);
    } else {
      a.blocked.delete(b);
      const by = this.blockers.get(b);
      if (by) { by.delete(a.id); if (!by.size) this.blockers.delete(b); }
    }
  }

  dropAccount(acct) {
    if (this.accounts.get(acct.id) !== acct) return;
    this.accounts.delete(acct.id); this.byLogin.delete(acct.login); this.byUid.delete(acct.uid);
  }

  // An account by id, login, uid or token hash: from memory, else from the store (made by another
  // process whose news has not arrived, or missed while Redis was away).
  async lookup(key, value) {
    if (typeof value !== 'string' || !value) return null;
    const map = { id: this.accounts, login: this.byLogin, uid: this.byUid }[key];
    const have = key === 'token' ? this.accounts.get(this.tokens.getHash(value)) : map.get(value);
    if (have) return have;
    let a;
    try { a = await this.store.findAccount(key, value); } catch (e) { this.log('error', 'store read failed', { error: e.message }); return null; }
    if (!a) return null;
    const acct = this.mergeAccount(a);
    for (const h of a.tokens || []) this.tokens.setHash(h, acct.id);
    return acct;
  }

  newAccount(login, salt, hash, extra = {}) {
    let uid;
    do { uid = String(this.nextUid++ % 1000000).padStart(6, '0'); } while (uid < '100000' || this.byUid.has(uid));
    const acct = this.putAccount({
      id: 'u' + crypto.randomBytes(6).toString('hex'), login, name: extra.name || login, uid, salt, hash,
      outfit: extra.outfit, note: extra.note, coins: extra.coins ?? 20, bot: extra.bot,
    });
    // demo people live only as long as the process
    acct.saved = acct.bot ? Promise.resolve() : this.store.saveAccount(acct).then(() => this.publishAccount(acct));
    acct.saved.catch(() => {});
    return acct;
  }

  createAccount(login, pass, extra = {}) {
    const salt = crypto.randomBytes(16).toString('hex');
    return this.newAccount(login, salt, pass == null ? null : hashPassword(pass, salt), extra);
  }

  // A fresh token: `saved` settles once it is stored and the other processes know it.
  mintToken(acct) {
    const token = crypto.randomBytes(24).toString('base64url');
    const h = tokenHash(token);
    this.tokens.setHash(h, acct.id);
    const saved = acct.bot ? Promise.resolve()
      : this.store.addToken(h, acct.id).then(() => { this.bus.publish({ k: 'token', h, id: acct.id }); });
    saved.catch(() => {});
    return { token, saved };
  }

  issueToken(acct) { return this.mintToken(acct).token; }

  async checkPassword(acct, pass) {
    // an unknown account costs the same time as a known one
    const salt = acct && acct.hash ? acct.salt : 'no-such-account';
    const a = Buffer.from(await hashPasswordAsync(pass, salt), 'hex');
    if (!acct || !acct.hash) return false;
    const b = Buffer.from(acct.hash, 'hex');
    return a.length === b.length && crypto.timingSafeEqual(a, b);
  }

  // A ban with an expiry ends by itself.
  banOf(acct) {
    if (!acct.banned) return null;
    if (acct.banUntil && acct.banUntil <= Date.now()) { acct.banned = null; acct.banUntil = null; return null; }
    return acct.banned;
  }

  // Tells the other processes an account's own fields.
  publishAccount(acct) {
    if (acct.bot) return;
    const { mails, saved, friends, blocked, pj, ...rest } = acct;
    this.bus.publish({ k: 'acct', a: { ...rest, friends: [...friends], blocked: [...blocked] } });
  }

  // Stores an account with some fields changed; the change is applied only once it is stored.
  async saveChanged(acct, changes) {
    if (!acct.bot) await this.store.saveAccount({ ...acct, ...changes });
    Object.assign(acct, changes);
    acct.pj = null;
    this.publishAccount(acct);
  }

  // Waits for a write; when it fails the client hears why and nothing is acknowledged.
  async stored(conn, kind, write) {
    try {
      await write;
      return true;
    } catch (e) {
      this.log('error', 'write refused', { kind, error: e.message });
      if (conn) conn.send(kind === 'login' || kind === 'register' ? { t: 'acctFail', msg: FAIL_TEXT[kind] } : { t: 'notice', text: FAIL_TEXT[kind] });
      return false;
    }
  }

  // A limit hit is answered with a notice, at most one a second per connection and kind.
  limited(conn, kind, acct = null) {
    if (!this.limits || !conn.limits) return false;
    const ok = conn.limits[kind].take('c') && (!acct || !this.limits.byAcct[kind] || this.limits.byAcct[kind].take(acct.id));
    if (ok) return false;
    this.limits.hit(kind);
    // a client that keeps sending far past its limit is not a desk: it goes, so that parsing its
    // frames does not slow everyone else
    if (kind === 'frames') {
      const now = Date.now();
      if (!(conn.floodSince > now - FLOOD_WINDOW_MS)) { conn.floodSince = now; conn.flooded = 0; }
      if (++conn.flooded > FLOOD_CLOSE && conn.kill) { conn.kill('flood'); return true; }
    }
    const now = Date.now();
    conn.told ||= {};
    if (!(conn.told[kind] > now - 1000) && LIMIT_TEXT[kind]) { conn.told[kind] = now; conn.send({ t: 'notice', text: LIMIT_TEXT[kind] }); }
    return true;
  }

  // Token logins are let in at a bounded rate: after a restart every desk comes back at once, and
  // those already in go on being served while the rest wait their turn (each its latest login).
  admit(conn, login) {
    const bucket = this.limits?.admit;
    if (!bucket || (this.admitHead >= this.admitQueue.length && bucket.take('all'))) return login();
    conn.pendingLogin = login;
    if (!conn.queued) { conn.queued = true; this.admitQueue.push(conn); }
    this.drainSoon();
    return undefined;
  }

  drainSoon() {
    if (this.admitTimer) return;
    this.admitTimer = setTimeout(() => { this.admitTimer = null; this.drainAdmissions(); }, ADMIT_TICK_MS);
  }

  drainAdmissions() {
    const q = this.admitQueue;
    while (this.admitHead < q.length && this.limits.admit.take('all')) {
      const c = q[this.admitHead++];
      const login = c.pendingLogin;
      c.queued = false; c.pendingLogin = null;
      if (!login || !this.conns.has(c)) continue;
      const r = login();
      if (r && typeof r.catch === 'function') r.catch((e) => this.log('error', 'handler failed', { t: 'login', error: e.message }));
    }
    if (this.admitHead >= q.length) { this.admitQueue = []; this.admitHead = 0; } else this.drainSoon();
  }

  stopAdmissions() { clearTimeout(this.admitTimer); this.admitTimer = null; }

  // One client message: counted, held to the frame limit, then answered by its handler.
  handle(conn, o) {
    this.stats.frames++;
    if (conn.anonTimer && o.t === 'login') { clearTimeout(conn.anonTimer); conn.anonTimer = null; }
    if (this.limited(conn, 'frames')) return undefined;
    const h = Object.hasOwn(HANDLERS, o.t) ? HANDLERS[o.t] : null;
    if (!h) return undefined;
    const me = conn.acct;
    if (h.login && !me) return conn.send({ t: 'notice', text: '先登录才能这样做' });
    return h.run(this, conn, o, me);
  }
}

Object.assign(World.prototype, presence, delivery, moderation, handlers, busEvents);
