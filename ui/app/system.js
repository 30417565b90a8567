// The two system services every part of the page uses: the clipboard and the web park.
import { WEB_SITE } from './state.js';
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

export async function openPark() {
  try {
    await invoke('open_web', {});
  } catch (e) {
    try { window.open(WEB_SITE, '_blank', 'noopener'); } catch (err) { /* nowhere to open it */ }
  }
}
