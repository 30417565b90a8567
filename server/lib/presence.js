// Who is on the floor, here and on the other processes, and what each connection is told about
// it: welcomes, joins, updates and leaves, logins and logouts of a connection.
import { ANON_WAIT_MS, HISTORY_SENT } from './rules.js';

const frame = (o, id, acct) => ({ o, id, acct, b: Buffer.from(JSON.stringify(o)) });
const put = (c, f) => (c.sendRaw ? c.sendRaw(f.b) : c.send(f.o));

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

  // The people a welcome lists: the first `viewMax` of the floor (a desk draws at most 60 and counts
  // to "99+"), as one JSON text with their ids, built at most once between two presence flushes
  // so that a crowd's logins do not each walk everyone. A welcome from it plus the flush's news is
  // the floor as it is (a change made since it was built is in that news).
  playersFor(viewer = null) {
    if (viewer && this.hasBlockerOnline(viewer)) return this.buildPlayers(viewer);
    if (this.playersCache == null) this.playersCache = this.buildPlayers(null);
    return this.playersCache;
  },

  playersJson(viewer = null) { return this.playersFor(viewer).json; },

  buildPlayers(viewer) {
    const out = [];
    const ids = [];
    for (const [acct, p] of this.visiblePeople(viewer)) {
      if (ids.length >= this.viewMax) break;
      out.push(acct ? this.personJson(acct) : JSON.stringify(p));
      ids.push(acct ? acct.id : p.id);
    }
    return { json: '[' + out.join(',') + ']', ids };
  },

  // whether someone online has blocked the viewer (their welcome is then their own)
  hasBlockerOnline(viewer) {
    const by = this.blockers.get(viewer.id);
    if (by) for (const id of by) if (this.isOnline(id)) return true;
    return false;
  },

  roomJson() {
    if (this.roomCache == null) this.roomCache = JSON.stringify(this.room.slice(-HISTORY_SENT));
    return this.roomCache;
  },

  // A welcome built from the cached pieces; plain objects for connections that only take objects.
  // The connection's view starts as what its welcome lists.
  sendWelcome(conn, me, viewer, token) {
    const players = this.playersFor(viewer);
    conn.view = new Set(players.ids);
    if (viewer) conn.view.delete(viewer.id);
    if (!conn.sendRaw) {
      const o = { t: 'welcome' };
      if (me) o.me = me;
      o.players = JSON.parse(players.json); o.chat = this.room.slice(-HISTORY_SENT);
      if (token) o.token = token;
      return conn.send(o);
    }
    conn.sendRaw('{"t":"welcome"' + (me ? ',"me":' + JSON.stringify(me) : '') + ',"players":' + players.json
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

  // Presence news waits for the end of the tick: a person who changed several times in it is
  // told once, as they are at its end, and one who came and went within it is not told at all.
  // `was`: whether the clients knew the person as online before this change; `local`: this
  // process's own share changed (the other processes hear it too).
  personChanged(id, was, { acct = null, p = null, local = false } = {}) {
    let d = this.dirty.get(id);
    if (!d) { d = { was, acct: null, p: null, local: false }; this.dirty.set(id, d); }
    if (acct) d.acct = acct;
    if (p) d.p = p;
    if (local) d.local = true;
    if (!this.presenceTimer) this.presenceTimer = setImmediate(() => this.flushPresence());
  },

  flushPresence() {
    this.presenceTimer = null;
    const batch = this.dirty;
    if (!batch.size) return;
    this.dirty = new Map();
    this.playersCache = null;
    const frames = [];
    const shares = [];
    for (const [id, d] of batch) {
      if (d.local && d.acct && !d.acct.bot) shares.push(d.acct);
      if (!this.isOnline(id)) {
        if (d.was) frames.push(frame({ t: 'pleave', id }, id, null));
        continue;
      }
      const acct = d.acct || this.accounts.get(id) || null;
      const rec = acct ? this.personOf(acct) : (this.remoteOf(id)?.p || d.p);
      frames.push(frame({ t: d.was ? 'pupd' : 'pjoin', p: rec }, id, acct));
    }
    if (frames.length) this.fanOutPresence(frames);
    if (shares.length) this.publishPresence(shares);
  },

  // Each connection gets the tick's news in one write, and only of the people in its view: a
  // newcomer enters a view with room, one who leaves it makes room for the next on the floor.
  // Nobody hears of themselves, nor of those who blocked them. Once the views are full a crowd's
  // arrivals cost nothing per desk.
  fanOutPresence(frames) {
    for (const c of this.conns) {
      // before its welcome a connection holds nothing: the welcome brings the floor
      const view = c.view;
      if (!view) continue;
      let room = false;
      c.cork?.();
      for (const f of frames) {
        if (c.acct && c.acct.id === f.id) continue;
        if (f.o.t === 'pleave') {
          if (view.delete(f.id)) { put(c, f); room = true; }
          continue;
        }
        if (f.acct && this.hiddenFrom(f.acct, c.acct)) continue;
        if (view.has(f.id)) put(c, f);
        else if (view.size < this.viewMax) { view.add(f.id); put(c, f); }
      }
      if (room && view.size < this.viewMax) this.fillView(c);
      c.uncork?.();
    }
  },

  // Brings a view with room back to the floor's first people it does not hold yet.
  fillView(c) {
    const view = c.view;
    for (const [acct, p] of this.visiblePeople(c.acct)) {
      if (view.size >= this.viewMax) break;
      const id = acct ? acct.id : p.id;
      if (view.has(id) || (c.acct && c.acct.id === id)) continue;
      view.add(id);
      const s = '{"t":"pjoin","p":' + (acct ? this.personJson(acct) : JSON.stringify(p)) + '}';
      c.sendRaw ? c.sendRaw(s) : c.send(JSON.parse(s));
    }
  },

  // This process's share of some accounts' presence, for the others: one message and one Redis
  // round trip for the whole tick.
  publishPresence(accts) {
    if (!this.bus.enabled) return;
    const list = [];
    for (const acct of accts) {
      if (acct.bot) continue;
      const cs = this.local.get(acct.id);
      const n = cs ? cs.size : 0;
      const desk = this.localDesk(acct.id);
      list.push({ id: acct.id, n, desk, p: n ? this.personOf(acct) : null });
    }
    if (!list.length) return;
    this.bus.setPresence(list.map((e) => [e.id, e.n ? { p: e.p, desk: e.desk } : null]));
    this.bus.publish({ k: 'presb', list });
  },

  broadcastPerson(acct) {
    this.personChanged(acct.id, this.isOnline(acct.id), { acct, local: true });
  },

  // The own record changed (already stored): the person's clients and the floor hear it.
  meChanged(acct) {
    acct.pj = null;
    this.sendAcct(acct.id, { t: 'me', me: this.personOf(acct, { own: true }) });
    if (this.isOnline(acct.id)) this.broadcastPerson(acct);
  },

  // the other side's floor follows at once
  blockSeen(me, other, on) {
    if (!this.isOnline(me.id)) return;
    for (const c of this.connsOf(other.id)) {
      const view = c.view;
      if (!view) continue;
      if (on) {
        if (!view.delete(me.id)) continue;
        c.send({ t: 'pleave', id: me.id });
        this.fillView(c);
      } else if (!view.has(me.id) && view.size < this.viewMax) {
        view.add(me.id);
        c.send({ t: 'pjoin', p: this.personOf(me) });
      }
    }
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
    this.personChanged(acct.id, true, { acct, local: true });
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
    this.personChanged(acct.id, wasOnline, { acct, local: true });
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
    this.personChanged(id, was, { acct, p: entry ? entry.p : null });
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
