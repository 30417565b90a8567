// The park's people, accounts and rooms, and the chat protocol spoken over one WebSocket per client.
import crypto from 'node:crypto';
import { LIMIT_TEXT } from './limits.js';
import { MemoryStore } from './store.js';

export const GAME_TITLES = {
  gomoku: '五子棋', xq: '中国象棋', animal: '斗兽棋', tiaoqi: '跳棋', uno: '最后一张',
  ddz: '斗地主', tank: '坦克小队', draw: '你画我猜', idiom: '成语接龙', bus: '追公交',
};
export const REPORT_REASONS = ['骂人骚扰', '色情低俗', '广告诈骗', '其他'];

const ROOM_KEEP = 300;
const HISTORY_SENT = 100;
const MAIL_KEEP = 200;
const TEXT_MAX = 200;
// whispers also carry file links with a name and a line or two of help
const WHISPER_MAX = 2000;
const NAME_MAX = 24;
const ANON_WAIT_MS = 250;

const str = (v) => (typeof v === 'string' ? v : '');

function hashPassword(pass, salt) {
  return crypto.scryptSync(pass, salt, 32).toString('hex');
}

// The same hash off the event loop, so password checks do not stall everyone else.
function hashPasswordAsync(pass, salt) {
  return new Promise((resolve, reject) => crypto.scrypt(pass, salt, 32, (e, key) => (e ? reject(e) : resolve(key.toString('hex')))));
}

export const tokenHash = (token) => crypto.createHash('sha256').update(token).digest('hex');

// Tokens are kept only as hashes; looking one up hashes the token given.
class Tokens {
  constructor() { this.map = new Map(); }
  get(token) { return typeof token === 'string' && token ? this.map.get(tokenHash(token)) : undefined; }
  getHash(h) { return this.map.get(h); }
  has(token) { return this.get(token) !== undefined; }
  setHash(hash, id) { this.map.set(hash, id); }
  get size() { return this.map.size; }
}

const NULL_BUS = { enabled: false, up: true, publish() { return false; }, setPresence() {}, request: async () => [], reply() {} };

// What a client is told when its change could not be stored (nothing was acknowledged).
export const FAIL_TEXT = {
  chat: '这句话没存上，请再说一次',
  whisper: '悄悄话没存上，请再发一次',
  look: '没改成，请再试一次',
  friend: '好友没加上，请再试一次',
  block: '拉黑没成功，请再试一次',
  report: '举报没送到，请再试一次',
  login: '登录没成功，请再试一次',
  register: '注册没成功，请再试一次',
};
const REPORTS_KEEP = 10000;
// frames refused by the frame limit within the window before the connection is closed
const FLOOD_CLOSE = 300;
const FLOOD_WINDOW_MS = 10000;
// how long a whisper waits for another process to say whether the person's socket took it
const REMOTE_WAIT_MS = 2000;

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
    this.room = [];
    this.reports = [];
    this.stats = { frames: 0 };
    this.nextUid = 100000 + crypto.randomInt(800000);
  }

  // What the store had: the world starts from it.
  load({ accounts, tokens, room, reports }) {
    for (const a of accounts) this.putAccount(a);
    for (const [h, id] of tokens) this.tokens.setHash(h, id);
    this.room = room;
    this.roomCache = null;
    this.reports = reports;
  }

  // The store again after other processes went unheard (a Redis outage): accounts, tokens, mail
  // and the room as they are now.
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
    old.friends = new Set(a.friends);
    old.blocked = new Set(a.blocked);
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
    return acct;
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

  // ---- accounts ----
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

  // ---- presence ----
  connsOf(id) { return [...(this.local.get(id) || [])]; }
  remoteOf(id) {
    let desk = false, any = false, p = null;
    for (const m of this.remote.values()) { const e = m.get(id); if (e) { any = true; desk ||= e.desk; p = e.p; } }
    return any ? { desk, p } : null;
  }
  remoteProcsOf(id) {
    const out = [];
    for (const [proc, m] of this.remote) if (m.has(id)) out.push(proc);
    return out;
  }
  isOnline(id) { return !!this.local.get(id)?.size || !!this.remoteOf(id); }

  // Whether one of this process's connections of the account is a desk.
  localDesk(id) {
    const cs = this.local.get(id);
    if (cs) for (const c of cs) if (c.desk) return true;
    return false;
  }

  atOf(acct) {
    let desk = this.localDesk(acct.id);
    if (!desk && this.remote.size) desk = !!this.remoteOf(acct.id)?.desk;
    return desk ? 'desk' : 'park';
  }

  personOf(acct, { own = false } = {}) {
    const p = { id: acct.id, name: acct.name, uid: acct.uid, at: this.atOf(acct), act: acct.act, note: acct.note };
    if (acct.outfit) p.outfit = acct.outfit;
    if (own) {
      p.coins = acct.coins;
      p.friends = [...acct.friends].map((fid) => this.accounts.get(fid)).filter(Boolean)
        .map((f) => ({ id: f.id, name: f.name, uid: f.uid }));
    }
    return p;
  }

  // The public record as JSON, kept until it changes: every welcome repeats everyone's.
  personJson(acct) {
    const at = this.atOf(acct);
    const c = acct.pj;
    if (c && c.at === at) return c.s;
    const s = JSON.stringify(this.personOf(acct));
    Object.defineProperty(acct, 'pj', { value: { at, s }, writable: true, configurable: true, enumerable: false });
    return s;
  }

  playersJson(viewer = null) {
    const out = [];
    for (const [acct, p] of this.visiblePeople(viewer)) out.push(acct ? this.personJson(acct) : JSON.stringify(p));
    return '[' + out.join(',') + ']';
  }

  roomJson() {
    if (this.roomCache == null) this.roomCache = JSON.stringify(this.room.slice(-HISTORY_SENT));
    return this.roomCache;
  }

  // A welcome built from the cached pieces; plain objects for connections that only take objects.
  sendWelcome(conn, me, viewer, token) {
    if (!conn.sendRaw) {
      const o = { t: 'welcome' };
      if (me) o.me = me;
      o.players = this.players(viewer); o.chat = this.room.slice(-HISTORY_SENT);
      if (token) o.token = token;
      return conn.send(o);
    }
    conn.sendRaw('{"t":"welcome"' + (me ? ',"me":' + JSON.stringify(me) : '') + ',"players":' + this.playersJson(viewer)
      + ',"chat":' + this.roomJson() + (token ? ',"token":' + JSON.stringify(token) : '') + '}');
  }

  // Someone who blocked the viewer is not shown to them at all.
  hiddenFrom(acct, viewer) { return !!(viewer && acct.blocked.has(viewer.id)); }

  players(viewer = null) {
    const out = [];
    for (const [acct, p] of this.visiblePeople(viewer)) out.push(acct ? this.personOf(acct) : p);
    return out;
  }

  // Everyone online here and on the other processes, once each, minus those who blocked the viewer:
  // [account or null, the person as the other process announced them].
  * visiblePeople(viewer) {
    const seen = new Set();
    for (const [id, cs] of this.local) {
      const acct = cs.size && cs.values().next().value.acct;
      if (acct && !this.hiddenFrom(acct, viewer)) { seen.add(id); yield [acct, null]; }
    }
    for (const m of this.remote.values()) {
      for (const [id, e] of m) {
        if (seen.has(id)) continue;
        seen.add(id);
        const acct = this.accounts.get(id);
        if (acct && this.hiddenFrom(acct, viewer)) continue;
        yield [acct || null, e.p];
      }
    }
  }

  // ---- delivery on this process ----
  sendLocal(id, o) {
    const cs = this.local.get(id);
    if (!cs) return;
    const s = JSON.stringify(o);
    for (const c of cs) (c.sendRaw ? c.sendRaw(s) : c.send(o));
  }
  broadcastLocal(o, except = null) {
    const s = JSON.stringify(o);
    for (const c of this.conns) if (c !== except) (c.sendRaw ? c.sendRaw(s) : c.send(o));
  }

  // Writes to those of the account's connections here that answer; how many took it.
  async deliverLive(id, o) {
    const cs = this.connsOf(id);
    if (!cs.length) return 0;
    const live = await Promise.all(cs.map((c) => (c.isLive ? c.isLive() : true)));
    const s = JSON.stringify(o);
    let n = 0;
    cs.forEach((c, i) => {
      if (!live[i] || c.acct?.id !== id || !this.conns.has(c)) return;
      if ((c.sendRaw ? c.sendRaw(s) : c.send(o)) !== false) n++;
    });
    return n;
  }

  // ---- delivery to the whole park ----
  sendAcct(id, o) { this.sendLocal(id, o); this.bus.publish({ k: 'send', id, o }); }
  broadcast(o, except = null) { this.broadcastLocal(o, except); this.bus.publish({ k: 'bcast', o }); }

  // Tells this process's clients about a person whose presence changed, from before to now.
  presenceLocal(acct, wasOnline, p = null) {
    const online = this.isOnline(acct ? acct.id : p.id);
    if (!online) {
      if (wasOnline) this.broadcastLocal({ t: 'pleave', id: acct ? acct.id : p.id });
      return;
    }
    this.sendPersonLocal(wasOnline ? 'pupd' : 'pjoin', acct ? this.personOf(acct) : p, acct);
  }

  // A person's record to this process's clients, but not to the person and not to those they blocked.
  sendPersonLocal(type, rec, acct) {
    const s = JSON.stringify({ t: type, p: rec });
    for (const c of this.conns) {
      if (c.acct && (c.acct.id === rec.id || (acct && this.hiddenFrom(acct, c.acct)))) continue;
      c.sendRaw ? c.sendRaw(s) : c.send({ t: type, p: rec });
    }
  }

  // This process's share of an account's presence, for the others.
  publishPresence(acct) {
    if (!this.bus.enabled || acct.bot) return;
    const cs = this.local.get(acct.id);
    const n = cs ? cs.size : 0;
    const desk = this.localDesk(acct.id);
    const p = n ? this.personOf(acct) : null;
    this.bus.setPresence(acct.id, n ? { p, desk } : null);
    this.bus.publish({ k: 'pres', id: acct.id, n, desk, p });
  }

  broadcastPerson(type, acct) {
    this.sendPersonLocal(type, this.personOf(acct), acct);
    this.publishPresence(acct);
  }

  // The own record changed (already stored): the person's clients and the floor hear it.
  meChanged(acct) {
    acct.pj = null;
    this.sendAcct(acct.id, { t: 'me', me: this.personOf(acct, { own: true }) });
    if (this.isOnline(acct.id)) this.broadcastPerson('pupd', acct);
  }

  // A mail already stored (or not to be stored) into the mailbox here; `share` tells the others.
  pushMail(acct, mail, share = true) {
    acct.mails.push(mail);
    if (acct.mails.length > MAIL_KEEP) acct.mails.splice(0, acct.mails.length - MAIL_KEEP);
    if (share && !acct.bot) this.bus.publish({ k: 'mail', id: acct.id, m: mail });
    this.sendLocal(acct.id, { t: 'dmail', list: acct.mails });
  }

  // Stores a mail, then delivers it; rejects when it could not be stored.
  async addMail(acct, m) {
    const mail = mailOf(m);
    if (!acct.bot) await this.store.addMail(acct.id, mail);
    this.pushMail(acct, mail);
  }

  // A room line is shown once it is stored; false (and the sender told) when it is not.
  async say(acct, text, conn = null) {
    const msg = { from: acct.id, name: acct.name, text, at: Date.now() };
    if (!acct.bot && !(await this.stored(conn, 'chat', this.store.addLine(msg)))) return false;
    this.sayLocal(msg);
    this.bus.publish({ k: 'say', msg });
    return true;
  }

  sayLocal(msg) {
    this.room.push(msg);
    this.roomCache = null;
    if (this.room.length > ROOM_KEEP) this.room.splice(0, this.room.length - ROOM_KEEP);
    this.broadcastLocal({ t: 'chat', msg });
  }

  // A whisper: written to every live connection of the peer, here or on another process; with
  // none, kept as mail. Resolves whether it went out live; rejects when the mail was not stored.
  // A blocked sender reaches nothing and hears what a stranger to an offline person would.
  async whisper(from, to, text) {
    if (to.blocked.has(from.id)) return false;
    const o = { t: 'dwhisper', from: from.id, fromName: from.name, text, at: Date.now() };
    let n = await this.deliverLive(to.id, o);
    const procs = this.remoteProcsOf(to.id);
    if (procs.length) {
      const replies = await this.bus.request({ k: 'whisper', id: to.id, o }, procs, REMOTE_WAIT_MS);
      for (const r of replies) n += Number(r.n) || 0;
    }
    if (n > 0) return true;
    await this.addMail(to, { k: 'dm', fromName: from.name, text, at: o.at });
    return false;
  }

  // The invited person says no (from the web park, or a bot); nothing when the inviter blocked them.
  decline(who, inviterId) {
    const inviter = this.accounts.get(inviterId);
    if (!inviter || inviter.id === who.id || inviter.blocked.has(who.id)) return;
    this.sendAcct(inviter.id, { t: 'dgNo', name: who.name });
  }

  async setBlocked(me, other, on, conn = null) {
    if (on === me.blocked.has(other.id)) return;
    if (!me.bot && !(await this.stored(conn, 'block', this.store.setBlock(me.id, other.id, on)))) return;
    if (on === me.blocked.has(other.id)) return;
    if (on) me.blocked.add(other.id); else me.blocked.delete(other.id);
    if (!me.bot) this.bus.publish({ k: 'block', a: me.id, b: other.id, on });
    this.blockSeen(me, other, on);
  }

  // the other side's floor follows at once
  blockSeen(me, other, on) {
    if (!this.isOnline(me.id)) return;
    if (on) this.sendLocal(other.id, { t: 'pleave', id: me.id });
    else this.sendLocal(other.id, { t: 'pjoin', p: this.personOf(me) });
  }

  // ---- connections ----
  attach(conn) {
    conn.acct = null; conn.desk = false;
    if (this.limits && !conn.limits) conn.limits = this.limits.forConn();
    this.conns.add(conn);
    // A client with a token logs in right after opening; only one that stays silent gets the
    // anonymous welcome, so a reconnecting desk does not flash "logged out" for a moment.
    conn.anonTimer = setTimeout(() => { conn.anonTimer = null; if (!conn.acct && this.conns.has(conn)) this.welcomeAnon(conn); }, ANON_WAIT_MS);
  }

  // A guest's view of the park, sent once per connection unless `again` (after a kick or a ban,
  // the client must see itself logged out); refused token logins do not earn one each.
  welcomeAnon(conn, again = false) {
    if (conn.guestSeen && !again) return;
    conn.guestSeen = true;
    this.sendWelcome(conn, null, null, null);
  }

  detach(conn) {
    if (conn.anonTimer) clearTimeout(conn.anonTimer);
    if (!this.conns.delete(conn)) return;
    this.leaveAs(conn);
  }

  unindex(conn) {
    const cs = conn.acct && this.local.get(conn.acct.id);
    if (!cs) return;
    cs.delete(conn);
    if (!cs.size) this.local.delete(conn.acct.id);
  }

  leaveAs(conn) {
    const acct = conn.acct;
    if (!acct) return;
    this.unindex(conn);
    conn.acct = null; conn.desk = false;
    this.signedIn--;
    if (this.isOnline(acct.id)) this.broadcastPerson('pupd', acct);
    else { this.broadcastLocal({ t: 'pleave', id: acct.id }); this.publishPresence(acct); }
  }

  // One desk per account: an older desk, here or on another process, goes back to anonymous.
  kickDesks(id, keep = null) {
    for (const c of this.connsOf(id)) {
      if (c !== keep && c.desk) this.logOut(c, { t: 'kicked' });
    }
  }

  // The connection becomes a guest and sees itself so: a guest's welcome, then why.
  logOut(conn, why) {
    this.leaveAs(conn);
    this.welcomeAnon(conn, true);
    conn.send(why);
  }

  loginConn(conn, acct, desk, token) {
    const wasOnline = this.isOnline(acct.id);
    if (conn.acct && conn.acct.id !== acct.id) this.leaveAs(conn);
    if (desk) {
      this.kickDesks(acct.id, conn);
      if (!acct.bot) this.bus.publish({ k: 'desk', id: acct.id });
    }
    this.unindex(conn);
    if (!conn.acct) this.signedIn++;
    conn.acct = acct; conn.desk = !!desk;
    conn.guestSeen = false;
    if (!this.local.has(acct.id)) this.local.set(acct.id, new Set());
    this.local.get(acct.id).add(conn);
    this.sendWelcome(conn, this.personOf(acct, { own: true }), acct, token);
    this.broadcastPerson(wasOnline ? 'pupd' : 'pjoin', acct);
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

  // Every answer goes out through conn.send; a promise when the answer waits for the store.
  handle(conn, o) {
    const t = o.t;
    const me = conn.acct;
    this.stats.frames++;
    if (conn.anonTimer && t === 'login') { clearTimeout(conn.anonTimer); conn.anonTimer = null; }
    if (this.limited(conn, 'frames')) return;
    const needLogin = () => { if (!me) conn.send({ t: 'notice', text: '先登录才能这样做' }); return !me; };
    switch (t) {
      case 'register': return this.register(conn, str(o.login).trim(), str(o.pass));
      case 'acctLogin': return this.acctLogin(conn, str(o.login).trim(), str(o.pass));
      case 'login':
        if (this.limited(conn, 'login')) return;
        return this.tokenLogin(conn, str(o.token), o.desk === true);
      case 'mail':
        if (!me) return conn.send({ t: 'dmail', list: [] });
        return conn.send({ t: 'dmail', list: me.mails });
      case 'chat': {
        if (needLogin()) return;
        const text = str(o.text).trim();
        if (!text || [...text].length > TEXT_MAX) return;
        if (this.limited(conn, 'chat', me)) return;
        return this.say(me, text, conn);
      }
      case 'whisper': return !needLogin() && this.whisperFrom(conn, me, o);
      case 'fsearch': {
        const q = str(o.q).trim();
        if (this.limited(conn, 'search', me)) return;
        return this.search(conn, me, q);
      }
      case 'fadd': return !needLogin() && this.befriend(conn, me, str(o.to));
      case 'invite': return !needLogin() && this.invite(conn, me, str(o.to), str(o.g));
      case 'dgDecline': {
        // web park: the invited person says no
        if (needLogin() || this.limited(conn, 'decline', me)) return;
        return this.decline(me, str(o.from));
      }
      case 'block': {
        if (needLogin() || typeof o.on !== 'boolean' || this.limited(conn, 'block', me)) return;
        return this.lookup('id', str(o.to)).then((other) => other && other.id !== me.id && this.setBlocked(me, other, o.on, conn));
      }
      case 'report': return !needLogin() && this.report(conn, me, str(o.to), o.reason);
      case 'setLook': return !needLogin() && this.setLook(conn, me, o);
      default:
        return; // unknown types are ignored
    }
  }

  async tokenLogin(conn, token, desk) {
    const acct = token ? await this.lookup('token', tokenHash(token)) : null;
    if (!this.conns.has(conn)) return;
    if (!acct) {
      if (conn.acct) this.leaveAs(conn);
      conn.send({ t: 'loginFail' });
      return this.welcomeAnon(conn);
    }
    const ban = this.banOf(acct);
    if (ban) {
      if (conn.acct) this.leaveAs(conn);
      conn.send({ t: 'banned', msg: ban });
      return this.welcomeAnon(conn);
    }
    return this.loginConn(conn, acct, desk);
  }

  async whisperFrom(conn, me, o) {
    const text = str(o.text);
    if (!text.trim()) return;
    if ([...text].length > WHISPER_MAX) return conn.send({ t: 'notice', text: '悄悄话太长了，没发出去' });
    if (this.limited(conn, 'whisper', me)) return;
    const to = await this.lookup('id', str(o.to));
    if (!to || to.id === me.id) return conn.send({ t: 'notice', text: '找不到这个人' });
    let delivered;
    try { delivered = await this.whisper(me, to, text); } catch (e) {
      this.log('error', 'write refused', { kind: 'whisper', error: e.message });
      return conn.send({ t: 'notice', text: FAIL_TEXT.whisper });
    }
    conn.send({ t: 'dwhisperOk', delivered });
  }

  async search(conn, me, q) {
    let hit = null;
    if (q) {
      let a = /^\d{6}$/.test(q) ? await this.lookup('uid', q) : null;
      if (!a) for (const x of this.accounts.values()) if (x.name === q && !this.banOf(x) && !(me && x.id === me.id)) { a = x; break; }
      if (a && (this.banOf(a) || (me && a.id === me.id))) a = null;
      if (a) hit = { id: a.id, name: a.name, uid: a.uid, online: this.isOnline(a.id) && !this.hiddenFrom(a, me), friend: !!(me && me.friends.has(a.id)) };
    }
    const ans = { t: 'fsearch', q };
    if (hit) ans.hit = hit;
    conn.send(ans);
  }

  // The park has no approval flow yet: everyone (bots too) says yes at once, the new friend shows
  // in the next welcome of either side, and the other side gets a letter.
  async befriend(conn, me, toId) {
    if (this.limited(conn, 'invite', me)) return;
    const to = await this.lookup('id', toId);
    if (!to || to.id === me.id || me.friends.has(to.id) || to.blocked.has(me.id)) return;
    const mail = mailOf({ k: 'letter', fromName: me.name, text: `${me.name} 加你为好友了` });
    if (!me.bot && !to.bot && !(await this.stored(conn, 'friend', this.store.addFriendsWithMail(me.id, to.id, to.id, mail)))) return;
    me.friends.add(to.id); to.friends.add(me.id);
    if (!me.bot && !to.bot) this.bus.publish({ k: 'friends', a: me.id, b: to.id });
    this.pushMail(to, mail);
  }

  // An invitation to someone who blocked the inviter looks as if they were offline.
  async invite(conn, me, toId, g) {
    const title = Object.hasOwn(GAME_TITLES, g) ? GAME_TITLES[g] : null;
    if (!title) return conn.send({ t: 'notice', text: '没有这个游戏' });
    if (this.limited(conn, 'invite', me)) return;
    const to = await this.lookup('id', toId);
    if (!to || to.id === me.id) return conn.send({ t: 'notice', text: '找不到这个人' });
    if (!this.isOnline(to.id) || to.blocked.has(me.id)) return conn.send({ t: 'notice', text: `${to.name} 不在线` });
    this.sendAcct(to.id, { t: 'dgInvite', from: { id: me.id, name: me.name }, title, g });
    conn.send({ t: 'dgSent', name: to.name });
  }

  async report(conn, me, toId, reason) {
    if (this.limited(conn, 'report', me)) return;
    const to = await this.lookup('id', toId);
    if (!to) return;
    const r = { from: me.id, to: to.id, reason: REPORT_REASONS.includes(reason) ? reason : '其他', at: Date.now() };
    if (!(await this.stored(conn, 'report', this.store.addReport(r)))) return;
    this.addReport(r);
    this.bus.publish({ k: 'report', r });
    this.log('info', 'report', { ...r, fromLogin: me.login, fromUid: me.uid, toLogin: to.login, toUid: to.uid, toName: to.name });
  }

  addReport(r) {
    this.reports.push(r);
    if (this.reports.length > REPORTS_KEEP) this.reports.splice(0, this.reports.length - REPORTS_KEEP);
  }

  // web park: change name, note, activity or outfit
  async setLook(conn, me, o) {
    if (this.limited(conn, 'look', me)) return;
    const ch = {};
    if (typeof o.name === 'string' && o.name.trim()) ch.name = [...o.name.trim()].slice(0, NAME_MAX).join('');
    if (typeof o.note === 'string') ch.note = [...o.note].slice(0, 40).join('');
    if (typeof o.act === 'string') ch.act = o.act.slice(0, 16);
    if (o.outfit && typeof o.outfit === 'object' && !Array.isArray(o.outfit)) ch.outfit = sanitizeOutfit(o.outfit);
    if (!(await this.stored(conn, 'look', this.saveChanged(me, ch)))) return;
    this.meChanged(me);
  }

  async register(conn, login, pass) {
    if (!login) return conn.send({ t: 'acctFail', msg: '先填账号' });
    if ([...login].length > NAME_MAX) return conn.send({ t: 'acctFail', msg: '账号太长了' });
    if ([...pass].length < 4) return conn.send({ t: 'acctFail', msg: '密码至少 4 位' });
    if ([...pass].length > 200) return conn.send({ t: 'acctFail', msg: '密码太长了' });
    if (this.byLogin.has(login)) return conn.send({ t: 'acctFail', msg: '这个账号已经有人用了' });
    if (this.limits && !this.limits.register.take(conn.addr || '-')) { this.limits.hit('register'); return conn.send({ t: 'acctFail', msg: LIMIT_TEXT.register }); }
    const salt = crypto.randomBytes(16).toString('hex');
    const hash = await hashPasswordAsync(pass, salt);
    if (this.byLogin.has(login)) return conn.send({ t: 'acctFail', msg: '这个账号已经有人用了' });
    const acct = this.newAccount(login, salt, hash);
    try {
      await acct.saved;
    } catch (e) {
      // another process took the name (or the ID) first, or the store refused
      this.dropAccount(acct);
      const taken = /login/.test(e.message);
      if (!taken) this.log('error', 'write refused', { kind: 'register', error: e.message });
      return conn.send({ t: 'acctFail', msg: taken ? '这个账号已经有人用了' : FAIL_TEXT.register });
    }
    this.log('info', 'register', { login: acct.login, uid: acct.uid });
    const { token, saved } = this.mintToken(acct);
    if (!(await this.stored(conn, 'register', saved))) return;
    conn.send({ t: 'acctOk', token });
  }

  async acctLogin(conn, login, pass) {
    if (!login) return conn.send({ t: 'acctFail', msg: '先填账号' });
    if (this.limits && !this.limits.passwordTry(login, conn.addr || '-')) {
      this.limits.hit('login');
      return conn.send({ t: 'acctFail', msg: LIMIT_TEXT.login });
    }
    const acct = await this.lookup('login', login);
    if (!(await this.checkPassword(acct, pass.slice(0, 200)))) return conn.send({ t: 'acctFail', msg: '账号或密码不对' });
    const ban = this.banOf(acct);
    if (ban) return conn.send({ t: 'banned', msg: ban });
    const { token, saved } = this.mintToken(acct);
    if (!(await this.stored(conn, 'login', saved))) return;
    conn.send({ t: 'acctOk', token });
  }

  // ---- what other processes of the park tell this one ----
  fromBus(ev) {
    switch (ev.k) {
      case 'acct': {
        const a = ev.a;
        const old = this.accounts.get(a.id);
        if (!old) { this.putAccount(a); return; }
        for (const k of ['name', 'outfit', 'note', 'act', 'coins', 'banned', 'banUntil']) old[k] = a[k] ?? null;
        old.pj = null;
        old.note ||= ''; old.act ||= '';
        old.friends = new Set(a.friends);
        return;
      }
      case 'token': return this.tokens.setHash(ev.h, ev.id);
      case 'mail': { const a = this.accounts.get(ev.id); if (a) this.pushMail(a, ev.m, false); return; }
      case 'say': return this.sayLocal(ev.msg);
      case 'send': return this.sendLocal(ev.id, ev.o);
      case 'whisper':
        if (!Array.isArray(ev.procs) || !ev.procs.includes(this.proc)) return;
        return this.deliverLive(ev.id, ev.o).then((n) => this.bus.reply(ev, { n }));
      case 'bcast': return this.broadcastLocal(ev.o);
      case 'desk': return this.kickDesks(ev.id);
      case 'friends': {
        const a = this.accounts.get(ev.a), b = this.accounts.get(ev.b);
        if (a && b) { a.friends.add(b.id); b.friends.add(a.id); }
        return;
      }
      case 'block': {
        const a = this.accounts.get(ev.a), b = this.accounts.get(ev.b);
        if (!a || !b || a.blocked.has(b.id) === ev.on) return;
        if (ev.on) a.blocked.add(b.id); else a.blocked.delete(b.id);
        return this.blockSeen(a, b, ev.on);
      }
      case 'report': this.addReport(ev.r); return;
      case 'ban': {
        const a = this.accounts.get(ev.id);
        if (a) { a.banned = ev.msg; a.banUntil = ev.until ?? null; this.banLocal(a); }
        return;
      }
      case 'kick': { const a = this.accounts.get(ev.id); if (a) this.kickLocal(a); return; }
      case 'purge': this.purgeLocal(ev.id, ev.since); return;
      case 'gone': return this.dropProcess(ev.src);
      case 'hello': return this.bus.syncProc?.(ev.src);
      case 'pres': return this.remotePresence(ev.src, ev.id, ev.n ? { p: ev.p, desk: ev.desk } : null);
      default:
    }
  }

  // A person's presence on another process changed (null: gone from there).
  remotePresence(proc, id, entry) {
    const acct = this.accounts.get(id) || null;
    const was = this.isOnline(id);
    let m = this.remote.get(proc);
    if (entry) {
      if (!m) { m = new Map(); this.remote.set(proc, m); }
      m.set(id, entry);
    } else if (m) {
      m.delete(id);
      if (!m.size) this.remote.delete(proc);
    }
    if (!was && !this.isOnline(id)) return;
    this.presenceLocal(acct, was, entry ? entry.p : { id });
  }

  // Another process's people as Redis holds them now: who is missing leaves, who is new or
  // changed is announced.
  replaceRemote(proc, entries) {
    const old = this.remote.get(proc);
    if (old) for (const id of [...old.keys()]) if (!entries.has(id)) this.remotePresence(proc, id, null);
    for (const [id, e] of entries) {
      const had = this.remote.get(proc)?.get(id);
      if (!had || JSON.stringify(had) !== JSON.stringify(e)) this.remotePresence(proc, id, e);
    }
  }

  // A process that stopped answering: its people leave unless they are here or elsewhere too.
  dropProcess(proc) {
    const m = this.remote.get(proc);
    if (!m) return;
    for (const id of [...m.keys()]) this.remotePresence(proc, id, null);
    this.remote.delete(proc);
  }

  // Redis is back after an outage: the others learn this process's people again, and this one
  // takes in what it missed from the store.
  async busBack() {
    for (const cs of this.local.values()) {
      const acct = cs.size && cs.values().next().value.acct;
      if (acct) this.publishPresence(acct);
    }
    this.bus.publish({ k: 'hello' });
    try { this.refresh(await this.store.loadAll()); } catch (e) { this.log('error', 'reload after redis outage failed', { error: e.message }); }
  }

  // ---- moderation ----
  async ban(acct, msg, until = null) {
    await this.saveChanged(acct, { banned: msg || '这个账号被停用了', banUntil: until });
    this.bus.publish({ k: 'ban', id: acct.id, msg: acct.banned, until });
    this.banLocal(acct);
  }
  banLocal(acct) {
    for (const c of this.connsOf(acct.id)) this.logOut(c, { t: 'banned', msg: acct.banned });
  }
  unban(acct) { return this.saveChanged(acct, { banned: null, banUntil: null }); }
  notice(text, acct = null) {
    if (acct) this.sendAcct(acct.id, { t: 'notice', text });
    else this.broadcast({ t: 'notice', text });
  }
  kick(acct) { this.bus.publish({ k: 'kick', id: acct.id }); this.kickLocal(acct); }
  kickLocal(acct) {
    for (const c of this.connsOf(acct.id)) this.logOut(c, { t: 'kicked' });
  }
  // Removes a person's lines said since `since` from the room's history and from every screen.
  async purge(acct, since = 0) {
    await this.store.deleteLines(acct.id, since);
    const removed = this.purgeLocal(acct.id, since);
    this.bus.publish({ k: 'purge', id: acct.id, since });
    return removed;
  }
  purgeLocal(id, since) {
    const before = this.room.length;
    this.room = this.room.filter((m) => !(m.from === id && m.at >= since));
    this.roomCache = null;
    const removed = before - this.room.length;
    // a fresh welcome replaces the room on every screen
    if (removed) for (const c of this.conns) this.sendWelcome(c, c.acct ? this.personOf(c.acct, { own: true }) : null, c.acct, null);
    return removed;
  }
  find(key) {
    if (!key || typeof key !== 'string') return null;
    return this.accounts.get(key) || this.byLogin.get(key) || this.byUid.get(key) || null;
  }
}

const mailOf = (m) => ({ k: m.k || 'letter', fromName: m.fromName || '', text: m.text || '', at: m.at || Date.now() });

const HEX = /^#[0-9a-fA-F]{6}$/;
const col = (v) => (typeof v === 'string' && HEX.test(v) ? v : undefined);
const id = (v) => (typeof v === 'string' ? v.slice(0, 24) : undefined);

// Only the known outfit fields travel on, with plain colour texts.
export function sanitizeOutfit(o) {
  const out = {};
  if (col(o.skin)) out.skin = o.skin;
  if (o.hair && typeof o.hair === 'object') out.hair = { id: id(o.hair.id), color: col(o.hair.color) };
  for (const k of ['top', 'bottom', 'shoes']) {
    const v = o[k];
    const c = typeof v === 'string' ? col(v) : v && col(v.color);
    if (c) out[k] = { color: c };
  }
  const head = o.acc && o.acc.head;
  if (head && typeof head === 'object') out.acc = { head: { id: id(head.id), color: col(head.color) } };
  if (o.face && typeof o.face === 'object') out.face = { glasses: !!o.face.glasses, cheek: !!o.face.cheek };
  return out;
}
