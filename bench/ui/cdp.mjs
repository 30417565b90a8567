// What the page side does while nobody is around, read over the DevTools protocol: timer and
// animation-frame callbacks by the line that scheduled them, sockets opened and frames received
// (counted by a small script the page gets before its own), running animations, and the engine's
// own counters (task and script time, style and layout passes).

// Runs before the page's scripts. Counts callbacks when they fire, keyed by where they were set.
export const COUNTERS = `(() => {
  if (window.__nvWake) return;
  const c = { fires: {}, sockets: 0, frames: 0 };
  const site = () => {
    // the first frame outside this script (which has no name of its own)
    const lines = (new Error().stack || '').split('\\n').slice(1);
    const l = (lines.find((s) => !s.includes('<anonymous>')) || '?').trim();
    return l.replace(/^at /, '').replace(/nookvale:\\/\\/app\\//g, '').replace(/^.*\\((.*)\\)$/, '$1').slice(0, 60);
  };
  const count = (kind, fn) => {
    const k = kind + ' ' + site();
    return function (...a) { c.fires[k] = (c.fires[k] || 0) + 1; return typeof fn === 'function' ? fn.apply(this, a) : undefined; };
  };
  const st = window.setTimeout, si = window.setInterval, raf = window.requestAnimationFrame;
  window.setTimeout = function (fn, ...a) { return st.call(window, count('timeout', fn), ...a); };
  window.setInterval = function (fn, ...a) { return si.call(window, count('interval', fn), ...a); };
  window.requestAnimationFrame = function (fn) { return raf.call(window, count('raf', fn)); };
  const WS = window.WebSocket;
  window.WebSocket = class extends WS {
    constructor(...a) { super(...a); c.sockets++; this.addEventListener('message', () => { c.frames++; }); }
  };
  window.__nvWake = {
    reset() { c.fires = {}; c.sockets = 0; c.frames = 0; },
    read() {
      const running = document.getAnimations().filter((a) => a.playState === 'running')
        .map((a) => a.animationName || a.transitionProperty || a.constructor.name);
      return { fires: c.fires, sockets: c.sockets, frames: c.frames, running };
    },
  };
})();`;

export const METRICS = ['TaskDuration', 'ScriptDuration', 'RecalcStyleCount', 'LayoutCount'];

// A bare client for any page target (the program's own harness looks only for its app page).
export async function connectAny(port, { timeout = 30000 } = {}) {
  const end = Date.now() + timeout;
  let target;
  while (!target) {
    if (Date.now() > end) throw new Error('no page target over CDP');
    try {
      const list = await (await fetch(`http://127.0.0.1:${port}/json`)).json();
      target = list.find((t) => t.type === 'page');
    } catch { /* not listening yet */ }
    if (!target) await new Promise((r) => setTimeout(r, 200));
  }
  const ws = new WebSocket(target.webSocketDebuggerUrl);
  await new Promise((res, rej) => { ws.onopen = res; ws.onerror = () => rej(new Error('CDP socket failed')); });
  let seq = 0;
  const waiting = new Map();
  ws.onmessage = (m) => {
    const msg = JSON.parse(m.data);
    if (msg.id && waiting.has(msg.id)) { waiting.get(msg.id)(msg); waiting.delete(msg.id); }
  };
  const send = (method, params = {}) => new Promise((resolve) => {
    const id = ++seq;
    waiting.set(id, resolve);
    ws.send(JSON.stringify({ id, method, params }));
  });
  return {
    send,
    async eval(expr) {
      const r = await send('Runtime.evaluate', { expression: expr, awaitPromise: true, returnByValue: true });
      if (r.error || r.result?.exceptionDetails) throw new Error(JSON.stringify(r.error || r.result.exceptionDetails));
      return r.result.result.value;
    },
    close() { ws.close(); },
  };
}

async function metrics(cdp) {
  const r = await cdp.send('Performance.getMetrics');
  const out = {};
  for (const m of r.result?.metrics || []) out[m.name] = m.value;
  return out;
}

// Call at the start of a window; the returned function reads the page's side of that window.
export async function pageWindow(cdp) {
  await cdp.send('Performance.enable');
  await cdp.eval('window.__nvWake && window.__nvWake.reset(), 1').catch(() => {});
  const a = await metrics(cdp);
  return async (seconds) => {
    const b = await metrics(cdp);
    const w = await cdp.eval('window.__nvWake ? window.__nvWake.read() : null').catch(() => null);
    const d = {};
    for (const k of METRICS) d[k] = (b[k] ?? 0) - (a[k] ?? 0);
    return {
      taskMsPerS: (1000 * d.TaskDuration) / seconds,
      scriptMsPerS: (1000 * d.ScriptDuration) / seconds,
      stylePerS: d.RecalcStyleCount / seconds,
      layoutPerS: d.LayoutCount / seconds,
      fires: w ? Object.entries(w.fires).sort((x, y) => y[1] - x[1]) : [],
      sockets: w?.sockets ?? 0,
      frames: w?.frames ?? 0,
      running: w?.running ?? [],
    };
  };
}
