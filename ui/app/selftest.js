// A scripted run through the window commands and the display modes, written to the log. A packaged
// program has no developer tools: a broken command would otherwise show only as a dead click.
import { S } from './state.js';
import { invoke, hasBridge } from './bridge.js';
import { setMode, openSheet, closeSheet } from './modes.js';
import { segPick } from './actions.js';

const $ = (id) => document.getElementById(id);
const wait = (ms) => new Promise((r) => setTimeout(r, ms));
const line = (msg) => invoke('note', { msg: '[selftest] ' + msg }).catch(() => {});
const rootVar = (k) => document.documentElement.style.getPropertyValue(k).trim();
const outer = () => outerWidth + 'x' + outerHeight;
const TEST_PERSON = { id: 'x', name: '自检', at: 'desk', note: '', outfit: {} };
const SHEETS = ['settings', 'office', 'whisper', 'card', 'games', 'lan'];

// Records every frame while step runs; a frame is bad when the bar, outside a geometry change and
// outside ball mode, does not sit on the window's bottom edge at its own height.
export async function trace(tag, step) {
  const frames = [];
  let on = true;
  const grab = () => {
    if (!on) return;
    const bar = $('bar').getBoundingClientRect();
    frames.push({
      ih: innerHeight, body: document.body.className, top: Math.round(bar.top), h: Math.round(bar.height),
      sheet: !$('sheet').hidden, barh: parseFloat(rootVar('--barh')) || 156,
    });
    requestAnimationFrame(grab);
  };
  requestAnimationFrame(grab);
  await wait(80);
  await step();
  await wait(340);
  on = false;
  const bad = frames.filter((f) => !f.body.includes('mode-ball') && !f.body.includes('geom-shift')
    && (Math.abs(f.top + f.h - f.ih) > 1 || Math.abs(f.h - f.barh) > 1));
  await line(tag + ' 帧=' + frames.length + ' 异常=' + bad.length + (bad.length ? ' ' + JSON.stringify(bad.slice(0, 5)) : ''));
}

export async function floorFit(tag) {
  const box = $('floor');
  const svg = box && box.querySelector('svg');
  if (!box || !svg) return line(tag + ' 地板没找到');
  const bw = Math.round(box.clientWidth);
  const sw = Math.round(svg.getBoundingClientRect().width);
  return line(tag + ' 容器=' + bw + ' svg=' + sw + ' ' + (Math.abs(bw - sw) <= 1 ? 'OK' : '不一致（门会被裁或露白）'));
}

async function run() {
  const [x0, y0, sf] = await invoke('win_pos', {});
  await line('win_pos OK x=' + x0 + ' y=' + y0 + ' scale=' + sf);
  await invoke('move_to', { x: x0 - 40, y: y0 - 40 });
  await wait(200);
  const [x1, y1] = await invoke('win_pos', {});
  await line('move_to ' + (x1 === x0 - 40 && y1 === y0 - 40 ? 'OK' : 'FAIL') + ' -> ' + x1 + ',' + y1);
  await invoke('move_to', { x: x0, y: y0 });
  await wait(150);

  await setMode('bar');
  await wait(500);
  const [bx, by] = await invoke('win_pos', {});
  await line('set_mode bar -> ' + bx + ',' + by);
  const box = $('floor');
  const svg = box && box.querySelector('svg');
  await line('横条 body=' + document.body.className
    + ' floor=' + (box ? box.clientWidth + 'x' + box.clientHeight : '没找到')
    + ' svg=' + (svg ? svg.getAttribute('width') + 'x' + svg.getAttribute('height') : '没生成')
    + ' 节点=' + (svg ? svg.childElementCount : 0));
  await floorFit('地板宽度');

  await invoke('sync_bar', { people: 5 });
  await wait(420);
  const [sx] = await invoke('win_pos', {});
  await line('sync_bar 5 -> ' + sx);
  await floorFit('人数变化后');

  for (const kind of SHEETS) {
    S.sheet = null;
    await openSheet(kind, kind === 'card' ? { person: TEST_PERSON } : {});
    await wait(260);
    const [, , scale] = await invoke('win_pos', {});
    const paper = document.querySelector('#sheet .paper') || document.querySelector('#sheet .cardSheet');
    const r = paper ? paper.getBoundingClientRect() : { width: 0, height: 0 };
    await line('浮层 ' + kind + ' dom=' + Math.round(r.width) + 'x' + Math.round(r.height) + ' win=' + outer()
      + ' sw=' + rootVar('--sw') + ' sh=' + rootVar('--sh') + ' bar=' + rootVar('--barh') + ' scale=' + scale);
    await closeSheet();
    await wait(160);
  }
  const [ax, ay] = await invoke('win_pos', {});
  await line('浮层关完 -> ' + ax + ',' + ay + '（该回到横条的角上）');

  S.sheet = null;
  await trace('开合设置', async () => {
    await openSheet('settings', { tab: 'settings' });
    await wait(240);
    await closeSheet();
  });

  S.sheet = null;
  await openSheet('settings', { tab: 'settings' });
  await wait(400);
  const before = outer();
  await segPick('scale', 2);
  await wait(700);
  await line('浮层里改大档 窗口 ' + before + ' -> ' + outer() + ' bar=' + rootVar('--barh'));
  await segPick('scale', 1);
  await wait(600);
  await closeSheet();
  await wait(300);
  await line('改回中档并关浮层 窗口 ' + outer() + ' bar=' + rootVar('--barh'));

  await trace('收起展开', async () => {
    await setMode('ball');
    await wait(280);
    await setMode('bar');
  });

  await setMode('ball');
  await wait(300);
  const [x3, y3] = await invoke('win_pos', {});
  await line('back to ball -> ' + x3 + ',' + y3);
  await line('done');
}

export async function selfTest() {
  if (!hasBridge()) return;
  const on = await invoke('selftest_on', {}).catch(() => false);
  if (on !== true) return;
  await line('start ua=' + navigator.userAgent);
  try {
    await run();
  } catch (e) {
    await line('ERROR ' + (e && e.message ? e.message : String(e)));
  }
}
