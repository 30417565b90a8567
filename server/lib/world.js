// The park's people, accounts and rooms, and the chat protocol spoken over one WebSocket per client.
import crypto from 'node:crypto';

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

export class World {
  constructor({ log = () => {} } = {}) {
    this.log = log;
    this.accounts = new Map();   // id → account
    this.byLogin = new Map();    // login name → account
    this.tokens = new Map();     // token → account id
    this.conns = new Set();
    this.room = [];
    this.reports = [];
    this.nextUid = 100000 + crypto.randomInt(800000);
  }

  // ---- accounts ----
  createAccount(login, pass, extra = {}) {
    const salt = crypto.randomBytes(16).toString('hex');
    let uid;
    do { uid = String(this.nextUid++ % 1000000).padStart(6, '0'); } while ([...this.accounts.values()].some((a) => a.uid === uid));
    const acct = {
      id: 'u' + crypto.randomBytes(6).toString('hex'),
      login, name: extra.name || login, uid, salt,
      hash: pass == null ? null : hashPassword(pass, salt),
      outfit: extra.outfit || null, note: extra.note || '', act: '',
      coins: extra.coins ?? 20, friends: new Set(), blocked: new Set(), mails: [],
      banned: null, bot: !!extra.bot,
    };
    this.accounts.set(acct.id, acct);
    this.byLogin.set(login, acct);
    return acct;
  }

  issueToken(acct) {
    const token = crypto.randomBytes(24).toString('base64url');
    this.tokens.set(token, acct.id);
    return token;
  }

  checkPassword(acct, pass) {
    if (!acct || !acct.hash) return false;
    const a = Buffer.from(hashPassword(pass, acct.salt), 'hex');
    const b = Buffer.from(acct.hash, 'hex');
    return a.length === b.length && crypto.timingSafeEqual(a, b);
  }

  // ---- presence ----
  connsOf(id) { return [...this.conns].filter((c) => c.acct && c.acct.id === id); }
  isOnline(id) { return this.connsOf(id).length > 0; }

  personOf(acct, { own = false } = {}) {
    const cs = this.connsOf(acct.id);
    const at = cs.some((c) => c.desk) ? 'desk' : 'park';
    const p = { id: acct.id, name: acct.name, uid: acct.uid, at, act: acct.act, note: acct.note };
    if (acct.outfit) p.outfit = acct.outfit;
    if (own) {
      p.coins = acct.coins;
      p.friends = [...acct.friends].map((fid) => this.accounts.get(fid)).filter(Boolean)
        .map((f) => ({ id: f.id, name: f.name, uid: f.uid }));
    }
    return p;
  }

  // Someone who blocked the viewer is not shown to them at all.
  hiddenFrom(acct, viewer) { return !!(viewer && acct.blocked.has(viewer.id)); }

  players(viewer = null) {
    const seen = new Set();
    const out = [];
    for (const c of this.conns) {
      if (c.acct && !seen.has(c.acct.id) && !this.hiddenFrom(c.acct, viewer)) { seen.add(c.acct.id); out.push(this.personOf(c.acct)); }
    }
    return out;
  }

  // ---- delivery ----
  sendTo(conn, o) { conn.send(o); }
  sendAcct(id, o) { for (const c of this.connsOf(id)) c.send(o); }
  broadcast(o, except = null) { for (const c of this.conns) if (c !== except) c.send(o); }
  broadcastPerson(type, acct) {
    const p = this.personOf(acct);
    for (const c of this.conns) {
      if (c.acct && (c.acct.id === acct.id || this.hiddenFrom(acct, c.acct))) continue;
      c.send({ t: type, p });
    }
  }
  meChanged(acct) {
    this.sendAcct(acct.id, { t: 'me', me: this.personOf(acct, { own: true }) });
    if (this.isOnline(acct.id)) this.broadcastPerson('pupd', acct);
  }

  addMail(acct, m) {
    acct.mails.push({ k: m.k || 'letter', fromName: m.fromName || '', text: m.text || '', at: Date.now() });
    if (acct.mails.length > MAIL_KEEP) acct.mails.splice(0, acct.mails.length - MAIL_KEEP);
    this.sendAcct(acct.id, { t: 'dmail', list: acct.mails });
  }

  say(acct, text) {
    const msg = { from: acct.id, name: acct.name, text, at: Date.now() };
    this.room.push(msg);
    if (this.room.length > ROOM_KEEP) this.room.splice(0, this.room.length - ROOM_KEEP);
    this.broadcast({ t: 'chat', msg });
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
    // the other side's floor follows at once
    if (!this.isOnline(me.id)) return;
    if (on) this.sendAcct(other.id, { t: 'pleave', id: me.id });
    else this.sendAcct(other.id, { t: 'pjoin', p: this.personOf(me) });
  }

  // ---- connections ----
  attach(conn) {
    conn.acct = null; conn.desk = false;
    this.conns.add(conn);
    // A client with a token logs in right after opening; only one that stays silent gets the
    // anonymous welcome, so a reconnecting desk does not flash "logged out" for a moment.
    conn.anonTimer = setTimeout(() => { conn.anonTimer = null; if (!conn.acct) this.welcomeAnon(conn); }, ANON_WAIT_MS);
  }

  welcomeAnon(conn) {
    conn.send({ t: 'welcome', players: this.players(), chat: this.room.slice(-HISTORY_SENT) });
  }

  detach(conn) {
    if (conn.anonTimer) clearTimeout(conn.anonTimer);
    if (!this.conns.delete(conn)) return;
    this.leaveAs(conn);
  }

  leaveAs(conn) {
    const acct = conn.acct;
    conn.acct = null; conn.desk = false;
    if (!acct) return;
    if (this.isOnline(acct.id)) this.broadcastPerson('pupd', acct);
    else this.broadcast({ t: 'pleave', id: acct.id });
  }

  loginConn(conn, acct, desk, token) {
    const wasOnline = this.isOnline(acct.id);
    if (conn.acct && conn.acct.id !== acct.id) this.leaveAs(conn);
    if (desk) {
      // one desk per account: the older desk goes back to anonymous
      for (const c of this.connsOf(acct.id)) {
        if (c !== conn && c.desk) { c.send({ t: 'kicked' }); this.leaveAs(c); this.welcomeAnon(c); }
      }
    }
    conn.acct = acct; conn.desk = !!desk;
    const welcome = { t: 'welcome', me: this.personOf(acct, { own: true }), players: this.players(acct), chat: this.room.slice(-HISTORY_SENT) };
    if (token) welcome.token = token;
    conn.send(welcome);
    this.broadcastPerson(wasOnline ? 'pupd' : 'pjoin', acct);
  }

  // Returns nothing; every answer goes out through conn.send.
  handle(conn, o) {
    const t = o.t;
    const me = conn.acct;
    if (conn.anonTimer && t === 'login') { clearTimeout(conn.anonTimer); conn.anonTimer = null; }
    const needLogin = () => { if (!me) conn.send({ t: 'notice', text: '先登录才能这样做' }); return !me; };
    switch (t) {
      case 'register': {
        const login = str(o.login).trim(), pass = str(o.pass);
        if (!login) return conn.send({ t: 'acctFail', msg: '先填账号' });
        if ([...login].length > NAME_MAX) return conn.send({ t: 'acctFail', msg: '账号太长了' });
        if ([...pass].length < 4) return conn.send({ t: 'acctFail', msg: '密码至少 4 位' });
        if (this.byLogin.has(login)) return conn.send({ t: 'acctFail', msg: '这个账号已经有人用了' });
        const acct = this.createAccount(login, pass);
        this.log(`register ${acct.login} ${acct.uid}`);
        return conn.send({ t: 'acctOk', token: this.issueToken(acct) });
      }
      case 'acctLogin': {
        if (!str(o.login).trim()) return conn.send({ t: 'acctFail', msg: '先填账号' });
        const acct = this.byLogin.get(str(o.login).trim());
        if (!this.checkPassword(acct, str(o.pass))) return conn.send({ t: 'acctFail', msg: '账号或密码不对' });
        if (acct.banned) return conn.send({ t: 'banned', msg: acct.banned });
        return conn.send({ t: 'acctOk', token: this.issueToken(acct) });
      }
      case 'login': {
        const id = this.tokens.get(str(o.token));
        const acct = id && this.accounts.get(id);
        if (!acct) { conn.send({ t: 'loginFail' }); return this.welcomeAnon(conn); }
        if (acct.banned) { conn.send({ t: 'banned', msg: acct.banned }); return this.welcomeAnon(conn); }
        return this.loginConn(conn, acct, o.desk === true);
      }
      case 'mail':
        if (!me) return conn.send({ t: 'dmail', list: [] });
        return conn.send({ t: 'dmail', list: me.mails });
      case 'chat': {
        if (needLogin()) return;
        const text = str(o.text).trim();
        if (!text || [...text].length > TEXT_MAX) return;
        return this.say(me, text);
      }
      case 'whisper': {
        if (needLogin()) return;
        const text = str(o.text);
        const to = this.accounts.get(str(o.to));
        if (!text.trim()) return;
        if ([...text].length > WHISPER_MAX) return conn.send({ t: 'notice', text: '悄悄话太长了，没发出去' });
        if (!to || to.id === me.id) return conn.send({ t: 'notice', text: '找不到这个人' });
        return conn.send({ t: 'dwhisperOk', delivered: this.whisper(me, to, text) });
      }
      case 'fsearch': {
        const q = str(o.q).trim();
        let hit = null;
        if (q) {
          const all = [...this.accounts.values()].filter((a) => !a.banned && !(me && a.id === me.id));
          const a = /^\d{6}$/.test(q) ? all.find((x) => x.uid === q) : all.find((x) => x.name === q);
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
        if (to.blocked.has(me.id)) return;
        // the park has no approval flow yet: everyone (bots too) says yes at once, the new friend
        // shows in the next welcome of either side, and the other side gets a letter
        me.friends.add(to.id); to.friends.add(me.id);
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
        this.reports.push({ from: me.id, to: id, reason, at: Date.now() });
        this.log(`report ${me.id} -> ${id}: ${reason}`);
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

  // ---- test hooks ----
  ban(acct, msg) {
    acct.banned = msg || '这个账号被停用了';
    for (const c of this.connsOf(acct.id)) { c.send({ t: 'banned', msg: acct.banned }); this.leaveAs(c); }
  }
  unban(acct) { acct.banned = null; }
  notice(text, acct = null) {
    if (acct) this.sendAcct(acct.id, { t: 'notice', text });
    else this.broadcast({ t: 'notice', text });
  }
  kick(acct) {
    for (const c of this.connsOf(acct.id)) { c.send({ t: 'kicked' }); this.leaveAs(c); }
  }
  find(key) {
    if (!key) return null;
    return this.accounts.get(key) || this.byLogin.get(key) || [...this.accounts.values()].find((a) => a.uid === key) || null;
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
