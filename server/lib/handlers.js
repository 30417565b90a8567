// The client messages the park answers: a table from type to handler, and the handlers that need
// more than a line.
import crypto from 'node:crypto';
import { LIMIT_TEXT } from './limits.js';
import { FAIL_TEXT, GAME_TITLES, NAME_MAX, REPORT_REASONS, TEXT_MAX, WHISPER_MAX, hashPasswordAsync, mailOf, sanitizeOutfit, str, tokenHash } from './rules.js';

// One entry per client message type: `login` when only a logged-in person may send it, and `run`
// (world, connection, message, account or null). Every answer goes out through conn.send; `run`
// returns a promise when the answer waits for the store. Types not listed are ignored.
export const HANDLERS = {
  register: { run: (w, conn, o) => w.register(conn, str(o.login).trim(), str(o.pass)) },
  acctLogin: { run: (w, conn, o) => w.acctLogin(conn, str(o.login).trim(), str(o.pass)) },
  login: { run: (w, conn, o) => !w.limited(conn, 'login') && w.admit(conn, () => w.tokenLogin(conn, str(o.token), o.desk === true)) },
  mail: { run: (w, conn, o, me) => conn.send({ t: 'dmail', list: me ? me.mails : [] }) },
  chat: {
    login: true,
    run: (w, conn, o, me) => {
      const text = str(o.text).trim();
      if (!text || [...text].length > TEXT_MAX || w.limited(conn, 'chat', me)) return undefined;
      return w.say(me, text, conn);
    },
  },
  whisper: { login: true, run: (w, conn, o, me) => w.whisperFrom(conn, me, o) },
  fsearch: { run: (w, conn, o, me) => !w.limited(conn, 'search', me) && w.search(conn, me, str(o.q).trim()) },
  fadd: { login: true, run: (w, conn, o, me) => w.befriend(conn, me, str(o.to)) },
  invite: { login: true, run: (w, conn, o, me) => w.invite(conn, me, str(o.to), str(o.g)) },
  // web park: the invited person says no
  dgDecline: { login: true, run: (w, conn, o, me) => !w.limited(conn, 'decline', me) && w.decline(me, str(o.from)) },
  block: {
    login: true,
    run: (w, conn, o, me) => {
      if (typeof o.on !== 'boolean' || w.limited(conn, 'block', me)) return undefined;
      return w.lookup('id', str(o.to)).then((other) => other && other.id !== me.id && w.setBlocked(me, other, o.on, conn));
    },
  },
  report: { login: true, run: (w, conn, o, me) => w.report(conn, me, str(o.to), o.reason) },
  // web park: change name, note, activity or outfit
  setLook: { login: true, run: (w, conn, o, me) => w.setLook(conn, me, o) },
};

// The longer answers, as methods of the world.
export const handlers = {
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
  },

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
  },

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
  },

  // The park has no approval flow yet: everyone (bots too) says yes at once, both sides get their
  // own record with the new friend list, and the other side gets a letter.
  async befriend(conn, me, toId) {
    if (this.limited(conn, 'invite', me)) return;
    const to = await this.lookup('id', toId);
    if (!to || to.id === me.id || me.friends.has(to.id) || to.blocked.has(me.id)) return;
    const mail = mailOf({ k: 'letter', fromName: me.name, text: `${me.name} 加你为好友了` });
    if (!me.bot && !to.bot && !(await this.stored(conn, 'friend', this.store.addFriendsWithMail(me.id, to.id, to.id, mail)))) return;
    me.friends.add(to.id); to.friends.add(me.id);
    if (!me.bot && !to.bot) this.bus.publish({ k: 'friends', a: me.id, b: to.id });
    for (const a of [me, to]) this.sendAcct(a.id, { t: 'me', me: this.personOf(a, { own: true }) });
    this.pushMail(to, mail);
  },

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
  },

  async report(conn, me, toId, reason) {
    if (this.limited(conn, 'report', me)) return;
    const to = await this.lookup('id', toId);
    if (!to) return;
    const r = { from: me.id, to: to.id, reason: REPORT_REASONS.includes(reason) ? reason : '其他', at: Date.now() };
    if (!(await this.stored(conn, 'report', this.store.addReport(r)))) return;
    this.addReport(r);
    this.bus.publish({ k: 'report', r });
    this.log('info', 'report', { ...r, fromLogin: me.login, fromUid: me.uid, toLogin: to.login, toUid: to.uid, toName: to.name });
  },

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
  },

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
  },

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
  },
};
