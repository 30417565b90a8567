// Time of renderFloor for 1, 10 and 60 people, at the widths the bar would give them on a 1920 screen.
// Prints figures only; nothing here passes or fails.
import { performance } from 'node:perf_hooks';
import { renderFloor, floorWidth, setFigScale } from '../../ui/floor.js';

const HAIR = ['short', 'long', 'pony', 'twin', 'bun', 'curly'];
const person = (i) => ({
  id: 'u' + i.toString(36) + 'x' + (i * 7919).toString(16), name: '访客' + i, act: i % 5 === 0 ? 'away' : '',
  outfit: {
    skin: '#F0D2B4', hair: { id: HAIR[i % HAIR.length], color: '#2A2433' }, top: { color: '#B23A2C' },
    bottom: { color: '#3F5B7E' }, shoes: { color: '#2A2A30' }, face: { glasses: i % 3 === 0, cheek: i % 2 === 0 },
    ...(i % 4 === 0 ? { acc: { head: { id: i % 8 ? 'cap' : 'wusha', color: '#22222A' } } } : {}),
  },
});

const screens = [1920, 3840];
console.log('renderFloor (bar height 156, figure scale 1.32)');
console.log('people  screen  floor-w  drawn  markup-KiB   mean-ms   p95-ms');
setFigScale(1.32);
for (const sw of screens) {
  for (const n of [1, 10, 60]) {
    const people = Array.from({ length: n }, (_, i) => person(i));
    const w = floorWidth(n, sw);
    const o = { w, h: 156, people, meId: people[0].id, unread: 3 };
    for (let i = 0; i < 50; i++) renderFloor(o); // warm up
    const times = [];
    let svg = '';
    const deadline = performance.now() + 1500;
    for (let i = 0; i < 400 && performance.now() < deadline; i++) {
      const t0 = performance.now();
      svg = renderFloor(o);
      times.push(performance.now() - t0);
    }
    times.sort((a, b) => a - b);
    const mean = times.reduce((a, b) => a + b, 0) / times.length;
    const p95 = times[Math.floor(times.length * 0.95)];
    const drawn = (svg.match(/data-pid=/g) || []).length;
    console.log(`${String(n).padStart(6)}  ${String(sw).padStart(6)}  ${String(w).padStart(7)}  ${String(drawn).padStart(5)}  ${(svg.length / 1024).toFixed(1).padStart(10)}  ${mean.toFixed(3).padStart(8)}  ${p95.toFixed(3).padStart(7)}`);
  }
}
