// What the other processes of the park tell this one, and catching up after Redis was away.

export const busEvents = {
  fromBus(ev) {
    switch (ev.k) {
      case 'acct': {
        const a = ev.a;
        const old = this.accounts.get(a.id);
        if (!old) { this.putAccount(a); return; }
        for (const k of ['name', 'outfit', 'note', 'act', 'coins', 'banned', 'banUntil']) old[k] = a[k] ?? null;
        old.pj = null;
        this.playersCache = null;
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
        this.noteBlock(a, b.id, ev.on);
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
      case 'presb':
        if (Array.isArray(ev.list)) for (const e of ev.list) if (e && typeof e.id === 'string') this.remotePresence(ev.src, e.id, e.n ? { p: e.p, desk: e.desk } : null);
        return undefined;
      // (one person at a time, from a process of the version before)
      case 'pres': return this.remotePresence(ev.src, ev.id, ev.n ? { p: ev.p, desk: ev.desk } : null);
      default:
    }
  },

  // Redis is back after an outage: the others learn this process's people again, and this one
  // takes in what it missed from the store.
  async busBack() {
    const mine = [];
    for (const cs of this.local.values()) {
      const acct = cs.size && cs.values().next().value.acct;
      if (acct && !acct.bot) mine.push({ id: acct.id, n: cs.size, desk: this.localDesk(acct.id), p: this.personOf(acct) });
    }
    try { await this.bus.replacePresence(mine.map((e) => [e.id, { p: e.p, desk: e.desk }])); } catch (e) { this.log('warn', 'presence not republished', { error: e.message }); }
    this.bus.publish({ k: 'presb', list: mine });
    this.bus.publish({ k: 'hello' });
    try { this.refresh(await this.store.loadAll()); } catch (e) { this.log('error', 'reload after redis outage failed', { error: e.message }); }
  },
};
