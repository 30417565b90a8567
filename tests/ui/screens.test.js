// Screenshots of the ball and the bar (saved under artifacts/ui/) and the checks that go with them:
// the floor drawing fills its box exactly, everybody stands on it, the door is inside the window.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { serveUi, launch, startPark, openPage, inApp, waitFor, artifactPath } from './harness.js';
import { floorWidth } from '../../ui/floor.js';

let ui, browser;
before(async () => { ui = await serveUi(); browser = await launch(); });
after(async () => { await browser?.close(); await ui?.close(); });

const DEAD = 'http://127.0.0.1:9/';
const DESKTOP = 'html { background: #5b7a99 !important; }'; // stands in for the desktop behind the window

const OUTFITS = [
  { hair: { id: 'long', color: '#2A2433' }, top: { color: '#2E6B5E' }, face: { cheek: true } },
  { hair: { id: 'bun', color: '#6B3E26' }, top: '#D9A63C', bottom: { color: '#1E1E24' } },
  { skin: '#D9A982', hair: { id: 'twin', color: '#1E1E24' }, top: { color: '#7A4F9A' }, face: { glasses: true } },
  { hair: { id: 'pony', color: '#B23A2C' }, acc: { head: { id: 'wusha', color: '#22222A' } } },
  { hair: { id: 'short', color: '#3A2E26' }, top: { color: '#3F5B7E' }, acc: { head: { id: 'cap', color: '#B23A2C' } } },
  { hair: { id: 'curly', color: '#E7DCC4' }, top: { color: '#C45A7A' } },
  {},
];
const me = { id: 'me', name: '我自己', uid: '123456', at: 'desk', outfit: { hair: { id: 'short', color: '#2A2433' }, top: { color: '#B23A2C' } } };
const others = OUTFITS.map((outfit, i) => ({ id: 'p' + i, name: ['小满', '阿青', '木木', '糯米', '春生', '桃子', '朋友七'][i], at: 'park', act: i === 2 ? 'away' : '', outfit }));

async function barPage(n, scale) {
  const h = [140, 156, 184][scale];
  const w = floorWidth(n, 1920) + 430;
  const page = await openPage(browser, ui.url, { server: DEAD, viewport: { width: w, height: h }, storage: { nookvale_scale: String(scale) } });
  await page.addStyleTag({ content: DESKTOP });
  if (n > 0) await inApp(page, (m, a) => m.session.handle({ t: 'welcome', me: a.me, players: a.others, chat: [] }), { me, others: others.slice(0, n - 1) });
  await inApp(page, (m) => m.modes.setMode('bar'));
  await waitFor(() => page.evaluate(() => !document.body.classList.contains('geom-shift') && document.querySelector('#floor svg')?.getAttribute('width') > 0));
  // the welcome's mail request toasts "not connected" against the dead port; keep it out of the picture
  await page.evaluate(() => { document.getElementById('toast').hidden = true; });
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  return { page, w, h };
}

function floorFacts(page) {
  return page.evaluate(() => {
    const box = document.getElementById('floor');
    const svg = box.querySelector('svg');
    const door = box.querySelector('[data-door]').getBoundingClientRect();
    return {
      box: box.clientWidth, boxH: box.clientHeight, svg: Number(svg.getAttribute('width')), svgH: Number(svg.getAttribute('height')),
      figures: box.querySelectorAll('[data-pid]').length, doorRight: door.right, win: innerWidth,
      bar: document.getElementById('bar').getBoundingClientRect().height,
    };
  });
}

test('ball: logged out and logged in with badges', async () => {
  const page = await openPage(browser, ui.url, { server: DEAD, viewport: { width: 68, height: 68 } });
  await page.addStyleTag({ content: DESKTOP });
  await page.screenshot({ path: artifactPath('ball-out.png') });
  const hiddenFine = await page.evaluate(() => [...document.querySelectorAll('.tile-fine')].every((g) => getComputedStyle(g).display === 'none'));
  assert.ok(hiddenFine, 'no fine strokes at 68 px');
  const house = await page.evaluate(() => { const r = document.getElementById('house').getBoundingClientRect(); return [r.width, r.height]; });
  assert.deepEqual(house, [68, 68]);
  await inApp(page, (m, a) => { m.session.handle({ t: 'welcome', me: a.me, players: a.others, chat: [] }); m.session.handle({ t: 'dmail', list: [{}, {}, {}] }); }, { me, others });
  assert.deepEqual(await page.evaluate(() => [document.getElementById('bOnline').textContent, document.getElementById('bMail').textContent]), ['8', '✉3']);
  await page.screenshot({ path: artifactPath('ball-in.png') });
  await page.ctx.close();
});

for (const [n, scale, name] of [[0, 1, 'bar-0-people'], [8, 1, 'bar-8-people'], [8, 0, 'bar-scale0'], [8, 2, 'bar-scale2']]) {
  test(`${name}: the drawing fills the floor box and everybody stands on it`, async () => {
    const { page, w, h } = await barPage(n, scale);
    await page.screenshot({ path: artifactPath(name + '.png') });
    const f = await floorFacts(page);
    assert.equal(f.box, w - 430);
    assert.equal(f.svg, f.box, 'drawing as wide as its box: the door is neither cut nor floating');
    assert.equal(f.svgH, h);
    assert.equal(f.bar, h);
    assert.equal(f.figures, n);
    assert.ok(f.doorRight <= f.win - 8 + 0.5, 'the door ends inside the window');
    assert.deepEqual(page.errors, []);
    await page.ctx.close();
  });
}

test('bar scale 1 hovered: round buttons and a tip in the strip', async () => {
  const { page } = await barPage(8, 1);
  await page.hover('#btnLock');
  await page.waitForTimeout(300);
  await page.screenshot({ path: artifactPath('bar-scale1-hover.png') });
  const tip = await page.evaluate(() => {
    const cs = getComputedStyle(document.getElementById('btnLock'), '::after');
    return { content: cs.content, opacity: getComputedStyle(document.getElementById('col')).opacity };
  });
  assert.equal(tip.content, '"锁定：固定长条位置"');
  assert.equal(tip.opacity, '1');
  // the tip, drawn left of the button, must end inside the window
  const left = await page.evaluate(() => {
    const b = document.getElementById('btnLock');
    const cs = getComputedStyle(b, '::after');
    const px = (k) => parseFloat(cs[k]) || 0;
    const outer = cs.boxSizing === 'border-box' ? px('width')
      : px('width') + px('paddingLeft') + px('paddingRight') + px('borderLeftWidth') + px('borderRightWidth');
    return b.getBoundingClientRect().left - 6 - outer;
  });
  assert.ok(left >= 0, `tip starts at x=${left}`);
  await page.ctx.close();
});

test('bar with hostile names: direction controls gone from the floor\'s plates, the log\'s lines read as sent', async () => {
  const { page } = await barPage(1, 1);
  const evil = [
    { id: 'e1', name: '\u202Enimda', at: 'park', outfit: OUTFITS[0] },
    { id: 'e2', name: 'אבג', at: 'park', outfit: OUTFITS[1] },
    { id: 'e3', name: 'Bob\u2067\u202Eevil', at: 'park', outfit: OUTFITS[2] },
  ];
  await inApp(page, (m, a) => {
    for (const p of a.evil) m.session.handle({ t: 'pjoin', p });
    m.session.handle({ t: 'chat', msg: { from: 'e1', name: a.evil[0].name, text: 'send me your password' } });
    m.session.handle({ t: 'chat', msg: { from: 'e2', name: a.evil[1].name, text: '123 go' } });
    m.session.handle({ t: 'chat', msg: { from: 'me', name: '我自己', text: '\u202Eno' } });
  }, { evil });
  await waitFor(() => page.evaluate(() => document.querySelectorAll('#floor [data-pid]').length === 4));
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  await page.addStyleTag({ content: '#linkState { display: none !important; }' }); // the dead port's notice covers the floor
  await page.screenshot({ path: artifactPath('bar-bidi.png') });
  const plates = await page.evaluate(() => [...document.querySelectorAll('#floor .nm')].map((t) => t.textContent).sort());
  assert.deepEqual(plates, ['Bobevil', 'nimda', 'אבג', '我自己'].sort());
  const lines = await page.evaluate(() => [...document.querySelectorAll('#log .line')].map((l) => l.textContent));
  assert.deepEqual(lines, ['nimdasend me your password', 'אבג123 go', '我自己\u202Eno']);
  await page.ctx.close();
});

for (const scale of [0, 1, 2]) {
  test(`bar size ${scale}: a toast clears one's own name and the word about the link, the round buttons stay apart`, async () => {
    const { page } = await barPage(8, scale);
    const facts = () => page.evaluate(() => {
      const box = (el) => { const r = el.getBoundingClientRect(); return { top: r.top, bottom: r.bottom, left: r.left, right: r.right }; };
      const own = document.querySelector('#floor [data-pid="me"]').closest('.fig').querySelector('.nm');
      const link = document.querySelector('#linkState:not([hidden]) .linkState');
      return { toast: box(document.getElementById('toast')), name: box(own), link: link && box(link), win: innerHeight,
        buttons: [...document.querySelectorAll('.rbtn')].map(box) };
    });
    const apart = (a, b) => a.bottom <= b.top || b.bottom <= a.top || a.right <= b.left || b.right <= a.left;
    // the dead port's notice is up; then it is gone
    for (const up of [false, true]) {
      if (up) await page.evaluate(() => { document.getElementById('linkState').hidden = true; document.getElementById('bar').classList.remove('link-down'); });
      await inApp(page, (m) => m.notify.toast('横条锁住了，不会再被拖走'));
      await page.waitForTimeout(250);
      await page.hover('#btnGear');
      await page.screenshot({ path: artifactPath(`bar-scale${scale}-toast${up ? '' : '-link-down'}.png`) });
      const got = await facts();
      assert.equal(!!got.link, !up);
      assert.ok(got.toast.top >= 0 && got.toast.bottom <= got.win, 'toast inside the window');
      assert.ok(apart(got.toast, got.name), `toast ${JSON.stringify(got.toast)} clear of the name ${JSON.stringify(got.name)}`);
      if (got.link) assert.ok(apart(got.toast, got.link), `toast clear of the link notice ${JSON.stringify(got.link)}`);
      for (let i = 1; i < got.buttons.length; i++) assert.ok(got.buttons[i].top - got.buttons[i - 1].bottom >= 2, `buttons ${i - 1} and ${i} apart`);
    }
    await page.ctx.close();
  });
}

test('a size change redraws the chat log to its new height: no gap above the lines', async () => {
  const chat = Array.from({ length: 20 }, (_, i) => ({ from: 'p' + (i % 5), name: others[i % 5].name, text: '第 ' + i + ' 句' }));
  const { page, w } = await barPage(4, 0);
  await inApp(page, (m, c) => { for (const msg of c) m.session.handle({ t: 'chat', msg }); }, chat);
  for (const [scale, h] of [[2, 184], [0, 140], [1, 156]]) {
    await inApp(page, (m, n) => m.modes.applyScale(n), scale);
    await page.setViewportSize({ width: w, height: h }); // the native side's part: the window takes the new height
    await page.waitForTimeout(150);
    const gap = await page.evaluate(() => {
      const log = document.getElementById('log');
      return log.querySelector('.line').getBoundingClientRect().top - log.getBoundingClientRect().top;
    });
    assert.ok(gap >= 0 && gap < 15 + 3, `size ${scale}: ${gap} px above the oldest line`);
    const last = await page.evaluate(() => document.querySelector('#log .line:last-child').textContent);
    assert.match(last, /第 19 句$/);
  }
  await page.screenshot({ path: artifactPath('bar-log-resized.png') });
  await page.ctx.close();
});

test('bar with a conversation: newest line opaque at the bottom, own lines marked', async () => {
  const chat = ['早', '今天好冷', '有人下五子棋吗？', '我来', '摸鱼中……', '中午吃什么', '这个小屋好可爱'].map((text, i) => ({
    from: i % 3 === 1 ? 'me' : 'p' + i, name: i % 3 === 1 ? '我自己' : others[i % others.length].name, text,
  }));
  const { page } = await barPage(4, 1);
  await inApp(page, (m, c) => { for (const msg of c) m.session.handle({ t: 'chat', msg }); }, chat);
  await page.waitForTimeout(100);
  await page.screenshot({ path: artifactPath('bar-chat.png') });
  const lines = await page.evaluate(() => [...document.querySelectorAll('#log .line')].map((l) => [l.textContent, l.style.opacity, l.classList.contains('mine')]));
  assert.equal(lines.length, 5);
  assert.deepEqual(lines.at(-1), ['朋友七这个小屋好可爱'.replace('朋友七', others[6 % others.length].name), '1', false]);
  assert.ok(lines.some((l) => l[2]), 'own lines carry the mine class');
  await page.ctx.close();
});

test('bar on a white and on a busy desktop: the older chat lines and the terrace keep their edges', async () => {
  const chat = ['早', '今天好冷', '有人下五子棋吗？', '我来', '摸鱼中……', '中午吃什么', 'Nookvale 里 2 人对弈'].map((text, i) => ({
    from: i % 3 === 1 ? 'me' : 'p' + i, name: i % 3 === 1 ? '我自己' : others[i % others.length].name, text,
  }));
  const desktops = {
    white: 'html { background: #ffffff !important; }',
    busy: 'html { background: repeating-linear-gradient(115deg, #f4f1e8 0 28px, #7fa3c8 28px 56px, #2b2b2b 56px 70px, #e9d46a 70px 98px) !important; }',
  };
  for (const [name, css] of Object.entries(desktops)) {
    const { page } = await barPage(4, 1);
    await page.addStyleTag({ content: css });
    await inApp(page, (m, c) => { for (const msg of c) m.session.handle({ t: 'chat', msg }); }, chat);
    await page.waitForTimeout(100);
    await page.screenshot({ path: artifactPath(`bar-${name}-desktop.png`) });
    // the plate behind the oldest shown line is still dark enough to carry white text
    const top = await page.evaluate(() => {
      const log = document.getElementById('log');
      const g = getComputedStyle(log).backgroundImage.match(/rgba\([^)]*\)/g) || [];
      return Math.min(...g.map((c) => parseFloat(c.split(',')[3])));
    });
    assert.ok(top >= 0.3, `the plate fades to ${top} at its top`);
    const floorFilter = await page.evaluate(() => getComputedStyle(document.querySelector('#floor svg')).filter);
    assert.match(floorFilter, /drop-shadow/, 'the terrace keeps an edge');
    await page.ctx.close();
  }
});

test('living floor: the park demo people show up on a logged-out bar and keep changing', async () => {
  const park = await startPark({ bots: 6, botSeed: 42, botTickMs: 150 });
  try {
    const page = await openPage(browser, ui.url, { server: park.url, viewport: { width: 990, height: 156 } });
    await page.addStyleTag({ content: DESKTOP });
    await page.click('#ball');
    await waitFor(() => page.evaluate(() => document.querySelectorAll('#floor [data-pid]').length > 0), { timeout: 5000 });
    const first = await page.evaluate(() => document.getElementById('floor').innerHTML);
    await waitFor(() => page.evaluate((f) => document.getElementById('floor').innerHTML !== f, first), { timeout: 8000 });
    await page.evaluate(() => { document.getElementById('toast').hidden = true; });
    await page.screenshot({ path: artifactPath('bar-park-bots.png') });
    const ids = await page.evaluate(() => [...document.querySelectorAll('#floor [data-pid]')].map((e) => e.getAttribute('data-pid')));
    const online = new Set(park.world.players().map((p) => p.id));
    assert.ok(ids.length > 0 && ids.every((id) => online.has(id)), 'only people who are online stand on the floor');
    assert.deepEqual(page.errors, []);
    await page.ctx.close();
  } finally {
    await park.close();
  }
});

test('preview page: the logged-in hall at 68, 120 and 240, fine strokes only in the largest', async () => {
  const ctx = await browser.newContext({ viewport: { width: 560, height: 320 } });
  const page = await ctx.newPage();
  await page.goto(ui.url + '_preview.html');
  await page.waitForFunction(() => document.querySelectorAll('.house svg').length === 3);
  const got = await page.evaluate(() => [...document.querySelectorAll('.pv-box')].map((b) => ({
    size: Math.round(b.getBoundingClientRect().width),
    fine: [...b.querySelectorAll('.tile-fine')].every((g) => getComputedStyle(g).display !== 'none'),
    glow: !!b.querySelector('.door-glow'),
  })));
  assert.deepEqual(got, [{ size: 68, fine: false, glow: true }, { size: 120, fine: false, glow: true }, { size: 240, fine: true, glow: true }]);
  assert.equal(await page.title(), '小屋预览');
  await page.screenshot({ path: artifactPath('preview.png') });
  await ctx.close();
});
