// Several park processes, one park: everything one process must tell the others goes over one
// Redis pub/sub channel, and who is online where lives in Redis hashes that expire unless their
// process keeps refreshing them, so the people of a process that died leave within `ttlMs`.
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
    const opts = { lazyConnect: true, maxRetriesPerRequest: 2, enableOfflineQueue: true };
    this.pub = new Redis(url, opts);
    this.sub = new Redis(url, opts);
    for (const r of [this.pub, this.sub]) r.on('error', (e) => log('error', 'redis', { error: e.message }));
    this.world = null;
    this.timer = null;
    this.stopped = false;
  }

  async start(world) {
    this.world = world;
    await Promise.all([this.pub.connect(), this.sub.connect()]);
    this.sub.on('message', (ch, text) => {
      let ev;
      try { ev = JSON.parse(text); } catch { return; }
      if (!ev || ev.src === this.proc || typeof ev.k !== 'string') return;
      try { world.fromBus(ev); } catch (e) { this.log('error', 'bus event failed', { k: ev.k, error: e.message }); }
    });
    await this.sub.subscribe(CHANNEL);
    await this.beat();
    this.timer = setInterval(() => this.beat().catch((e) => this.log('error', 'heartbeat failed', { error: e.message })), Math.max(200, this.ttlMs / 3));
  }

  publish(ev) {
    if (this.stopped) return;
    this.pub.publish(CHANNEL, JSON.stringify({ ...ev, src: this.proc })).catch(() => {});
  }

  setPresence(id, entry) {
    if (this.stopped) return;
    const key = PEOPLE + this.proc;
    (entry ? this.pub.hset(key, id, JSON.stringify(entry)) : this.pub.hdel(key, id)).catch(() => {});
  }

  // Keeps this process alive in Redis, and takes in the others: new ones' people join, and the
  // people of those whose marker expired leave.
  async beat() {
    const ttl = Math.max(1, Math.round(this.ttlMs));
    await this.pub.multi().set(PROC + this.proc, String(Date.now()), 'PX', ttl).pexpire(PEOPLE + this.proc, ttl).exec();
    const alive = new Set();
    let cursor = '0';
    do {
      const [next, keys] = await this.pub.scan(cursor, 'MATCH', PROC + '*', 'COUNT', 200);
      cursor = next;
      for (const k of keys) alive.add(k.slice(PROC.length));
    } while (cursor !== '0');
    const world = this.world;
    for (const proc of [...world.remote.keys()]) if (!alive.has(proc)) { this.log('warn', 'process gone', { proc }); world.dropProcess(proc); }
    for (const proc of alive) {
      if (proc === this.proc || world.remote.has(proc)) continue;
      const all = await this.pub.hgetall(PEOPLE + proc);
      for (const [id, text] of Object.entries(all)) {
        try { const e = JSON.parse(text); if (e && e.p) world.remotePresence(proc, id, e); } catch { /* a broken entry is skipped */ }
      }
    }
  }

  // A clean stop: the others drop this process's people at once.
  async stop() {
    if (this.stopped) return;
    clearInterval(this.timer);
    try {
      await this.pub.del(PROC + this.proc, PEOPLE + this.proc);
      await this.pub.publish(CHANNEL, JSON.stringify({ k: 'gone', src: this.proc }));
    } catch { /* Redis may be gone already */ }
    this.stopped = true;
    this.sub.disconnect();
    this.pub.disconnect();
  }
}
