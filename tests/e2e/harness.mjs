// Drives the real program under Xvfb: X helpers, process start, raw CDP into its page.
import { spawn, execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync, readFileSync, writeFileSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import net from 'node:net';

export const BIN = process.env.NV_BIN || new URL('../../build/bin/nookvale', import.meta.url).pathname;
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function waitFor(what, fn, { timeout = 20000, every = 100 } = {}) {
  const end = Date.now() + timeout;
  let last;
  while (Date.now() < end) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    await sleep(every);
  }
  throw new Error(`timed out waiting for ${what} (last: ${last})`);
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
    s.on('error', reject);
  });
}

// One Xvfb per test file; -noreset keeps root properties between program runs.
// monitors: [[x, y, w, h], ...] splits the screen into RandR monitors (the first is primary).
export async function startX({ width = 1920, height = 1080, workArea = [0, 0, 1920, 1040], monitors } = {}) {
  let display;
  for (let n = 140 + (process.pid % 200); ; n++) {
    if (!existsSync(`/tmp/.X11-unix/X${n}`) && !existsSync(`/tmp/.X${n}-lock`)) { display = `:${n}`; break; }
  }
  const proc = spawn('Xvfb', [display, '-screen', '0', `${width}x${height}x24`, '-noreset', '-nolisten', 'tcp'], {
    stdio: 'ignore',
  });
  await waitFor('Xvfb', () => existsSync(`/tmp/.X11-unix/X${display.slice(1)}`));
  const x = {
    display,
    env: { ...process.env, DISPLAY: display },
    run(cmd, args) {
      return execFileSync(cmd, args, { env: this.env, encoding: 'utf8' });
    },
    setWorkArea(r) {
      this.run('xprop', ['-root', '-format', '_NET_WORKAREA', '32c', '-set', '_NET_WORKAREA', r.join(',')]);
    },
    windowId() {
      const ids = this.run('xdotool', ['search', '--onlyvisible', '--name', '^Nookvale$']).trim().split('\n');
      return ids[ids.length - 1];
    },
    // Geometry of our mapped top-level window: {x, y, w, h}.
    windowRect() {
      const info = this.run('xwininfo', ['-id', this.windowId()]);
      const num = (label) => Number(info.match(new RegExp(label + ':\\s+(-?\\d+)'))[1]);
      return { x: num('Absolute upper-left X'), y: num('Absolute upper-left Y'), w: num('Width'), h: num('Height') };
    },
    visible() {
      try {
        return this.run('xdotool', ['search', '--onlyvisible', '--name', '^Nookvale$']).trim().length > 0;
      } catch {
        return false;
      }
    },
    screenshot(file) {
      this.run('import', ['-display', display, '-window', 'root', file]);
      return file;
    },
    stop() {
      proc.kill('SIGTERM');
    },
  };
  if (workArea) x.setWorkArea(workArea);
  (monitors || []).forEach(([mx, my, mw, mh], i) => {
    // The first takes over the server's own output; the others are monitors without one.
    x.run('xrandr', ['--setmonitor', `nv${i}`, `${mw}/${mw}x${mh}/${mh}+${mx}+${my}`, i ? 'none' : 'screen']);
  });
  return x;
}

// A window manager on the display (openbox, its default settings); resolves once it has taken
// the screen (its _NET_SUPPORTING_WM_CHECK is on the root window). stop() ends it.
export async function startWM(x) {
  const proc = spawn('openbox', ['--sm-disable'], { env: x.env, stdio: 'ignore' });
  await waitFor('openbox managing the screen', () => {
    if (proc.exitCode !== null) throw new Error('openbox exited');
    try {
      return /window id/.test(x.run('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK']));
    } catch {
      return false;
    }
  }, { timeout: 10000 });
  return {
    proc,
    stop() {
      proc.kill('SIGTERM');
    },
  };
}

// The opener asks the desktop's default web handler before $BROWSER: give each home one that does
// nothing, so that no test starts a real browser (it would write into the home while it is removed).
// A test that wants to see what was opened writes its own handler first.
function quietBrowser(home) {
  const apps = join(home, '.local/share/applications');
  const list = join(home, '.config/mimeapps.list');
  if (existsSync(list)) return;
  mkdirSync(apps, { recursive: true });
  mkdirSync(join(home, '.config'), { recursive: true });
  writeFileSync(join(apps, 'nv-no-browser.desktop'),
    '[Desktop Entry]\nType=Application\nName=No browser\nExec=/bin/true %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n');
  writeFileSync(list, '[Default Applications]\nx-scheme-handler/http=nv-no-browser.desktop\nx-scheme-handler/https=nv-no-browser.desktop\n');
}

// A fresh home with its own data folder; the program runs until stop().
export async function startApp(x, { home, env = {}, args = [] } = {}) {
  home = home || mkdtempSync(join(tmpdir(), 'nv-e2e-'));
  quietBrowser(home);
  const port = await freePort();
  const dataDir = join(home, '.local/share/app.nookvale.desk');
  const proc = spawn(BIN, args, {
    env: {
      ...x.env,
      HOME: home,
      XDG_DATA_HOME: join(home, '.local/share'),
      XDG_CONFIG_HOME: join(home, '.config'),
      XDG_RUNTIME_DIR: home,
      QTWEBENGINE_DISABLE_SANDBOX: '1',
      QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
      BROWSER: '/bin/true',
      ...env,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  proc.stderr.on('data', (d) => (stderr += d));
  proc.stdout.on('data', () => {});
  const exited = new Promise((r) => proc.on('exit', (code) => r(code)));
  const app = {
    home,
    dataDir,
    proc,
    exited,
    get stderr() { return stderr; },
    file(name) {
      const p = join(dataDir, name);
      return existsSync(p) ? readFileSync(p, 'utf8') : null;
    },
    async stop({ keepHome = false } = {}) {
      if (app.cdp) app.cdp.close();
      if (proc.exitCode === null) proc.kill('SIGTERM');
      await Promise.race([exited, sleep(12000)]);
      if (proc.exitCode === null) proc.kill('SIGKILL');
      if (!keepHome) rmSync(home, { recursive: true, force: true });
    },
  };
  app.cdp = await connectPage(port, () => proc.exitCode !== null && `program exited: ${stderr}`);
  return app;
}

export function writeDataFile(home, name, text) {
  const dir = join(home, '.local/share/app.nookvale.desk');
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, name), text);
}

async function connectPage(port, dead) {
  const target = await waitFor(
    'the app page over CDP',
    async () => {
      const why = dead();
      if (why) throw new Error(why);
      const list = await (await fetch(`http://127.0.0.1:${port}/json`)).json();
      return list.find((t) => t.type === 'page' && t.url.startsWith('nookvale://app/'));
    },
    { timeout: 30000, every: 200 },
  );
  const ws = new WebSocket(target.webSocketDebuggerUrl);
  await new Promise((res, rej) => {
    ws.onopen = res;
    ws.onerror = () => rej(new Error('CDP socket failed'));
  });
  let seq = 0;
  const waiting = new Map();
  const events = [];
  ws.onmessage = (m) => {
    const msg = JSON.parse(m.data);
    if (msg.id && waiting.has(msg.id)) {
      waiting.get(msg.id)(msg);
      waiting.delete(msg.id);
    } else if (msg.method) {
      events.push(msg);
    }
  };
  const send = (method, params = {}) =>
    new Promise((resolve) => {
      const id = ++seq;
      waiting.set(id, resolve);
      ws.send(JSON.stringify({ id, method, params }));
    });
  const cdp = {
    send,
    events,
    // Evaluates in the page; promises are awaited; a page-side throw rejects with its text.
    async eval(expr) {
      const r = await send('Runtime.evaluate', { expression: expr, awaitPromise: true, returnByValue: true });
      if (r.error) throw new Error(r.error.message);
      if (r.result.exceptionDetails) {
        const ex = r.result.exceptionDetails.exception;
        throw new Error(ex?.value ?? ex?.description ?? r.result.exceptionDetails.text);
      }
      return r.result.result.value;
    },
    // invoke through window.nookvale; resolves {ok, value}.
    invoke(cmd, args = {}) {
      return cdp.eval(`window.nookvale.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args)})
        .then((v) => ({ ok: true, value: v }), (e) => ({ ok: false, value: e }))`);
    },
    close() {
      ws.close();
    },
  };
  await waitFor('window.nookvale', () => cdp.eval('typeof window.nookvale === "object"'));
  return cdp;
}
