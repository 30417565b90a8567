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
  has(token) { return this.get(token) !== undefined; }
  setHash(hash, id) { this.map.set(hash, id); }
  get size() { return this.map.size; }
}

const NULL_BUS = { enabled: false, publish() {}, setPresence() {} };

export class World {
  // store: where state is written through (memory when absent); bus: other processes of the same
  // park (none when absent); limits: flood buckets.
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
    this.local = new Map();      // account id → this process's connections logged in as it
    this.remote = new Map();     // process → Map(account id → { p, desk })
    this.room = [];
    this.reports = [];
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

  // ---- accounts ----
  newAccount(login, salt, hash, extra = {}) {
    let uid;
    do { uid = String(this.nextUid++ % 1000000).padStart(6, '0'); } while (uid < '100000' || this.byUid.has(uid));
    const acct = this.putAccount({
      id: 'u' + crypto.randomBytes(6).toString('hex'), login, name: extra.name || login, uid, salt, hash,
      outfit: extra.outfit, note: extra.note, coins: extra.coins ?? 20, bot: extra.bot,
    });
    // demo people live only as long as the process
    acct.saved = acct.bot ? Promise.resolve() : this.store.saveAccount(acct);
    if (!acct.bot) this.syncAccount(acct, false);
    return acct;
  }

  createAccount(login, pass, extra = {}) {
    const salt = crypto.randomBytes(16).toString('hex');
    return this.newAccount(login, salt, pass == null ? null : hashPassword(pass, salt), extra);
  }

  issueToken(acct) {
    const token = crypto.randomBytes(24).toString('base64url');
    const h = tokenHash(token);
    this.tokens.setHash(h, acct.id);
    if (!acct.bot) { this.store.addToken(h, acct.id); this.bus.publish({ k: 'token', h, id: acct.id }); }
    return token;
  }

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

  // Saves an account's own fields and tells the other processes.
  syncAccount(acct, save = true) {
    if (acct.bot) return;
    if (save) this.store.saveAccount(acct);
    const { mails, saved, friends, blocked, ...rest } = acct;
    this.bus.publish({ k: 'acct', a: { ...rest, friends: [...friends], blocked: [...blocked] } });
  }

  // ---- presence ----
  connsOf(id) { return [...(this.local.get(id) || [])]; }
  remoteOf(id) {
    let desk = false, any = false, p = null;
    for (const m of this.remote.values()) { const e = m.get(id); if (e) { any = true; desk ||= e.desk; p = e.p; } }
    return any ? { desk, p } : null;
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
  sendTo(conn, o) { conn.send(o); }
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

  meChanged(acct) {
    acct.pj = null;
    this.sendAcct(acct.id, { t: 'me', me: this.personOf(acct, { own: true }) });
    this.syncAccount(acct);
    if (this.isOnline(acct.id)) this.broadcastPerson('pupd', acct);
  }

  addMail(acct, m, { sync = true } = {}) {
    const mail = { k: m.k || 'letter', fromName: m.fromName || '', text: m.text || '', at: m.at || Date.now() };
    acct.mails.push(mail);
    if (acct.mails.length > MAIL_KEEP) acct.mails.splice(0, acct.mails.length - MAIL_KEEP);
    if (sync && !acct.bot) { this.store.addMail(acct.id, mail); this.bus.publish({ k: 'mail', id: acct.id, m: mail }); }
    this.sendLocal(acct.id, { t: 'dmail', list: acct.mails });
  }

  say(acct, text) {
    const msg = { from: acct.id, name: acct.name, text, at: Date.now() };
    this.sayLocal(msg);
    this.store.addLine(msg);
    this.bus.publish({ k: 'say', msg });
  }

  sayLocal(msg) {
    this.room.push(msg);
    this.roomCache = null;
    if (this.room.length > ROOM_KEEP) this.room.splice(0, this.room.length - ROOM_KEEP);
    this.broadcastLocal({ t: 'chat', msg });
  }

  // A whisper from one account to another: live to every connection of the peer, else kept as mail.
  // Answers whether it was delivered live.
  whisper(from, to, text) {
    // a blocked sender is not told: the whisper simply goes nowhere
    if (to.blocked.has(from.id)) return true;
    if (this.isOnline(to.id)) {
      this.sendAcct(to.id, { t: 'dwhisper', from: from.id, fromName: from.name, text, at: Date.now() });
      return true;
    }
    this.addMail(to, { k: 'dm', fromName: from.name, text });
    return false;
  }

  // The invited person says no (from the web park, or a bot).
  decline(who, inviterId) {
    const inviter = this.accounts.get(inviterId);
    if (inviter && inviter.id !== who.id) this.sendAcct(inviter.id, { t: 'dgNo', name: who.name });
  }

  setBlocked(me, other, on) {
    const was = me.blocked.has(other.id);
    if (on === was) return;
    if (on) me.blocked.add(other.id); else me.blocked.delete(other.id);
    if (!me.bot) { this.store.setBlock(me.id, other.id, on); this.bus.publish({ k: 'block', a: me.id, b: other.id, on }); }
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

  welcomeAnon(conn) {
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
    if (this.isOnline(acct.id)) this.broadcastPerson('pupd', acct);
    else { this.broadcastLocal({ t: 'pleave', id: acct.id }); this.publishPresence(acct); }
  }

  // One desk per account: an older desk, here or on another process, goes back to anonymous.
  kickDesks(id, keep = null) {
    for (const c of this.connsOf(id)) {
      if (c !== keep && c.desk) { c.send({ t: 'kicked' }); this.leaveAs(c); this.welcomeAnon(c); }
    }
  }

  loginConn(conn, acct, desk, token) {
    const wasOnline = this.isOnline(acct.id);
    if (conn.acct && conn.acct.id !== acct.id) this.leaveAs(conn);
    if (desk) {
      this.kickDesks(acct.id, conn);
      if (!acct.bot) this.bus.publish({ k: 'desk', id: acct.id });
    }
    this.unindex(conn);
    conn.acct = acct; conn.desk = !!desk;
    if (!this.local.has(acct.id)) this.local.set(acct.id, new Set());
    this.local.get(acct.id).add(conn);
    this.sendWelcome(conn, this.personOf(acct, { own: true }), acct, token);
    this.broadcastPerson(wasOnline ? 'pupd' : 'pjoin', acct);
  }

  // Sends once every write so far is stored, so that an acknowledged change survives a restart.
  ack(conn, o) { return this.store.flush().then(() => conn.send(o)); }

  // A limit hit is answered with a notice, at most one a second per connection and kind.
  limited(conn, kind, acct = null) {
    if (!this.limits || !conn.limits) return false;
    const ok = conn.limits[kind].take('c') && (!acct || !this.limits.byAcct[kind] || this.limits.byAcct[kind].take(acct.id));
    if (ok) return false;
    const now = Date.now();
    conn.told ||= {};
    if (!(conn.told[kind] > now - 1000)) { conn.told[kind] = now; conn.send({ t: 'notice', text: LIMIT_TEXT[kind] }); }
    return true;
  }

  // Every answer goes out through conn.send; a promise when the answer waits for the store.
  handle(conn, o) {
    const t = o.t;
    const me = conn.acct;
    if (conn.anonTimer && t === 'login') { clearTimeout(conn.anonTimer); conn.anonTimer = null; }
    if (this.limited(conn, 'frames')) return;
    const needLogin = () => { if (!me) conn.send({ t: 'notice', text: '先登录才能这样做' }); return !me; };
    switch (t) {
      case 'register': return this.register(conn, str(o.login).trim(), str(o.pass));
      case 'acctLogin': return this.acctLogin(conn, str(o.login).trim(), str(o.pass));
      case 'login': {
        const id = this.tokens.get(str(o.token));
        const acct = id && this.accounts.get(id);
        if (!acct) { conn.send({ t: 'loginFail' }); return this.welcomeAnon(conn); }
        const ban = this.banOf(acct);
        if (ban) { conn.send({ t: 'banned', msg: ban }); return this.welcomeAnon(conn); }
        return this.loginConn(conn, acct, o.desk === true);
      }
      case 'mail':
        if (!me) return conn.send({ t: 'dmail', list: [] });
        return conn.send({ t: 'dmail', list: me.mails });
      case 'chat': {
        if (needLogin()) return;
        const text = str(o.text).trim();
        if (!text || [...text].length > TEXT_MAX) return;
        if (this.limited(conn, 'chat', me)) return;
        return this.say(me, text);
      }
      case 'whisper': {
        if (needLogin()) return;
        const text = str(o.text);
        const to = this.accounts.get(str(o.to));
        if (!text.trim()) return;
        if ([...text].length > WHISPER_MAX) return conn.send({ t: 'notice', text: '悄悄话太长了，没发出去' });
        if (!to || to.id === me.id) return conn.send({ t: 'notice', text: '找不到这个人' });
        if (this.limited(conn, 'whisper', me)) return;
        return this.ack(conn, { t: 'dwhisperOk', delivered: this.whisper(me, to, text) });
      }
      case 'fsearch': {
        const q = str(o.q).trim();
        if (this.limited(conn, 'search', me)) return;
        let hit = null;
        if (q) {
          let a = /^\d{6}$/.test(q) ? this.byUid.get(q) : null;
          if (!a) for (const x of this.accounts.values()) if (x.name === q && !this.banOf(x) && !(me && x.id === me.id)) { a = x; break; }
          if (a && (this.banOf(a) || (me && a.id === me.id))) a = null;
          if (a) hit = { id: a.id, name: a.name, uid: a.uid, online: this.isOnline(a.id) && !this.hiddenFrom(a, me), friend: !!(me && me.friends.has(a.id)) };
        }
        const ans = { t: 'fsearch', q };
        if (hit) ans.hit = hit;
        return conn.send(ans);
      }
      case 'fadd': {
        if (needLogin()) return;
        const to = this.accounts.get(str(o.to));
        if (!to || to.id === me.id || me.friends.has(to.id)) return;
        if (this.limited(conn, 'invite', me)) return;
        if (to.blocked.has(me.id)) return;
        // the park has no approval flow yet: everyone (bots too) says yes at once, the new friend
        // shows in the next welcome of either side, and the other side gets a letter
        me.friends.add(to.id); to.friends.add(me.id);
        if (!me.bot && !to.bot) { this.store.addFriends(me.id, to.id); this.bus.publish({ k: 'friends', a: me.id, b: to.id }); }
        this.addMail(to, { k: 'letter', fromName: me.name, text: `${me.name} 加你为好友了` });
        return;
      }
      case 'invite': {
        if (needLogin()) return;
        const to = this.accounts.get(str(o.to));
        const g = str(o.g);
        const title = Object.hasOwn(GAME_TITLES, g) ? GAME_TITLES[g] : null;
        if (!title) return conn.send({ t: 'notice', text: '没有这个游戏' });
        if (!to || to.id === me.id) return conn.send({ t: 'notice', text: '找不到这个人' });
        if (this.limited(conn, 'invite', me)) return;
        if (!this.isOnline(to.id)) return conn.send({ t: 'notice', text: `${to.name} 不在线` });
        if (!to.blocked.has(me.id)) this.sendAcct(to.id, { t: 'dgInvite', from: { id: me.id, name: me.name }, title, g });
        return conn.send({ t: 'dgSent', name: to.name });
      }
      case 'dgDecline': {
        // web park: the invited person says no
        if (needLogin()) return;
        return this.decline(me, str(o.from));
      }
      case 'block': {
        if (needLogin()) return;
        const other = this.accounts.get(str(o.to));
        if (!other || other.id === me.id || typeof o.on !== 'boolean') return;
        return this.setBlocked(me, other, o.on);
      }
      case 'report': {
        if (needLogin()) return;
        const id = str(o.to);
        const reason = REPORT_REASONS.includes(o.reason) ? o.reason : '其他';
        if (!this.accounts.has(id)) return;
        const r = { from: me.id, to: id, reason, at: Date.now() };
        this.reports.push(r);
        this.store.addReport(r);
        this.bus.publish({ k: 'report', r });
        this.log('info', 'report', r);
        return;
      }
      case 'setLook': {
        // web park: change name, note, activity or outfit
        if (needLogin()) return;
        if (typeof o.name === 'string' && o.name.trim()) me.name = [...o.name.trim()].slice(0, NAME_MAX).join('');
        if (typeof o.note === 'string') me.note = [...o.note].slice(0, 40).join('');
        if (typeof o.act === 'string') me.act = o.act.slice(0, 16);
        if (o.outfit && typeof o.outfit === 'object' && !Array.isArray(o.outfit)) me.outfit = sanitizeOutfit(o.outfit);
        return this.meChanged(me);
      }
      default:
        return; // unknown types are ignored
    }
  }

  async register(conn, login, pass) {
    if (!login) return conn.send({ t: 'acctFail', msg: '先填账号' });
    if ([...login].length > NAME_MAX) return conn.send({ t: 'acctFail', msg: '账号太长了' });
    if ([...pass].length < 4) return conn.send({ t: 'acctFail', msg: '密码至少 4 位' });
    if ([...pass].length > 200) return conn.send({ t: 'acctFail', msg: '密码太长了' });
    if (this.byLogin.has(login)) return conn.send({ t: 'acctFail', msg: '这个账号已经有人用了' });
    if (this.limits && !this.limits.register.take(conn.addr || '-')) return conn.send({ t: 'acctFail', msg: LIMIT_TEXT.register });
    const salt = crypto.randomBytes(16).toString('hex');
    const hash = await hashPasswordAsync(pass, salt);
    if (this.byLogin.has(login)) return conn.send({ t: 'acctFail', msg: '这个账号已经有人用了' });
    const acct = this.newAccount(login, salt, hash);
    try {
      await acct.saved;
    } catch (e) {
      // another process took the name (or the ID) first
      this.dropAccount(acct);
      return conn.send({ t: 'acctFail', msg: /login/.test(e.message) ? '这个账号已经有人用了' : '注册没成功，请再试一次' });
    }
    this.log('info', 'register', { login: acct.login, uid: acct.uid });
    const token = this.issueToken(acct);
    return this.ack(conn, { t: 'acctOk', token });
  }

  async acctLogin(conn, login, pass) {
    if (!login) return conn.send({ t: 'acctFail', msg: '先填账号' });
    if (this.limits && (!this.limits.loginAddress.take(conn.addr || '-') || !this.limits.loginAccount.take(login))) {
      return conn.send({ t: 'acctFail', msg: LIMIT_TEXT.login });
    }
    const acct = this.byLogin.get(login);
    if (!(await this.checkPassword(acct, pass.slice(0, 200)))) return conn.send({ t: 'acctFail', msg: '账号或密码不对' });
    const ban = this.banOf(acct);
    if (ban) return conn.send({ t: 'banned', msg: ban });
    return this.ack(conn, { t: 'acctOk', token: this.issueToken(acct) });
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
      case 'mail': { const a = this.accounts.get(ev.id); if (a) this.addMail(a, ev.m, { sync: false }); return; }
      case 'say': return this.sayLocal(ev.msg);
      case 'send': return this.sendLocal(ev.id, ev.o);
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
      case 'report': this.reports.push(ev.r); return;
      case 'ban': {
        const a = this.accounts.get(ev.id);
        if (a) { a.banned = ev.msg; a.banUntil = ev.until ?? null; this.banLocal(a); }
        return;
      }
      case 'kick': { const a = this.accounts.get(ev.id); if (a) this.kickLocal(a); return; }
      case 'purge': this.purgeLocal(ev.id, ev.since); return;
      case 'gone': return this.dropProcess(ev.src);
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

  // A process that stopped answering: its people leave unless they are here or elsewhere too.
  dropProcess(proc) {
    const m = this.remote.get(proc);
    if (!m) return;
    for (const id of [...m.keys()]) this.remotePresence(proc, id, null);
    this.remote.delete(proc);
  }

  // ---- moderation ----
  ban(acct, msg, until = null) {
    acct.banned = msg || '这个账号被停用了';
    acct.banUntil = until;
    this.syncAccount(acct);
    this.bus.publish({ k: 'ban', id: acct.id, msg: acct.banned, until });
    this.banLocal(acct);
  }
  banLocal(acct) {
    for (const c of this.connsOf(acct.id)) { c.send({ t: 'banned', msg: acct.banned }); this.leaveAs(c); }
  }
  unban(acct) { acct.banned = null; acct.banUntil = null; this.syncAccount(acct); }
  notice(text, acct = null) {
    if (acct) this.sendAcct(acct.id, { t: 'notice', text });
    else this.broadcast({ t: 'notice', text });
  }
  kick(acct) { this.bus.publish({ k: 'kick', id: acct.id }); this.kickLocal(acct); }
  kickLocal(acct) {
    for (const c of this.connsOf(acct.id)) { c.send({ t: 'kicked' }); this.leaveAs(c); }
  }
  // Removes a person's lines said since `since` from the room's history.
  purge(acct, since = 0) {
    const removed = this.purgeLocal(acct.id, since);
    this.store.deleteLines(acct.id, since);
    this.bus.publish({ k: 'purge', id: acct.id, since });
    return removed;
  }
  purgeLocal(id, since) {
    const before = this.room.length;
    this.room = this.room.filter((m) => !(m.from === id && m.at >= since));
    this.roomCache = null;
    return before - this.room.length;
  }
  find(key) {
    if (!key || typeof key !== 'string') return null;
    return this.accounts.get(key) || this.byLogin.get(key) || this.byUid.get(key) || null;
  }
}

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
