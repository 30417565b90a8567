// The quiet companion: with nobody around the endless animations rest after a minute, and the
// pointer, a server message, a login or a mode change starts them again. Time is a fake clock.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { serveUi, launch, startPeer, openPage, inApp, waitFor, ROOT } from './harness.js';

let ui, browser, peer;
before(async () => { ui = await serveUi(); browser = await launch(); peer = await startPeer(); });
after(async () => { await peer?.close(); await browser?.close(); await ui?.close(); });

const SHOTS = path.join(ROOT, 'artifacts', 'idle');
const server = () => peer.url();
const push = (o) => peer.push(o);
const ME = { id: 'me1', name: '我自己', uid: '123456', at: 'desk', act: '', friends: [] };
const welcome = (me) => ({ t: 'welcome', me, players: [], chat: [] });
const chat = (text) => ({ t: 'chat', msg: { id: 'c' + text, from: 'p2', name: '阿美', text, at: 1 } });

// The page in its 68 × 68 window, booted under a fake clock that otherwise runs as usual.
async function ball() {
  const page = await openPage(browser, ui.url, { server: server(), viewport: { width: 68, height: 68 } });
  await page.ctx.clock.install();
  await page.reload();
  await page.waitForFunction(() => document.querySelector('#house svg'));
  await waitFor(() => page.evaluate(() => !document.body.classList.contains('geom-shift')));
  // its own socket open (a closed page's may linger on the server a moment)
  await waitFor(() => inApp(page, (m) => !!m.state.S.ws && m.state.S.ws.readyState === 1));
  return page;
}

// Whether the body rests, and the endless animations that are running right now.
const look = (page) => page.evaluate(() => ({
  idle: document.body.classList.contains('idle'),
  running: document.getAnimations()
    .filter((a) => a.playState === 'running' && a.effect.getTiming().iterations === Infinity)
    .map((a) => a.animationName).sort(),
}));
const awake = (running) => ({ idle: false, running });
const RESTING = { idle: true, running: [] };

const passes = (page, ms) => page.clock.fastForward(ms);
const pointerIn = (page) => page.mouse.move(34, 34);
// the pointer leaving the window as Qt WebEngine tells the page: mouse events only, no pointerleave
const pointerOut = (page) => page.evaluate(() => {
  const root = document.documentElement;
  root.dispatchEvent(new MouseEvent('mouseout', { bubbles: true }));
  root.dispatchEvent(new MouseEvent('mouseleave'));
});
const logIn = async (page) => {
  push(welcome(ME));
  await waitFor(() => page.evaluate(() => !!document.querySelector('.door-glow')));
};

test('after a minute with nobody around the ring, the glow and the unread mark rest on their first frame', async () => {
  const rows = [
    // look, the animations running, the element, its resting opacity
    ['logged out', ['breathe'], '.hover-ring', '0.25'],
    ['logged in', ['glow'], '.door-glow', '0.55'],
    ['unread whisper', ['glow', 'nudge'], '.unread', '1'],
  ];
  for (const [name, anims, sel, rest] of rows) {
    const page = await ball();
    if (name !== 'logged out') await logIn(page);
    if (name === 'unread whisper') {
      push({ t: 'dwhisper', from: 'p2', fromName: '阿美', text: '在吗', at: 5 });
      await waitFor(() => page.evaluate(() => !document.getElementById('bUnread').hidden));
    }
    assert.deepEqual(await look(page), awake(anims), `${name}: drawn as it should be at first`);
    await passes(page, 58_000);
    assert.deepEqual(await look(page), awake(anims), `${name}: still running before the minute is up`);
    await passes(page, 3_000);
    assert.deepEqual(await look(page), RESTING, `${name}: resting after the minute`);
    const css = await page.evaluate((s) => getComputedStyle(document.querySelector(s)).animationName, sel);
    assert.equal(css, 'none', `${name}: no CSS animation left on ${sel}`);
    await waitFor(() => page.evaluate(([s, o]) => getComputedStyle(document.querySelector(s)).opacity === o, [sel, rest]));
    fs.mkdirSync(SHOTS, { recursive: true });
    await page.screenshot({ path: path.join(SHOTS, `ball-${name.replace(' ', '-')}-resting.png`) });
    // and nothing else keeps the page busy while it rests: no frame loop, no polling timer (once
    // the frame already asked for has run: the resting look is reported as what the window draws)
    await passes(page, 1_000);
    await page.evaluate(() => {
      window.__asked = [];
      for (const k of ['requestAnimationFrame', 'setTimeout', 'setInterval']) {
        const orig = window[k];
        window[k] = (...a) => { window.__asked.push(k); return orig(...a); };
      }
    });
    await passes(page, 10 * 60_000);
    assert.deepEqual(await page.evaluate(() => window.__asked), [], `${name}: nothing scheduled in ten quiet minutes`);
    assert.deepEqual(await look(page), RESTING);
    assert.deepEqual(page.errors, []);
    await page.ctx.close();
  }
});

test('the pointer, a message, a login and a mode change each start them again', async () => {
  const wakers = [
    ['the pointer coming in', pointerIn, ['breathe']],
    ['a room message', () => push(chat('hi')), ['breathe']],
    ['a login', logIn, ['glow']],
  ];
  for (const [what, wake, after] of wakers) {
    const page = await ball();
    await passes(page, 61_000);
    assert.deepEqual(await look(page), RESTING, `${what}: resting first`);
    await wake(page);
    await waitFor(async () => !(await look(page)).idle);
    assert.deepEqual(await look(page), awake(after), `${what}: running again`);
    if (what !== 'the pointer coming in') {
      // and the minute starts over from there
      await passes(page, 61_000);
      assert.deepEqual(await look(page), RESTING, `${what}: resting again a minute later`);
    }
    await page.ctx.close();
  }

  // a mode change: the bar has no endless animation, and the house is back and breathing after it
  const page = await ball();
  await passes(page, 61_000);
  assert.deepEqual(await look(page), RESTING);
  await inApp(page, (m) => m.modes.setMode('bar'));
  assert.equal((await look(page)).idle, false, 'the bar is a change');
  await inApp(page, (m) => m.modes.setMode('ball'));
  await waitFor(() => page.evaluate(() => !document.body.classList.contains('geom-shift')));
  assert.deepEqual(await look(page), awake(['breathe']), 'back in the ball the ring breathes');
  await passes(page, 61_000);
  assert.deepEqual(await look(page), RESTING);
  await page.ctx.close();
});

test('while the pointer stays over the window they never rest; the minute counts from when it leaves', async () => {
  const page = await ball();
  await pointerIn(page);
  await passes(page, 5 * 60_000);
  assert.deepEqual(await look(page), awake(['breathe']));
  await pointerOut(page);
  await passes(page, 58_000);
  assert.deepEqual(await look(page), awake(['breathe']), 'the minute started when the pointer left');
  // messages keep putting the rest off
  push(chat('one'));
  await waitFor(() => inApp(page, (m) => m.state.S.world.length === 1));
  await passes(page, 58_000);
  assert.deepEqual(await look(page), awake(['breathe']));
  await passes(page, 3_000);
  assert.deepEqual(await look(page), RESTING);
  await page.ctx.close();
});

test('a running office tool: its spinner rests too, and the next progress line starts it again', async () => {
  const page = await ball();
  await inApp(page, async (m) => {
    await m.modes.openSheet('office', {});
    m.state.S.office = { busy: true, status: '准备中…', lastOut: null };
    await m.modes.openSheet('office', {});
  });
  assert.deepEqual(await look(page), awake(['spin']), 'the house is hidden behind the sheet; only the spinner turns');
  await passes(page, 61_000);
  assert.deepEqual(await look(page), RESTING);
  await page.evaluate(() => window.__emit('office-progress', [2, 5, 'a.pdf']));
  assert.equal(await page.evaluate(() => document.querySelector('.officeFoot .st').textContent), '正在处理 2/5：a.pdf');
  assert.deepEqual(await look(page), awake(['spin']));
  await page.ctx.close();
});

test('a focused chat field stops its blinking caret while resting and keeps the focus, so a key typed later still lands', async () => {
  const page = await ball();
  await logIn(page);
  await inApp(page, (m) => m.modes.setMode('bar'));
  await waitFor(() => page.evaluate(() => document.activeElement && document.activeElement.id === 'input'));
  await passes(page, 61_000);
  const field = () => page.evaluate(() => {
    const el = document.getElementById('input');
    return { focused: document.activeElement === el, readOnly: el.readOnly, value: el.value, idle: document.body.classList.contains('idle') };
  });
  assert.deepEqual(await field(), { focused: true, readOnly: true, value: '', idle: true }, 'a read-only field draws no caret');
  await page.keyboard.type('hi');
  assert.deepEqual(await field(), { focused: true, readOnly: false, value: 'hi', idle: false });
  await page.ctx.close();
});

test('the leave as the engine sends it (mouse events only) also folds the bar in office mode', async () => {
  const page = await ball();
  await page.evaluate(() => localStorage.setItem('nookvale_officeMode', 'true'));
  await page.reload();
  await page.waitForFunction(() => document.querySelector('#house svg'));
  await inApp(page, (m) => m.modes.setMode('bar'));
  await pointerIn(page);
  await pointerOut(page);
  await passes(page, 11_000);
  assert.equal(await inApp(page, (m) => m.state.S.mode), 'bar');
  await passes(page, 2_000);
  await waitFor(() => inApp(page, (m) => m.state.S.mode === 'ball'));
  await page.ctx.close();
});
