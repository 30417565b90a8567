// Demo people for a lively floor: they come and go, change clothes and say a line now and then.
// They also answer: a whisper gets a whisper back, a game invitation a polite no, and a friend
// request is taken (the park takes every request).
const NAMES = ['小满', '阿青', '木木', '糯米', '春生', '桃子', '大白', '豆豆', '知秋', '石头', '晚晴', '阿福'];
const LINES = ['大家好呀', '今天好冷', '有人下五子棋吗？', '摸鱼中……', '刚开完会', '中午吃什么', '这个小屋好可爱',
  '晚上见', '咖啡续命', '下雨了记得带伞', '周末去爬山吗', '哈哈哈'];
const SKIN = ['#F0D2B4', '#E8C39E', '#D9A982', '#F5DCC4', '#C68E65'];
const HAIR = ['short', 'long', 'pony', 'twin', 'bun', 'curly'];
const COLORS = ['#2A2433', '#6B3E26', '#B23A2C', '#3F5B7E', '#2E6B5E', '#D9A63C', '#7A4F9A', '#E7DCC4', '#1E1E24', '#C45A7A'];
const HEADS = [null, null, { id: 'cap', color: '#3F5B7E' }, { id: 'wusha', color: '#22222A' }, { id: 'guan_gold', color: '#8C2A20' }];
const NOTES = ['', '', '在摸鱼', '赶稿中', '听歌', '']; 

export function randomOutfit(rand) {
  const pick = (a) => a[Math.floor(rand() * a.length)];
  const o = {
    skin: pick(SKIN), hair: { id: pick(HAIR), color: pick(COLORS) },
    top: { color: pick(COLORS) }, bottom: { color: pick(COLORS) }, shoes: { color: pick(COLORS) },
    face: { glasses: rand() < 0.3, cheek: rand() < 0.4 },
  };
  const head = pick(HEADS);
  if (head) o.acc = { head };
  return o;
}

// A tiny seeded generator, so a run with the same seed looks the same.
export function mulberry(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6D2B79F5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

export const BOT_REPLY = '收到～我在摸鱼';

// A bot's connection: the world sends to it like to any client, and it reacts after a pause.
class BotConn {
  constructor(world, later) { this.world = world; this.later = later; this.acct = null; this.desk = false; }
  send(o) {
    const me = this.acct;
    if (!me || !o || typeof o !== 'object') return;
    if (o.t === 'dwhisper') {
      const from = this.world.accounts.get(o.from);
      // never to another bot, or two bots would chat forever
      if (!from || from.bot) return;
      this.later(() => this.world.whisper(me, from, BOT_REPLY).catch(() => {}));
    } else if (o.t === 'dgInvite') {
      const inviter = o.from && o.from.id;
      if (typeof inviter === 'string') this.later(() => this.world.decline(me, inviter));
    }
  }
}

// replyMs: [least, most] pause before a bot answers; tickMs: how often the floor changes
// (0 for never); present: the share of bots there from the start.
export function startBots(world, n, { seed = Date.now(), tickMs = 2500, replyMs = [600, 1500], present = 0.75 } = {}) {
  const rand = mulberry(seed);
  const bots = [];
  const pending = new Set();
  const [least, most] = replyMs;
  let stopped = false;
  const later = (fn) => {
    // an answer decided after the stop (a delivery still on its way) is not sent
    if (stopped) return;
    const t = setTimeout(() => { pending.delete(t); fn(); }, least + Math.floor(rand() * (most - least + 1)));
    pending.add(t);
  };
  for (let i = 0; i < n; i++) {
    const name = NAMES[i % NAMES.length] + (i >= NAMES.length ? String(i) : '');
    const acct = world.createAccount('bot' + i, null, { name, outfit: randomOutfit(rand), bot: true, note: NOTES[i % NOTES.length] });
    const conn = new BotConn(world, later);
    conn.desk = rand() < 0.5;
    bots.push({ acct, conn, here: false });
  }
  const arrive = (b) => { world.conns.add(b.conn); world.loginConn(b.conn, b.acct, b.conn.desk); b.here = true; };
  const leave = (b) => { world.detach(b.conn); b.here = false; };
  // most of them are there from the start
  for (const b of bots) if (rand() < present) arrive(b);

  const tick = () => {
    const b = bots[Math.floor(rand() * bots.length)];
    if (!b) return;
    const r = rand();
    if (!b.here) { if (r < 0.5) arrive(b); return; }
    if (r < 0.08) leave(b);
    else if (r < 0.3) { b.acct.outfit = randomOutfit(rand); world.meChanged(b.acct); }
    else if (r < 0.45) { b.acct.act = b.acct.act === 'away' ? '' : (rand() < 0.5 ? 'away' : 'type'); world.meChanged(b.acct); }
    else if (r < 0.6) world.say(b.acct, LINES[Math.floor(rand() * LINES.length)]);
  };
  const timer = n > 0 && tickMs > 0 ? setInterval(tick, tickMs) : null;
  return {
    bots,
    stop: () => {
      stopped = true;
      if (timer) clearInterval(timer);
      for (const t of pending) clearTimeout(t);
      pending.clear();
      for (const b of bots) if (b.here) leave(b);
    },
  };
}
