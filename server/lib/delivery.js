// Getting things to people: to this process's connections, to the whole park over the bus, room
// lines once stored, whispers live or as mail.
import { MAIL_KEEP, REMOTE_WAIT_MS, ROOM_KEEP, mailOf } from './rules.js';

export const delivery = {
  // One encoding for every connection it goes to.
  sendLocal(id, o) {
    const cs = this.local.get(id);
    if (!cs) return;
    const b = Buffer.from(JSON.stringify(o));
    for (const c of cs) (c.sendRaw ? c.sendRaw(b) : c.send(o));
  },

  broadcastLocal(o, except = null) {
    const b = Buffer.from(JSON.stringify(o));
    for (const c of this.conns) if (c !== except) (c.sendRaw ? c.sendRaw(b) : c.send(o));
  },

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
  },

  sendAcct(id, o) { this.sendLocal(id, o); this.bus.publish({ k: 'send', id, o }); },

  broadcast(o, except = null) { this.broadcastLocal(o, except); this.bus.publish({ k: 'bcast', o }); },

  // A mail already stored (or not to be stored) into the mailbox here; `share` tells the others.
  pushMail(acct, mail, share = true) {
    acct.mails.push(mail);
    if (acct.mails.length > MAIL_KEEP) acct.mails.splice(0, acct.mails.length - MAIL_KEEP);
    if (share && !acct.bot) this.bus.publish({ k: 'mail', id: acct.id, m: mail });
    this.sendLocal(acct.id, { t: 'dmail', list: acct.mails });
  },

  // Stores a mail, then delivers it; rejects when it could not be stored.
  async addMail(acct, m) {
    const mail = mailOf(m);
    if (!acct.bot) await this.store.addMail(acct.id, mail);
    this.pushMail(acct, mail);
  },

  // A room line is shown once it is stored; false (and the sender told) when it is not.
  async say(acct, text, conn = null) {
    const msg = { from: acct.id, name: acct.name, text, at: Date.now() };
    if (!acct.bot && !(await this.stored(conn, 'chat', this.store.addLine(msg)))) return false;
    this.sayLocal(msg);
    this.bus.publish({ k: 'say', msg });
    return true;
  },

  sayLocal(msg) {
    this.room.push(msg);
    this.roomCache = null;
    if (this.room.length > ROOM_KEEP) this.room.splice(0, this.room.length - ROOM_KEEP);
    this.broadcastLocal({ t: 'chat', msg });
  },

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
  },

  // The invited person says no (from the web park, or a bot); nothing when the inviter blocked them.
  decline(who, inviterId) {
    const inviter = this.accounts.get(inviterId);
    if (!inviter || inviter.id === who.id || inviter.blocked.has(who.id)) return;
    this.sendAcct(inviter.id, { t: 'dgNo', name: who.name });
  },
};
