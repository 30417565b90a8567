// The only way to the native side: named commands and events through window.nookvale.

export function hasBridge() {
  return !!(window.nookvale && typeof window.nookvale.invoke === 'function');
}

export function invoke(cmd, args) {
  if (!hasBridge()) return Promise.reject(new Error('no bridge'));
  try {
    return Promise.resolve(window.nookvale.invoke(cmd, args || {}));
  } catch (e) {
    return Promise.reject(e);
  }
}

export function noteLog(msg) {
  invoke('note', { msg: '[ui] ' + msg }).catch(() => {});
}

export function listen(event, fn) {
  if (hasBridge() && typeof window.nookvale.listen === 'function') {
    try { window.nookvale.listen(event, fn); } catch (e) { /* an event we cannot hear is no error */ }
  }
}

export function dragWindow() {
  if (!hasBridge() || typeof window.nookvale.startDrag !== 'function') return;
  try { Promise.resolve(window.nookvale.startDrag()).catch(() => {}); } catch (e) { /* ignored */ }
}
