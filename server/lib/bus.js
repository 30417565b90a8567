// Several park processes, one park: everything one process must tell the others goes over one
// Redis pub/sub channel, and who is online where lives in Redis hashes that expire unless their
// process keeps refreshing them, so the people of a process that died leave within `ttlMs`.
// While Redis is away nothing is queued (stale news replayed later would do harm); when it is
// back, the world republishes its people and reloads from the store.
import crypto from 'node:crypto';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const CHANNEL = 'nookvale:park';
const PROC = 'nookvale:proc:';     // + process id → alive marker
const PEOPLE = 'nookvale:people:'; // + process id → hash of account id → { p, desk }

export class RedisBus {
  constructor(url, proc, { ttlMs = 15000, log = () => {} } = {}) {
    const Redis = require('ioredis');
    this.enabled = true;
    this.proc = proc;
    this.ttlMs = ttlMs;
    this.log = log;
    const opts = { lazyConnect: true, maxRetriesPerRequest: 1, enableOfflineQueue: false, retryStrategy: (n) => Math.min(n * 200, 2000) };
    this.pub = new Redis(url, opts);
    this.sub = new Redis(url, { ...opts, enableOfflineQueue: true });
    this.up = false;
    this.wasDown = false;
    this.errorLogged = false;
    for (const r of [this.pub, this.sub]) {
      r.on('error', (e) => { if (!this.errorLogged) { this.errorLogged = true; log('error', 'redis', { error: e.message }); } });
      r.on('ready', () => this.check());
      r.on('close', () => this.check());
      r.on('end', () => this.check());
    }
    this.world = null;
    this.timer = null;
    this.stopped = false;
    this.pending = new Map(); // request id → collector of replies
  }

  check() {
    const now = this.pub.status === 'ready' && this.sub.status === 'ready';
    if (now === this.up || this.stopped) return;
    this.up = now;
    if (!now) { this.wasDown = true; this.log('warn', 'redis down'); return; }
    this.errorLogged = false;
    if (!this.wasDown || !this.world) return;
    this.log('info', 'redis back');
    this.world.busBack();
    // a process that came back a moment later may have missed this one's hello
    setTimeout(() => { if (this.up && !this.stopped) this.resync().catch(() => {}); }, 1000).unref();
    this.beat().catch(() => {});
  }

  async start(world) {
    this.world = world;
    this.sub.on('message', (ch, text) => {
      let ev;
      try { ev = JSON.parse(text); } catch { return; }
      if (!ev || ev.src === this.proc || typeof ev.k !== 'string') return;
      if (ev.k === 'reply') { if (ev.to === this.proc) this.pending.get(ev.rid)?.(ev); return; }
      try {
        const r = world.fromBus(ev);
        if (r && typeof r.catch === 'function') r.catch((e) => this.log('error', 'bus event failed', { k: ev.k, error: e.message }));
      } catch (e) { this.log('error', 'bus event failed', { k: ev.k, error: e.message }); }
    });
    await Promise.all([this.pub.connect(), this.sub.connect()]);
    await this.sub.subscribe(CHANNEL);
    this.check();
    await this.beat();
    this.timer = setInterval(() => { if (this.up) this.beat().catch((e) => this.log('warn', 'heartbeat failed', { error: e.message })); }, Math.max(200, this.ttlMs / 3));
  }

  // false when the event could not go out (Redis away)
  publish(ev) {
    if (this.stopped || !this.up) return false;
    this.pub.publish(CHANNEL, JSON.stringify({ ...ev, src: this.proc })).catch(() => {});
    return true;
  }

  // Asks the named processes and collects their replies, for at most `ms`.
  request(ev, procs, ms) {
    if (!procs.length) return Promise.resolve([]);
    const rid = crypto.randomBytes(8).toString('hex');
    return new Promise((resolve) => {
      const replies = [];
      const want = new Set(procs);
      const done = () => { clearTimeout(timer); this.pending.delete(rid); resolve(replies); };
      const timer = setTimeout(done, ms);
      this.pending.set(rid, (r) => { if (!want.delete(r.src)) return; replies.push(r); if (!want.size) done(); });
      if (!this.publish({ ...ev, rid, procs })) done();
    });
  }

  reply(ev, payload) {
    if (ev.rid) this.publish({ k: 'reply', rid: ev.rid, to: ev.src, ...payload });
  }

  // [[account id, { p, desk } or null (gone from here)], …] in one round trip
  setPresence(list) {
    if (this.stopped || !this.up || !list.length) return;
    const key = PEOPLE + this.proc;
    const pipe = this.pub.pipeline();
    for (const [id, entry] of list) (entry ? pipe.hset(key, id, JSON.stringify(entry)) : pipe.hdel(key, id));
    pipe.exec().catch(() => {});
  }

  // This process's people hash made anew: who left while Redis was away (the removal could not be
  // sent) must not linger there for the others to read.
  async replacePresence(list) {
    const key = PEOPLE + this.proc;
    const m = this.pub.multi().del(key);
    for (const [id, entry] of list) m.hset(key, id, JSON.stringify(entry));
    await m.pexpire(key, Math.max(1, Math.round(this.ttlMs))).exec();
  }

  // One process's people as Redis has them, into the world.
  async syncProc(proc) {
    if (!proc || proc === this.proc) return;
    const all = await this.pub.hgetall(PEOPLE + proc);
    const entries = new Map();
    for (const [id, text] of Object.entries(all)) {
      try { const e = JSON.parse(text); if (e && e.p) entries.set(id, e); } catch { /* a broken entry is skipped */ }
    }
    this.world.replaceRemote(proc, entries);
  }

  async alive() {
    const alive = new Set();
    let cursor = '0';
    do {
      const [next, keys] = await this.pub.scan(cursor, 'MATCH', PROC + '*', 'COUNT', 200);
      cursor = next;
      for (const k of keys) alive.add(k.slice(PROC.length));
    } while (cursor !== '0');
    return alive;
  }

  // Everyone else's people read afresh.
  async resync() {
    const alive = await this.alive();
    for (const proc of [...this.world.remote.keys()]) if (!alive.has(proc)) this.world.dropProcess(proc);
    for (const proc of alive) if (proc !== this.proc) await this.syncProc(proc);
  }

  // Keeps this process alive in Redis, and takes in the others: new ones' people join, those
  // whose marker expired leave, and one whose count differs from what this process holds is read
  // again (news lost on the way heals here).
  async beat() {
    const ttl = Math.max(1, Math.round(this.ttlMs));
    await this.pub.multi().set(PROC + this.proc, String(Date.now()), 'PX', ttl).pexpire(PEOPLE + this.proc, ttl).exec();
    const alive = await this.alive();
    const world = this.world;
    for (const proc of [...world.remote.keys()]) if (!alive.has(proc)) { this.log('warn', 'process gone', { proc }); world.dropProcess(proc); }
    for (const proc of alive) {
      if (proc === this.proc) continue;
      const have = world.remote.get(proc)?.size || 0;
      if (!world.remote.has(proc) || Number(await this.pub.hlen(PEOPLE + proc)) !== have) await this.syncProc(proc);
    }
  }

  // A clean stop: the others drop this process's people at once.
  async stop() {
    if (this.stopped) return;
    clearInterval(this.timer);
    try {
      if (this.up) {
        await this.pub.del(PROC + this.proc, PEOPLE + this.proc);
        await this.pub.publish(CHANNEL, JSON.stringify({ k: 'gone', src: this.proc }));
      }
    } catch (e) {
      this.log('warn', 'redis stop', { error: e.message });
    }
    this.stopped = true;
    this.sub.disconnect();
    this.pub.disconnect();
  }
}
