// Desktop notifications through the real program: `notify` reaches a stand-in
// org.freedesktop.Notifications service on a private session bus, person-given texts arrive
// short and escaped for markup, nothing is said in the rest hour or while the session is locked
// (what hides the window over full screen), a click brings the window back, and without a service
// the tray's balloon or a plain "none" answers in bounded time.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { startX, startApp, waitFor, sleep } from './harness.mjs';
import { privateBus, fakeServices } from './desktop_services.mjs';

const SAVER = process.env.NV_FAKE_SAVER || new URL('../../build/tests/e2e/e2e_fake_screensaver', import.meta.url).pathname;
const XWINDOW = process.env.NV_XWINDOW || new URL('../../build/tests/e2e/e2e_xwindow', import.meta.url).pathname;

let x;
before(async () => { x = await startX(); });
after(() => x?.stop());

// The program on a bus of its own with the stand-in services (args for fake_services).
async function withServices(args, fn, { services = true } = {}) {
  const bus = await privateBus();
  const fake = services ? await fakeServices(bus, args) : null;
  const app = await startApp(x, { env: bus.env });
  try {
    await waitFor('the window', () => x.visible());
    await fn(app, fake, bus);
  } finally {
    await app.stop();
    fake?.stop();
    bus.stop();
  }
}

const notify = (app, title, body) => app.cdp.invoke('notify', { title, body });

test('a notification reaches the service, its texts plain, short and escaped for markup', () =>
  withServices([], async (app, fake) => {
    // folded: the window is the house
    assert.equal(x.windowRect().w, 68);
    const answer = await notify(app, '阿青 悄悄对你说', '<b>在吗</b> & <a href="http://x">链接</a>\n第二行');
    assert.deepEqual(answer, { ok: true, value: 'shown' });
    const [call] = await waitFor('the Notify call', () => fake.of('Notify').length && fake.of('Notify'));
    assert.deepEqual(
      { ...call, id: undefined },
      {
        method: 'Notify', id: undefined, app: 'Nookvale', replaces: 0, icon: 'app.nookvale.desk', summary: '阿青 悄悄对你说',
        body: '&lt;b&gt;在吗&lt;/b&gt; &amp; &lt;a href="http://x"&gt;链接&lt;/a&gt;\n第二行',
        actions: ['default', '打开'], hints: { 'desktop-entry': 'app.nookvale.desk', category: 'im.received', urgency: 'byte:1' },
        timeout: -1,
      });

    // person-given texts of any length and shape arrive cut and on their lines
    const long = await notify(app, '名'.repeat(100) + '\u202e', 'a\u0000b\u0007c\n\n\n' + '字'.repeat(400));
    assert.deepEqual(long, { ok: true, value: 'shown' });
    const second = await waitFor('the second call', () => fake.of('Notify')[1]);
    assert.equal(second.summary, '名'.repeat(63) + '…');
    assert.equal(second.body, 'abc\n' + '字'.repeat(235) + '…');

    // wrong arguments fail naming the key and reach nobody
    const bad = await app.cdp.invoke('notify', { title: 't' });
    assert.deepEqual(bad, { ok: false, value: '命令 notify 的参数 body 不对：缺少这个参数' });
    await sleep(300);
    assert.equal(fake.of('Notify').length, 2);
  }));

test('a service that reads no markup gets the text as it is', () =>
  withServices(['--no-markup'], async (app, fake) => {
    assert.deepEqual(await notify(app, 'x', '1 < 2 & 3 > 2'), { ok: true, value: 'shown' });
    const [call] = await waitFor('the Notify call', () => fake.of('Notify').length && fake.of('Notify'));
    assert.equal(call.body, '1 < 2 & 3 > 2');
  }));

test('quiet in the rest hour, over a full-screen window and while the session is locked; at most five in ten seconds', () =>
  withServices([], async (app, fake, bus) => {
    assert.deepEqual(await app.cdp.invoke('hide_for_hour', {}), { ok: true, value: null });
    await waitFor('hidden for the hour', () => !x.visible());
    assert.deepEqual(await notify(app, 'rest', 'b'), { ok: true, value: 'quiet' });
    assert.deepEqual(await app.cdp.invoke('cancel_rest', {}), { ok: true, value: null });
    await waitFor('back', () => x.visible());
    assert.deepEqual(await notify(app, 'after rest', 'b'), { ok: true, value: 'shown' });

    // a full-screen window in front
    const big = spawn(XWINDOW, ['0', '0', '1920', '1080'], { env: x.env, stdio: ['ignore', 'pipe', 'inherit'] });
    try {
      const [line] = await once(big.stdout, 'data');
      x.run('xprop', ['-root', '-format', '_NET_ACTIVE_WINDOW', '32x', '-set', '_NET_ACTIVE_WINDOW', line.toString().trim()]);
      await waitFor('hidden over full screen', () => !x.visible(), { timeout: 15000 });
      assert.deepEqual(await notify(app, 'full screen', 'b'), { ok: true, value: 'quiet' });
    } finally {
      x.run('xprop', ['-root', '-format', '_NET_ACTIVE_WINDOW', '32x', '-set', '_NET_ACTIVE_WINDOW', '0x0']);
      big.kill();
    }
    await waitFor('shown after full screen', () => x.visible(), { timeout: 15000 });

    // a locked session hides the window as full screen does: the same policy keeps it quiet
    const saver = spawn(SAVER, [], { env: { ...process.env, ...bus.env }, stdio: 'ignore' });
    try {
      await waitFor('hidden while locked', () => !x.visible(), { timeout: 15000 });
      assert.deepEqual(await notify(app, 'locked', 'b'), { ok: true, value: 'quiet' });
    } finally {
      saver.kill();
    }
    await waitFor('shown after unlocking', () => x.visible(), { timeout: 15000 });

    const answers = [];
    for (let i = 0; i < 5; i++) answers.push((await notify(app, 'burst ' + i, 'b')).value);
    assert.deepEqual(answers, ['shown', 'shown', 'shown', 'shown', 'limited']);
    await sleep(300);
    assert.deepEqual(fake.of('Notify').map((c) => c.summary), ['after rest', 'burst 0', 'burst 1', 'burst 2', 'burst 3']);
  }));

test('a click on the notification brings the window back and tells the page', () =>
  withServices([], async (app, fake) => {
    await app.cdp.eval(`window.__clicked = 0; window.nookvale.listen('notice-clicked', () => { window.__clicked++; }); 1`);
    assert.deepEqual(await notify(app, '阿青', '在吗'), { ok: true, value: 'shown' });
    const [call] = await waitFor('the Notify call', () => fake.of('Notify').length && fake.of('Notify'));
    await app.cdp.invoke('hide_for_hour', {});
    await waitFor('hidden', () => !x.visible());
    fake.click(call.id + 100);  // not ours: nothing happens
    await sleep(800);
    assert.equal(x.visible(), false);
    fake.click(call.id);
    await waitFor('the window back', () => x.visible(), { timeout: 8000 });
    await waitFor('the page told', () => app.cdp.eval('window.__clicked === 1'));
    assert.equal((await app.cdp.invoke('rest_state', {})).value, false);
  }));

test('without a service: "none" at once; a service that never answers: "none" within its bound', async () => {
  await withServices([], async (app) => {
    const t0 = Date.now();
    assert.deepEqual(await notify(app, 'nobody', 'b'), { ok: true, value: 'none' });
    assert.ok(Date.now() - t0 < 2000, `took ${Date.now() - t0} ms`);
  }, { services: false });
  await withServices(['--hang'], async (app, fake) => {
    const t0 = Date.now();
    assert.deepEqual(await notify(app, 'hung', 'b'), { ok: true, value: 'none' });
    const took = Date.now() - t0;
    assert.ok(took < 5000, `took ${took} ms`);
    assert.equal(fake.of('Notify').length, 1);
    // the window's thread was never held: a window command answers at once meanwhile
    const t1 = Date.now();
    const pending = notify(app, 'hung again', 'b');
    assert.equal((await app.cdp.invoke('win_pos', {})).ok, true);
    assert.ok(Date.now() - t1 < 1000);
    assert.equal((await pending).value, 'none');
  });
});

test('without a service but with a tray: the tray\'s balloon', async () => {
  const trayer = spawn('trayer', ['--edge', 'top', '--align', 'right', '--widthtype', 'pixel', '--width', '100',
    '--height', '32'], { env: x.env, stdio: 'ignore' });
  try {
    await withServices([], async (app) => {
      await waitFor('the tray icon', () => x.run('xwininfo', ['-root', '-tree']).split('\n')
        .some((l) => /"Nookvale": \("nookvale"/.test(l) && / (\d+)x(\d+)\+/.exec(l) && Number(/ (\d+)x/.exec(l)[1]) < 68));
      const balloons = () => x.run('xdotool', ['search', '--onlyvisible', '--class', 'nookvale']).trim().split('\n')
        .filter((id) => /_NET_WM_WINDOW_TYPE_TOOLTIP/.test(x.run('xprop', ['-id', id, '_NET_WM_WINDOW_TYPE'])));
      assert.deepEqual(balloons(), []);
      assert.deepEqual(await notify(app, '<b>阿青</b>', '在吗'), { ok: true, value: 'tray' });
      // the balloon by the icon shows the texts as typed (looked at in the screenshot)
      await waitFor('the balloon', () => balloons().length === 1, { timeout: 5000 });
      await sleep(500);
      x.screenshot(new URL('../../artifacts/e2e/notify-tray-balloon.png', import.meta.url).pathname);
    }, { services: false });
  } finally {
    trayer.kill('SIGTERM');
  }
});
