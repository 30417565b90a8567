// The two system services every part of the page uses: the clipboard and the web park.
import { server } from './state.js';
import { invoke } from './bridge.js';
import { toast } from './notify.js';

export async function copy(text) {
  try {
    await invoke('clip', { text });
    toast('已复制');
  } catch (e) {
    toast('复制失败');
  }
}

// The tray's "进乐园" opens the park this page uses: told at start and on every change of server.
export function tellParkAddress() {
  invoke('park_address', { server: server() }).catch(() => {});
}

// The web park lives at the chat server's own address, where the user is logged in.
export async function openPark() {
  const base = server();
  try {
    await invoke('open_web', { server: base });
  } catch (e) {
    try { window.open(base, '_blank', 'noopener'); } catch (err) { /* nowhere to open it */ }
  }
}
