// What people and operators do about others: blocks, reports, bans, kicks, notices, purges.
import { REPORTS_KEEP } from './rules.js';

export const moderation = {
  async setBlocked(me, other, on, conn = null) {
    if (on === me.blocked.has(other.id)) return;
    if (!me.bot && !(await this.stored(conn, 'block', this.store.setBlock(me.id, other.id, on)))) return;
    if (on === me.blocked.has(other.id)) return;
    this.noteBlock(me, other.id, on);
    if (!me.bot) this.bus.publish({ k: 'block', a: me.id, b: other.id, on });
    this.blockSeen(me, other, on);
  },

  addReport(r) {
    this.reports.push(r);
    if (this.reports.length > REPORTS_KEEP) this.reports.splice(0, this.reports.length - REPORTS_KEEP);
  },

  async ban(acct, msg, until = null) {
    await this.saveChanged(acct, { banned: msg || '这个账号被停用了', banUntil: until });
    this.bus.publish({ k: 'ban', id: acct.id, msg: acct.banned, until });
    this.banLocal(acct);
  },

  banLocal(acct) {
    for (const c of this.connsOf(acct.id)) this.logOut(c, { t: 'banned', msg: acct.banned });
  },

  unban(acct) { return this.saveChanged(acct, { banned: null, banUntil: null }); },

  notice(text, acct = null) {
    if (acct) this.sendAcct(acct.id, { t: 'notice', text });
    else this.broadcast({ t: 'notice', text });
  },

  kick(acct) { this.bus.publish({ k: 'kick', id: acct.id }); this.kickLocal(acct); },

  kickLocal(acct) {
    for (const c of this.connsOf(acct.id)) this.logOut(c, { t: 'kicked' });
  },

  // Removes a person's lines said since `since` from the room's history and from every screen.
  async purge(acct, since = 0) {
    await this.store.deleteLines(acct.id, since);
    const removed = this.purgeLocal(acct.id, since);
    this.bus.publish({ k: 'purge', id: acct.id, since });
    return removed;
  },

  purgeLocal(id, since) {
    const before = this.room.length;
    this.room = this.room.filter((m) => !(m.from === id && m.at >= since));
    this.roomCache = null;
    const removed = before - this.room.length;
    // a fresh welcome replaces the room on every screen
    if (removed) for (const c of this.conns) this.sendWelcome(c, c.acct ? this.personOf(c.acct, { own: true }) : null, c.acct, null);
    return removed;
  },

  find(key) {
    if (!key || typeof key !== 'string') return null;
    return this.accounts.get(key) || this.byLogin.get(key) || this.byUid.get(key) || null;
  },
};
