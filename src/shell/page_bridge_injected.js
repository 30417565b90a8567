// window.nookvale: commands, events and window drag, for the app's main page only.
if (location.protocol === 'nookvale:' && location.host === 'app' && location.pathname === '/index.html' && !window.nookvale) {
  const pending = new Map();
  const listeners = new Map();
  const waiting = [];
  let host = null;
  let seq = 0;
  const withHost = (fn) => (host ? fn(host) : waiting.push(fn));

  new QWebChannel(qt.webChannelTransport, (channel) => {
    host = channel.objects.host;
    host.answered.connect((id, ok, payload) => {
      const call = pending.get(id);
      if (!call) return;
      pending.delete(id);
      const value = JSON.parse(payload);
      ok ? call.resolve(value) : call.reject(value);
    });
    host.fired.connect((name, payload) => {
      const value = JSON.parse(payload);
      for (const fn of listeners.get(name) || []) {
        try { fn(value); } catch (e) { console.error(e); }
      }
    });
    waiting.splice(0).forEach((fn) => fn(host));
  });

  Object.defineProperty(window, 'nookvale', {
    value: Object.freeze({
      invoke(cmd, args) {
        return new Promise((resolve, reject) => {
          const id = ++seq;
          pending.set(id, { resolve, reject });
          const text = JSON.stringify(args === undefined ? {} : args);
          withHost((h) => h.invoke(id, String(cmd), text === undefined ? '{}' : text));
        });
      },
      listen(name, fn) {
        if (!listeners.has(name)) listeners.set(name, []);
        listeners.get(name).push(fn);
      },
      startDrag() {
        withHost((h) => h.startDrag());
      },
    }),
    enumerable: true,
  });
}
