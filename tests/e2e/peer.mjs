// A second person for end-to-end tests: a bare protocol client, as the web park would be.
import WebSocket from '../../server/node_modules/ws/wrapper.mjs';

export class Peer {
  constructor(base) {
    this.seen = [];
    this.waiters = [];
    this.ws = new WebSocket(base.replace(/^http/, 'ws'));
    this.ws.on('message', (d) => {
      let o;
      try { o = JSON.parse(String(d)); } catch { return; }
      this.seen.push(o);
      this.waiters = this.waiters.filter((w) => !(w.pred(o) && (w.done(o), true)));
    });
    this.open = new Promise((resolve, reject) => { this.ws.once('open', resolve); this.ws.once('error', reject); });
  }

  static async connect(base) {
    const p = new Peer(base);
    await p.open;
    return p;
  }

  send(o) { this.ws.send(JSON.stringify(o)); }

  // The next message of type t matching pred, arriving from now on.
  next(t, pred = () => true, ms = 5000) {
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.waiters = this.waiters.filter((x) => x !== w);
        reject(new Error(`peer: no ${t} within ${ms} ms`));
      }, ms);
      const w = { pred: (o) => o.t === t && pred(o), done: (o) => { clearTimeout(timer); resolve(o); } };
      this.waiters.push(w);
    });
  }

  has(t, pred = () => true) { return this.seen.some((o) => o.t === t && pred(o)); }

  // Registers (or logs in to) an account and answers its token.
  async account(login, pass) {
    const ok = this.next('acctOk');
    this.send({ t: 'register', login, pass });
    return (await ok).token;
  }

  // Logs this connection in as the web park does; answers the own record.
  async login(token) {
    const w = this.next('welcome', (o) => !!o.me);
    this.send({ t: 'login', token, desk: false });
    this.me = (await w).me;
    return this.me;
  }

  close() { this.ws.terminate(); }
}
