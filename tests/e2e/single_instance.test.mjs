// One program per user and data folder, whatever runtime folder a start is given: a second start
// hands over to the running one (exit 0), a frozen one is reported (exit 1, a clear message and a
// notification), a killed one blocks nothing, and nothing another local user planted (a shared
// temporary folder, a folder in the data folder) can make a start exit.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, mkdirSync, writeFileSync, readFileSync, readdirSync, statSync, existsSync, renameSync,
  rmSync, chmodSync, chownSync, lstatSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startX, startApp, waitFor, sleep } from './harness.mjs';
import { privateBus, fakeServices, startAgain } from './desktop_services.mjs';

const NOBODY = 65534;
const isRoot = process.getuid?.() === 0;

let x;
before(async () => { x = await startX(); });
after(() => x?.stop());

const instanceDir = (app) => join(app.dataDir, 'instance');
const note = (dir) => readFileSync(join(dir, 'lock'), 'utf8').split('\n');
const modeOf = (p) => lstatSync(p).mode & 0o7777;

test('the data folder decides: a start with another runtime folder hands over to the running program', async () => {
  const app = await startApp(x);
  const other = mkdtempSync(join(tmpdir(), 'nv-runtime-'));
  try {
    await waitFor('the window', () => x.visible());
    // the lock and the socket live in a private folder inside the data folder
    const dir = instanceDir(app);
    assert.equal(modeOf(dir), 0o700);
    assert.deepEqual(readdirSync(dir).sort(), ['lock', 'sock']);
    assert.equal(modeOf(join(dir, 'lock')), 0o600);
    const [pid, host, sock] = note(dir);
    assert.equal(Number(pid), app.proc.pid);
    assert.ok(host.length > 0);
    assert.equal(sock, join(dir, 'sock'));

    await app.cdp.eval(`window.__rest = []; window.nookvale.listen('rest', (v) => window.__rest.push(v)); 1`);
    await app.cdp.invoke('hide_for_hour', {});
    await waitFor('hidden for the hour', () => !x.visible());
    const second = await startAgain(x, app.home, { XDG_RUNTIME_DIR: other });
    assert.equal(second.code, 0, second.err);
    await waitFor('the running one shown', () => x.visible(), { timeout: 8000 });
    await waitFor('its rest hour ended', () => app.cdp.eval('window.__rest.at(-1) === false'));
    // the other runtime folder got nothing
    assert.deepEqual(readdirSync(other), []);
    assert.equal(app.proc.exitCode, null);
  } finally {
    await app.stop();
    rmSync(other, { recursive: true, force: true });
  }
});

test('no runtime folder and a shared temporary folder planted by another user: starts and hand-overs as usual', { skip: !isRoot && 'needs root to plant a folder of another user' }, async () => {
  // Qt's fallback for a missing XDG_RUNTIME_DIR, the predictable name the socket used to take
  const shared = join(tmpdir(), `runtime-${process.getuid()}`);
  const aside = existsSync(shared) ? `${shared}.nv-aside-${process.pid}` : null;
  if (aside) renameSync(shared, aside);
  mkdirSync(shared);
  chmodSync(shared, 0o777);
  for (const name of ['app.nookvale.desk-0123456789abcdef.sock', 'app.nookvale.desk-0123456789abcdef.lock']) {
    writeFileSync(join(shared, name), 'planted');
    chownSync(join(shared, name), NOBODY, NOBODY);
  }
  chownSync(shared, NOBODY, NOBODY);
  const planted = readdirSync(shared).sort();
  const noRuntime = { XDG_RUNTIME_DIR: undefined };
  let app;
  try {
    app = await startApp(x, { env: noRuntime });
    await waitFor('the window', () => x.visible());
    const second = await startAgain(x, app.home, noRuntime);
    assert.equal(second.code, 0, second.err);
    assert.equal(app.proc.exitCode, null);
    // the other user's folder was neither used nor changed
    assert.deepEqual(readdirSync(shared).sort(), planted);
    assert.equal(statSync(shared).uid, NOBODY);
    assert.equal(modeOf(shared), 0o777);
  } finally {
    await app?.stop();
    rmSync(shared, { recursive: true, force: true });
    if (aside) renameSync(aside, shared);
  }
});

test('another user\'s folder where the instance folder goes: the program runs all the same and says why', { skip: !isRoot && 'needs root to plant a folder of another user' }, async () => {
  const home = mkdtempSync(join(tmpdir(), 'nv-e2e-'));
  const dir = join(home, '.local/share/app.nookvale.desk/instance');
  mkdirSync(dir, { recursive: true });
  chmodSync(dir, 0o777);
  chownSync(dir, NOBODY, NOBODY);
  const app = await startApp(x, { home });
  try {
    await waitFor('the window', () => x.visible());
    await waitFor('the reason on standard error', () => /单实例文件夹不能用：.*instance 属于别的用户（uid 65534），这次不检查是否已经在运行/.test(app.stderr));
    assert.equal(statSync(dir).uid, NOBODY);
    assert.equal(modeOf(dir), 0o777);
    assert.deepEqual(readdirSync(dir), []);
  } finally {
    await app.stop();
  }
});

test('a frozen program: a second start says so, tells the desktop and exits 1; once it runs again the next start hands over', async () => {
  const bus = await privateBus();
  const fake = await fakeServices(bus, []);
  const app = await startApp(x, { env: bus.env });
  try {
    await waitFor('the window', () => x.visible());
    process.kill(app.proc.pid, 'SIGSTOP');
    let second;
    try {
      second = await startAgain(x, app.home, bus.env);
    } finally {
      process.kill(app.proc.pid, 'SIGCONT');
    }
    assert.equal(second.code, 1, second.err);
    const pid = app.proc.pid;
    assert.match(second.err, new RegExp(`Nookvale启动失败：已经有一个 Nookvale 在运行（进程 ${pid}），但它 \\d+ 秒没有回应。等它缓过来再打开，或者先结束它（kill ${pid}）`));
    assert.ok(second.ms >= 7000 && second.ms < 25000, `took ${second.ms} ms`);
    const [told] = await waitFor('the notification', () => fake.of('Notify').length && fake.of('Notify'));
    assert.equal(told.summary, 'Nookvale 没有打开');
    assert.match(told.body, /没有回应/);

    const third = await startAgain(x, app.home, bus.env);
    assert.equal(third.code, 0, third.err);
    assert.equal(app.proc.exitCode, null);
  } finally {
    await app.stop();
    fake.stop();
    bus.stop();
  }
});

test('a killed program blocks nothing: the next start runs, and hands over in turn', async () => {
  const first = await startApp(x);
  const home = first.home;
  await waitFor('the window', () => x.visible());
  process.kill(first.proc.pid, 'SIGKILL');
  await first.stop({ keepHome: true });
  // what it left: its socket and a note naming a process that is gone
  assert.ok(existsSync(join(instanceDir(first), 'sock')));
  const next = await startApp(x, { home });
  try {
    await waitFor('the window', () => x.visible());
    assert.equal(Number(note(instanceDir(next))[0]), next.proc.pid);
    const again = await startAgain(x, home);
    assert.equal(again.code, 0, again.err);
    assert.equal(next.proc.exitCode, null);
  } finally {
    await next.stop();
  }
});

test('a data folder too long for a socket path: the socket goes to a private folder with a random name', async () => {
  const home = mkdtempSync(join(tmpdir(), 'nv-e2e-'));
  const data = join(home, 'd'.repeat(90), 'share');
  const env = { XDG_DATA_HOME: data };
  const app = await startApp(x, { home, env });
  try {
    await waitFor('the window', () => x.visible());
    const dir = join(data, 'app.nookvale.desk/instance');
    assert.deepEqual(readdirSync(dir), ['lock']);
    const sock = note(dir)[2];
    assert.match(sock, new RegExp(`^${home}/nookvale-[^/]+/sock$`));
    assert.ok(sock.length <= 107);
    assert.equal(modeOf(join(sock, '..')), 0o700);
    const again = await startAgain(x, home, env);
    assert.equal(again.code, 0, again.err);
  } finally {
    await app.stop();
  }
});

test('two starts at the same moment: one runs, the other hands over to it', async () => {
  const home = mkdtempSync(join(tmpdir(), 'nv-e2e-'));
  try {
    const [a, b] = await Promise.all([startAgain(x, home, {}, { timeout: 25000 }), startAgain(x, home, {}, { timeout: 25000 })]);
    const codes = [a.code, b.code].sort();
    assert.deepEqual(codes, [0, 'still running'], a.err + b.err);
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
});
