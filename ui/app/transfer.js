// The office runs and the LAN transfer: file choice, prompts, native calls, and the progress
// events that update their sheets in place. File paths only ever come from a dialog or a drop.
import { S } from './state.js';
import { invoke, listen } from './bridge.js';
import { toast } from './notify.js';
import { openSheet, closeSheet, sheetKind } from './modes.js';
import { ask, promptSheet } from './dialogs.js';
import { whisperTo } from './session.js';
import { copy } from './system.js';
import { OFFICE_TOOLS } from '../office-tools.js';
import { nameOf } from '../sheets/tables.js';

const ignore = () => {};
const toolById = (id) => OFFICE_TOOLS.find((t) => t.id === id) || null;

// A rejected native call carries its text; anything else is shown as what it is.
const errText = (e) => (typeof e === 'string' ? e : e && typeof e.message === 'string' ? e.message : String(e));

// The last part of a path, after a slash or a backslash.
export const baseName = (p) => String(p ?? '').split(/[\\/]/).pop();

function extOf(path) {
  const name = baseName(path);
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(dot + 1).toLowerCase() : '';
}

const numOr0 = (n) => (typeof n === 'number' && Number.isFinite(n) && n > 0 ? n : 0);

// Size of an office output: a tiny one honestly reads 0 KB.
export function officeSize(n) {
  const mb = numOr0(n) / 1024 / 1024;
  return mb >= 1 ? mb.toFixed(1) + ' MB' : Math.round(mb * 1024) + ' KB';
}

// Size of a shared or received file: never less than 1 KB.
export function fmtSize(n) {
  const mb = numOr0(n) / 1024 / 1024;
  return mb >= 1 ? mb.toFixed(1) + ' MB' : Math.max(1, Math.round(mb * 1024)) + ' KB';
}

let picking = false;
// The file dialog, one at a time; a failure counts as no choice.
async function pick(title, exts, multi) {
  if (picking) return [];
  picking = true;
  try {
    const got = await invoke('pick_files', { title, exts, multi });
    return Array.isArray(got) ? got.filter((f) => typeof f === 'string' && f) : [];
  } catch (e) {
    return [];
  } finally {
    picking = false;
  }
}

// ---- office ----
const refreshOffice = () => openSheet('office', {});

const NAMES_SHOWN = 3;
// One entry per reason: files that failed alike are counted, with the first few named.
export function failureText(failed) {
  const byWhy = new Map();
  for (const [f, why] of failed) {
    if (!byWhy.has(why)) byWhy.set(why, []);
    byWhy.get(why).push(f);
  }
  return [...byWhy].map(([why, files]) => {
    if (files.length === 1) return files[0] + '：' + why;
    const named = files.slice(0, NAMES_SHOWN).join('、') + (files.length > NAMES_SHOWN ? ' 等' : '');
    return files.length + ' 个文件：' + why + '\n（' + named + '）';
  }).join('\n\n');
}

function showFailures(failed, title, notes = []) {
  const message = [failed.length ? failureText(failed) : '', notes.length ? failureText(notes) : ''].filter(Boolean).join('\n\n');
  return ask({ title, message, options: [{ title: '知道了', primary: true }] });
}

// Page range and password, as the tool needs them; null when the user backed out.
async function askExtras(tool) {
  let range = '';
  let password = '';
  if (tool.range) {
    const r = await promptSheet({
      title: '要留哪几页？',
      note: '比如 1-3,5 就是第 1 到 3 页再加第 5 页。留空就拆前一半。',
      placeholder: '1-3,5',
      ok: '拆分',
    });
    if (r == null) return null;
    range = r;
  }
  if (tool.pass) {
    const enc = tool.id === 'encrypt';
    const p = await promptSheet({
      title: enc ? '设置打开密码' : '输入这份 PDF 的密码',
      note: enc ? '打开这份 PDF 时需要输入它，请记好。' : '要解掉密码，得先知道原来的密码。',
      placeholder: '密码',
      secure: true,
      ok: enc ? '加密' : '继续',
    });
    if (!p) return null;
    password = p;
  }
  return { range, password };
}

const pairs = (list) => (Array.isArray(list) ? list : [])
  .map((f) => (Array.isArray(f) ? [String(f[0] ?? ''), String(f[1] ?? '')] : [String(f ?? ''), '']));

// Tools that open a protected input with the run's password, and their answers when it has none
// or the wrong one.
const READS_PASSWORD = new Set(['pdf2docx', 'pdf2txt', 'pdf2pptx', 'pdf2img', 'ocr', 'ocrpdf', 'split', 'compress', 'decrypt']);
const NEEDS_PASSWORD = '这份 PDF 有密码，得先填密码';
const WRONG_PASSWORD = '密码不对，解不开';

// Each protected file of a finished run is asked for its password and run again on its own,
// until it goes through or the user backs out; the answers join the run's own.
async function unlockAndRetry(tool, files, extras, r) {
  if (!READS_PASSWORD.has(tool.id) || Array.isArray(r.cancelled)) return r;
  const out = { done: Array.isArray(r.done) ? r.done.map(String) : [], failed: pairs(r.failed), size: Number(r.size) || 0 };
  const used = new Set();
  for (let i = 0; i < out.failed.length; i++) {
    let [name, why] = out.failed[i];
    if (why !== NEEDS_PASSWORD && why !== WRONG_PASSWORD) continue;
    const at = files.findIndex((f, k) => !used.has(k) && baseName(f) === name);
    if (at < 0) continue;
    used.add(at);
    for (;;) {
      const password = await promptSheet({
        title: '这份 PDF 有密码',
        note: '「' + name + '」' + (why === WRONG_PASSWORD ? '的密码不对，再输一次。' : '要密码才能打开，填上就接着处理。'),
        placeholder: '密码',
        secure: true,
        ok: '打开',
      });
      if (!password) break;
      S.office.status = '正在处理：' + name;
      await refreshOffice();
      let again;
      try {
        again = await invoke('office_run', { tool: tool.id, files: [files[at]], range: extras.range, password }) || {};
      } catch (e) {
        why = '出错了：' + errText(e);
        out.failed[i] = [name, why];
        break;
      }
      const failedAgain = pairs(again.failed);
      const done = Array.isArray(again.done) ? again.done.map(String) : [];
      out.done.push(...done);
      out.size += Number(again.size) || 0;
      if (!failedAgain.length) {
        out.failed.splice(i--, 1);
        break;
      }
      [name, why] = [failedAgain[0][0] || name, failedAgain[0][1]];
      out.failed[i] = [name, why];
      if (why !== WRONG_PASSWORD && why !== NEEDS_PASSWORD) break;
    }
  }
  return { ...r, done: out.done, failed: out.failed, first: out.done[0] ?? null, size: out.size };
}

// Runs a tool over files already chosen; `skipped` are [name, reason] pairs found before the run.
async function runTool(tool, files, skipped = []) {
  const extras = await askExtras(tool);
  if (!extras) return;
  if (S.office.busy) return; // another run started while a prompt was open
  S.office = { busy: true, status: '准备中…', lastOut: null };
  await refreshOffice();
  let failed = skipped;
  let notes = [];
  let doneCount = 0;
  try {
    let r = await invoke('office_run', { tool: tool.id, files, range: extras.range, password: extras.password }) || {};
    r = await unlockAndRetry(tool, files, extras, r);
    const done = Array.isArray(r.done) ? r.done.map(String) : [];
    failed = [...pairs(r.failed), ...skipped];
    notes = pairs(r.notes);
    doneCount = done.length;
    const first = typeof r.first === 'string' && r.first ? r.first : null;
    S.office = { busy: false, lastOut: first, status: '' };
    if (Array.isArray(r.cancelled)) {
      S.office.status = cancelledText(done, r.cancelled.length, r.size);
    } else if (!done.length) {
      S.office.status = failed.length ? failed[0][1] : '没有处理任何文件';
    } else {
      S.office.status = '完成 ' + done.length + ' 个 · 共 ' + officeSize(r.size) + ' · ' + tool.title;
      if (!failed.length && !notes.length && done.length === 1) invoke('reveal', { path: done[0] }).catch(ignore);
    }
  } catch (e) {
    S.office = { busy: false, status: '出错了：' + errText(e), lastOut: null };
    failed = [];
  }
  await refreshOffice();
  if (failed.length) await showFailures(failed, doneCount ? '部分文件跳过了' : '没能转换', notes);
  else if (notes.length) await showFailures([], '做好了，有几点要留意', notes);
}

// What a cancelled run leaves: how many inputs were not handled, and what was finished.
function cancelledText(done, left, size) {
  let text = '已取消';
  if (left) text += ' · ' + left + ' 个没处理';
  if (!done.length) return text + ' · 一个也没做完';
  return text + ' · 做好了 ' + done.length + ' 个（共 ' + officeSize(size) + '）：' + done.map(baseName).join('、');
}

// The footer's status line, written in place so a redraw does not restart the spinner.
function showOfficeStatus() {
  const st = openRoot('office')?.querySelector('.officeFoot .st');
  if (st) {
    st.classList.remove('hint');
    st.textContent = S.office.status;
  }
}

// The run stops after its current page; its answer then says what was finished.
export async function officeCancel() {
  if (!S.office.busy || S.office.cancelling) return;
  S.office.cancelling = true;
  S.office.status = '正在取消…';
  showOfficeStatus();
  openRoot('office')?.querySelector('[data-act="cancel"]')?.setAttribute('disabled', '');
  try {
    await invoke('office_cancel', {});
  } catch (e) {
    if (!S.office.busy) return;
    S.office.cancelling = false;
    toast('取消不了：' + errText(e));
    openRoot('office')?.querySelector('[data-act="cancel"]')?.removeAttribute('disabled');
  }
}

export async function officeRun(id) {
  if (S.office.busy) return;
  const tool = toolById(id);
  if (!tool) return;
  const files = await pick(tool.title, tool.exts, !!tool.multi);
  if (!files.length) return;
  await runTool(tool, files);
}

export function revealOut() {
  if (S.office.lastOut) invoke('reveal', { path: S.office.lastOut }).catch(ignore);
}

// ---- LAN ----
const refreshLan = () => openSheet('lan', {});

// One file offered on the LAN: its name, its link, its size, and what the sharer must be told
// when other machines will refuse the link's address ('' when they take it). Throws the native text.
async function share(path) {
  const r = await invoke('lan_share', { path });
  const [name, link, size, warning] = Array.isArray(r) ? r : [];
  return { name: String(name ?? ''), link: String(link ?? ''), size, warning: typeof warning === 'string' ? warning : '' };
}

async function shareFile(path) {
  try {
    const { name, link, size, warning } = await share(path);
    S.lan.shareName = name + ' · ' + fmtSize(size);
    S.lan.link = link;
    // the sending half says how sharing went; the status under 收文件 is the receiving half's
    S.lan.shareStatus = warning || '链接已复制，直接发给朋友就行。';
    invoke('clip', { text: S.lan.link }).catch(ignore);
  } catch (e) {
    S.lan.shareStatus = errText(e);
  }
  await refreshLan();
}

export async function lanShare() {
  const files = await pick('选一个文件发给他', [], false);
  if (files.length) await shareFile(files[0]);
}

export function lanCopy() {
  return S.lan.link ? copy(S.lan.link) : undefined;
}

export function lanPaste(v) {
  S.lan.paste = String(v ?? '');
}

// Counts receives; one the user cancelled no longer owns the sheet when its answer comes.
let lanRun = 0;

export async function lanFetch(link) {
  if (S.lan.busy) return;
  const l = String(link ?? '').trim();
  if (!l) {
    S.lan.status = '先把链接粘进来';
    await refreshLan();
    return;
  }
  const run = ++lanRun;
  Object.assign(S.lan, { busy: true, pct: 0, status: '正在连…' });
  await refreshLan();
  try {
    // {path, shown, note}: the note says the file was shown in a folder, or where it is
    const r = await invoke('lan_fetch', { link: l });
    if (run !== lanRun) return;
    const saved = typeof r === 'string' ? r : String(r?.path ?? '');
    const note = r && typeof r.note === 'string' ? r.note : '';
    Object.assign(S.lan, { busy: false, pct: 100, status: '收好了：' + baseName(saved) + (note ? '\n' + note : '') });
  } catch (e) {
    if (run !== lanRun) return;
    Object.assign(S.lan, { busy: false, status: '没成：' + errText(e) });
  }
  await refreshLan();
}

// The sheet's "取消" while a file comes in. The native side answers how many receives it stopped:
// none means the file is already being saved, and that receive ends as usual.
export async function lanCancel() {
  if (!S.lan.busy) return;
  const run = lanRun;
  let stopped;
  try {
    stopped = await invoke('lan_cancel');
  } catch {
    return; // nothing stopped: the receive goes on and ends as usual
  }
  if (run !== lanRun || !S.lan.busy || !(Number(stopped) > 0)) return;
  lanRun++;
  Object.assign(S.lan, { busy: false, pct: 0, status: '已取消接收，没有留下文件。' });
  await refreshLan();
}

// A browser opening the link gets only sealed bytes: the key is used by this program alone.
export const LINK_HOW = '（在Nookvale的「局域网传文件」里粘贴这条链接来收；浏览器直接打开只会得到加密的数据）';

// The card's "发文件": the link goes to the person as a whisper.
export async function sendFileTo(p) {
  if (!p) return;
  // the link goes out as a whisper: without a login it would be shared and then go nowhere
  if (!S.me) { toast('先登录才能这样做'); return; }
  const who = nameOf(p);
  const files = await pick('选一个文件发给 ' + who, [], false);
  if (!files.length) return;
  try {
    const { name, link, warning } = await share(files[0]);
    if (whisperTo(p.id, '给你传了个文件：' + name + '\n' + link + '\n' + LINK_HOW)) toast(warning || '文件链接已发给 ' + who);
  } catch (e) {
    toast('这个文件读不出来：' + errText(e));
  }
  await closeSheet();
}

// ---- native events ----
const openRoot = (kind) => (sheetKind() === kind ? document.getElementById('sheet') : null);

function onLanProgress(payload) {
  const [got, total] = Array.isArray(payload) ? payload.map(numOr0) : [0, 0];
  // late events of a cancelled receive must not cover its line
  if (!(total > 0) || !S.lan.busy) return;
  S.lan.pct = Math.min(100, Math.round((got / total) * 100));
  S.lan.status = '正在收 ' + fmtSize(got) + ' / ' + fmtSize(total);
  const root = openRoot('lan');
  if (!root) return;
  // in place: a redraw would take the focus and the caret from the link field
  const fill = root.querySelector('.bar2 i');
  if (fill) fill.style.width = S.lan.pct + '%';
  const sts = root.querySelectorAll('.st');
  if (sts.length) sts[sts.length - 1].textContent = S.lan.status;
}

function onOfficeProgress(payload) {
  if (!S.office.busy || S.office.cancelling || !Array.isArray(payload)) return;
  const [index, total, name, page, pages] = payload;
  if (!Number.isInteger(index) || !Number.isInteger(total)) return;
  // The page inside the file, when the tool works page by page and the file has several.
  const inFile = Number.isInteger(page) && Number.isInteger(pages) && page >= 1 && page <= pages && pages > 1
    ? ' · 第 ' + page + '/' + pages + ' 页' : '';
  S.office.status = '正在处理 ' + index + '/' + total + inFile + '：' + String(name ?? '');
  showOfficeStatus();
}

const NOT_FOR_TOOL = '不是这个工具能处理的文件';

function onDropFiles(payload) {
  const paths = Array.isArray(payload && payload.paths) ? payload.paths.filter((f) => typeof f === 'string' && f) : [];
  const x = Number(payload && payload.x);
  const y = Number(payload && payload.y);
  if (!paths.length || !Number.isFinite(x) || !Number.isFinite(y)) return;
  const kind = sheetKind();
  const root = openRoot(kind);
  const hit = root && document.elementFromPoint(x, y);
  if (!hit || !root.contains(hit)) return;
  if (kind === 'office') {
    const card = hit.closest('button.tool[data-tool]');
    const tool = card && toolById(card.dataset.tool);
    if (!tool || S.office.busy) return;
    const fits = paths.filter((f) => tool.exts.includes(extOf(f)));
    const skipped = paths.filter((f) => !fits.includes(f)).map((f) => [baseName(f), NOT_FOR_TOOL]);
    if (!fits.length) {
      showFailures(skipped, '没能转换');
      return;
    }
    runTool(tool, fits, skipped);
  } else if (kind === 'lan' && paths.length === 1 && hit.closest('[data-drop="send"]')) {
    shareFile(paths[0]);
  }
}

let bound = false;
export function bindTransferEvents() {
  if (bound) return;
  bound = true;
  listen('lan-progress', onLanProgress);
  listen('office-progress', onOfficeProgress);
  listen('drop-files', onDropFiles);
}
