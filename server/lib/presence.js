// Who is on the floor, here and on the other processes, and what each connection is told about
// it: welcomes, joins, updates and leaves, logins and logouts of a connection.
import { ANON_WAIT_MS, HISTORY_SENT } from './rules.js';

export const presence = {
  connsOf(id) { return [...(this.local.get(id) || [])]; },

  remoteOf(id) {
    let desk = false, any = false, p = null;
    for (const m of this.remote.values()) { const e = m.get(id); if (e) { any = true; desk ||= e.desk; p = e.p; } }
    return any ? { desk, p } : null;
  },

  remoteProcsOf(id) {
    const out = [];
    for (const [proc, m] of this.remote) if (m.has(id)) out.push(proc);
    return out;
  },

  isOnline(id) { return !!this.local.get(id)?.size || !!this.remoteOf(id); },

  // Whether one of this process's connections of the account is a desk.
  localDesk(id) {
    const cs = this.local.get(id);
    if (cs) for (const c of cs) if (c.desk) return true;
    return false;
  },

  atOf(acct) {
    let desk = this.localDesk(acct.id);
    if (!desk && this.remote.size) desk = !!this.remoteOf(acct.id)?.desk;
    return desk ? 'desk' : 'park';
  },

  personOf(acct, { own = false } = {}) {
    const p = { id: acct.id, name: acct.name, uid: acct.uid, at: this.atOf(acct), act: acct.act, note: acct.note };
    if (acct.outfit) p.outfit = acct.outfit;
    if (own) {
      p.coins = acct.coins;
      p.friends = [...acct.friends].map((fid) => this.accounts.get(fid)).filter(Boolean)
        .map((f) => ({ id: f.id, name: f.name, uid: f.uid }));
    }
    return p;
  },

  // The public record as JSON, kept until it changes: every welcome repeats everyone's.
  personJson(acct) {
    const at = this.atOf(acct);
    const c = acct.pj;
    if (c && c.at === at) return c.s;
    const s = JSON.stringify(this.personOf(acct));
    Object.defineProperty(acct, 'pj', { value: { at, s }, writable: true, configurable: true, enumerable: false });
    return s;
  },

  playersJson(viewer = null) {
    const out = [];
    for (const [acct, p] of this.visiblePeople(viewer)) out.push(acct ? this.personJson(acct) : JSON.stringify(p));
    return '[' + out.join(',') + ']';
  },

  roomJson() {
    if (this.roomCache == null) this.roomCache = JSON.stringify(this.room.slice(-HISTORY_SENT));
    return this.roomCache;
  },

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
  },

  // Someone who blocked the viewer is not shown to them at all.
  hiddenFrom(acct, viewer) { return !!(viewer && acct.blocked.has(viewer.id)); },

  players(viewer = null) {
    const out = [];
    for (const [acct, p] of this.visiblePeople(viewer)) out.push(acct ? this.personOf(acct) : p);
    return out;
  },

  // Everyone online here and on the other processes, once each, minus those who blocked the viewer:
  // [account or null, the person as the other process announced them].
  *visiblePeople(viewer) {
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
  },

  // Tells this process's clients about a person whose presence changed, from before to now.
  presenceLocal(acct, wasOnline, p = null) {
    const online = this.isOnline(acct ? acct.id : p.id);
    if (!online) {
      if (wasOnline) this.broadcastLocal({ t: 'pleave', id: acct ? acct.id : p.id });
      return;
    }
    this.sendPersonLocal(wasOnline ? 'pupd' : 'pjoin', acct ? this.personOf(acct) : p, acct);
  },

  // A person's record to this process's clients, but not to the person and not to those they blocked.
  sendPersonLocal(type, rec, acct) {
    const s = JSON.stringify({ t: type, p: rec });
    for (const c of this.conns) {
      if (c.acct && (c.acct.id === rec.id || (acct && this.hiddenFrom(acct, c.acct)))) continue;
      c.sendRaw ? c.sendRaw(s) : c.send({ t: type, p: rec });
    }
  },

  // This process's share of an account's presence, for the others.
  publishPresence(acct) {
    if (!this.bus.enabled || acct.bot) return;
    const cs = this.local.get(acct.id);
    const n = cs ? cs.size : 0;
    const desk = this.localDesk(acct.id);
    const p = n ? this.personOf(acct) : null;
    this.bus.setPresence(acct.id, n ? { p, desk } : null);
    this.bus.publish({ k: 'pres', id: acct.id, n, desk, p });
  },

  broadcastPerson(type, acct) {
    this.sendPersonLocal(type, this.personOf(acct), acct);
    this.publishPresence(acct);
  },

  // The own record changed (already stored): the person's clients and the floor hear it.
  meChanged(acct) {
    acct.pj = null;
    this.sendAcct(acct.id, { t: 'me', me: this.personOf(acct, { own: true }) });
    if (this.isOnline(acct.id)) this.broadcastPerson('pupd', acct);
  },

  // the other side's floor follows at once
  blockSeen(me, other, on) {
    if (!this.isOnline(me.id)) return;
    if (on) this.sendLocal(other.id, { t: 'pleave', id: me.id });
    else this.sendLocal(other.id, { t: 'pjoin', p: this.personOf(me) });
  },

  attach(conn) {
    conn.acct = null; conn.desk = false;
    if (this.limits && !conn.limits) conn.limits = this.limits.forConn();
    this.conns.add(conn);
    // A client with a token logs in right after opening; only one that stays silent gets the
    // anonymous welcome, so a reconnecting desk does not flash "logged out" for a moment.
    conn.anonTimer = setTimeout(() => { conn.anonTimer = null; if (!conn.acct && this.conns.has(conn)) this.welcomeAnon(conn); }, ANON_WAIT_MS);
  },

  // A guest's view of the park, sent once per connection unless `again` (after a kick or a ban,
  // the client must see itself logged out); refused token logins do not earn one each.
  welcomeAnon(conn, again = false) {
    if (conn.guestSeen && !again) return;
    conn.guestSeen = true;
    this.sendWelcome(conn, null, null, null);
  },

  detach(conn) {
    if (conn.anonTimer) clearTimeout(conn.anonTimer);
    if (!this.conns.delete(conn)) return;
    this.leaveAs(conn);
  },

  unindex(conn) {
    const cs = conn.acct && this.local.get(conn.acct.id);
    if (!cs) return;
    cs.delete(conn);
    if (!cs.size) this.local.delete(conn.acct.id);
  },

  leaveAs(conn) {
    const acct = conn.acct;
    if (!acct) return;
    this.unindex(conn);
    conn.acct = null; conn.desk = false;
    this.signedIn--;
    if (this.isOnline(acct.id)) this.broadcastPerson('pupd', acct);
    else { this.broadcastLocal({ t: 'pleave', id: acct.id }); this.publishPresence(acct); }
  },

  // One desk per account: an older desk, here or on another process, goes back to anonymous.
  kickDesks(id, keep = null) {
    for (const c of this.connsOf(id)) {
      if (c !== keep && c.desk) this.logOut(c, { t: 'kicked' });
    }
  },

  // The connection becomes a guest and sees itself so: a guest's welcome, then why.
  logOut(conn, why) {
    this.leaveAs(conn);
    this.welcomeAnon(conn, true);
    conn.send(why);
  },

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
  },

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
  },

  // Another process's people as Redis holds them now: who is missing leaves, who is new or
  // changed is announced.
  replaceRemote(proc, entries) {
    const old = this.remote.get(proc);
    if (old) for (const id of [...old.keys()]) if (!entries.has(id)) this.remotePresence(proc, id, null);
    for (const [id, e] of entries) {
      const had = this.remote.get(proc)?.get(id);
      if (!had || JSON.stringify(had) !== JSON.stringify(e)) this.remotePresence(proc, id, e);
    }
  },

  // A process that stopped answering: its people leave unless they are here or elsewhere too.
  dropProcess(proc) {
    const m = this.remote.get(proc);
    if (!m) return;
    for (const id of [...m.keys()]) this.remotePresence(proc, id, null);
    this.remote.delete(proc);
  },
};
