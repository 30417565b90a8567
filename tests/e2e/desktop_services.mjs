// What the end-to-end tests put beside the program on a display: a private session bus with
// stand-in desktop services, a window that reports the clicks it gets, and a start of the program
// that is expected to end (a second start).
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { join } from 'node:path';
import { BIN, waitFor, sleep } from './harness.mjs';

const built = (name) => new URL(`../../build/tests/e2e/${name}`, import.meta.url).pathname;
export const CLICK_TARGET = process.env.NV_CLICK_TARGET || built('e2e_click_target');
export const FAKE_SERVICES = process.env.NV_FAKE_SERVICES || built('e2e_fake_services');

// A session bus of its own, so that the services started on it answer only this test's program.
export async function privateBus() {
  const proc = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'ignore'] });
  const [addr] = await once(proc.stdout, 'data');
  return {
    env: { DBUS_SESSION_BUS_ADDRESS: addr.toString().trim() },
    stop() {
      proc.kill('SIGTERM');
    },
  };
}

// The stand-in notification service and file manager (fake_services.cpp) on the bus: every call
// they got, in order, as parsed JSON.
export async function fakeServices(bus, args = []) {
  const proc = spawn(FAKE_SERVICES, args, { env: { ...process.env, ...bus.env }, stdio: ['pipe', 'pipe', 'inherit'] });
  const calls = [];
  let buffered = '';
  proc.stdout.on('data', (d) => {
    buffered += d;
    let nl;
    while ((nl = buffered.indexOf('\n')) >= 0) {
      const line = buffered.slice(0, nl);
      buffered = buffered.slice(nl + 1);
      if (line.trim()) calls.push(JSON.parse(line));
    }
  });
  await waitFor('the fake services on the bus', () => {
    if (proc.exitCode !== null) throw new Error('fake services exited ' + proc.exitCode);
    return calls.some((c) => c.ready);
  }, { timeout: 10000 });
  return {
    calls: () => calls.filter((c) => c.method),
    of: (method) => calls.filter((c) => c.method === method),
    click(id) {
      proc.stdin.write(`click ${id}\n`);
    },
    stop() {
      proc.kill('SIGTERM');
    },
  };
}

// A plain window at [x, y, w, h] below every other one; presses() lists the root points of the
// clicks it got.
export async function clickTarget(x, [left, top, w, h]) {
  const proc = spawn(CLICK_TARGET, [left, top, w, h].map(String), { env: x.env, stdio: ['ignore', 'pipe', 'inherit'] });
  let out = '';
  proc.stdout.on('data', (d) => (out += d));
  await waitFor('the click target', () => out.includes('ready'), { timeout: 5000 });
  return {
    presses: () => [...out.matchAll(/^press (-?\d+) (-?\d+)$/gm)].map((m) => [Number(m[1]), Number(m[2])]),
    stop() {
      proc.kill('SIGTERM');
    },
  };
}

// The program started again for the home of a running one (or any home), with env on top of the
// usual; resolves {code, err} when it ends (code 'still running' after `timeout` ms, then killed).
export function startAgain(x, home, env = {}, { timeout = 40000 } = {}) {
  const p = spawn(BIN, [], {
    env: {
      ...x.env, HOME: home, XDG_DATA_HOME: join(home, '.local/share'), XDG_CONFIG_HOME: join(home, '.config'),
      XDG_RUNTIME_DIR: home, QTWEBENGINE_DISABLE_SANDBOX: '1', BROWSER: '/bin/true', ...env,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let err = '';
  p.stderr.on('data', (d) => (err += d));
  p.stdout.on('data', () => {});
  const started = Date.now();
  return Promise.race([
    new Promise((r) => p.on('exit', (code) => r({ code, err, ms: Date.now() - started, pid: p.pid }))),
    sleep(timeout).then(() => { p.kill('SIGKILL'); return { code: 'still running', err, ms: timeout, pid: p.pid }; }),
  ]);
}
