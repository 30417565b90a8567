// Token buckets: `burst` actions at once, then `perSec` more each second.
export class Buckets {
  constructor({ burst, perSec }) {
    this.burst = burst; this.perSec = perSec;
    this.map = new Map();
  }

  take(key, n = 1, now = Date.now()) {
    let b = this.map.get(key);
    if (!b) { b = { tokens: this.burst, at: now }; this.map.set(key, b); }
    b.tokens = Math.min(this.burst, b.tokens + (now - b.at) / 1000 * this.perSec);
    b.at = now;
    if (b.tokens < n) return false;
    b.tokens -= n;
    return true;
  }

  // Full buckets hold nothing worth keeping.
  sweep(now = Date.now()) {
    for (const [k, b] of this.map) if (b.tokens + (now - b.at) / 1000 * this.perSec >= this.burst) this.map.delete(k);
  }
}

// What a real group gets unless told otherwise; tests may pass their own.
export const DEFAULT_LIMITS = {
  frames: { burst: 60, perSec: 20 },        // every frame of one connection
  chat: { burst: 8, perSec: 1 },            // room lines, per connection and per account
  whisper: { burst: 12, perSec: 2 },
  search: { burst: 10, perSec: 1 },
  invite: { burst: 5, perSec: 0.5 },        // invitations and friend requests
  look: { burst: 6, perSec: 0.5 },          // setLook: a write and an update to everyone
  report: { burst: 5, perSec: 1 / 60 },
  decline: { burst: 6, perSec: 0.5 },
  block: { burst: 10, perSec: 0.5 },
  login: { burst: 6, perSec: 0.5 },         // token logins of one connection (each may earn a welcome)
  admit: { burst: 300, perSec: 800 },       // token logins of the whole process (a restart's storm)
  register: { burst: 10, perSec: 1 / 60 },  // per address
  loginAccount: { burst: 8, perSec: 1 / 15 }, // password tries per account from one address
  loginAddress: { burst: 30, perSec: 1 / 2 }, // password tries per address
};

export const LIMIT_TEXT = {
  frames: '发得太快了，歇一会儿再发',
  chat: '说得太快了，歇一会儿再说',
  whisper: '悄悄话发得太快了，歇一会儿再发',
  search: '搜索太频繁了，等一下再试',
  invite: '邀请发得太快了，等一下再约',
  look: '改得太勤了，歇一会儿再改',
  report: '举报太频繁了，我们已经收到了',
  decline: '回得太快了，等一下再试',
  block: '拉黑操作太频繁了，等一下再试',
  register: '这个网络注册得太频繁了，请过一会儿再试',
  login: '尝试次数太多，请过一会儿再试',
};

// Kinds limited per connection, and those also limited per account (many sockets, one person).
const CONN_KINDS = ['frames', 'chat', 'whisper', 'search', 'invite', 'look', 'report', 'decline', 'block', 'login'];
const ACCOUNT_KINDS = ['chat', 'whisper', 'search', 'invite', 'look', 'report', 'decline', 'block'];

export class Limits {
  constructor(cfg = {}) {
    this.cfg = {};
    for (const [k, v] of Object.entries(DEFAULT_LIMITS)) this.cfg[k] = { ...v, ...(cfg[k] || {}) };
    this.byAcct = {};
    for (const k of ACCOUNT_KINDS) this.byAcct[k] = new Buckets(this.cfg[k]);
    this.hits = {};
    this.register = new Buckets(this.cfg.register);
    this.admit = new Buckets(this.cfg.admit);
    this.loginAccount = new Buckets(this.cfg.loginAccount);
    this.loginAddress = new Buckets(this.cfg.loginAddress);
    this.timer = setInterval(() => this.sweep(), 60_000);
    this.timer.unref();
  }

  // Per connection buckets live on the connection and go with it.
  forConn() {
    const out = {};
    for (const k of CONN_KINDS) out[k] = new Buckets(this.cfg[k]);
    return out;
  }

  // Counted for /metrics.
  hit(kind) { this.hits[kind] = (this.hits[kind] || 0) + 1; }

  // Password tries: per address, and per account from that address, so that a stranger cannot
  // lock the owner out from elsewhere.
  passwordTry(login, addr) {
    return this.loginAddress.take(addr) && this.loginAccount.take(`${login}\n${addr}`);
  }

  sweep() {
    for (const b of [...Object.values(this.byAcct), this.register, this.loginAccount, this.loginAddress]) b.sweep();
  }

  stop() { clearInterval(this.timer); }
}
