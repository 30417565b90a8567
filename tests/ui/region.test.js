// The boxes the page reports as drawn: fewer for a crowd, never one drawn point less.
import test from 'node:test';
import assert from 'node:assert/strict';
import { mergeBoxes } from '../../ui/app/region.js';

const covers = (out, [x, y, w, h]) => out.some(([ox, oy, ow, oh]) => x >= ox && y >= oy && x + w <= ox + ow && y + h <= oy + oh);

// a terrace band with its inlays, a lantern, and n figures side by side
function floorBoxes(n) {
  const b = [[0, 136, 1500, 18]];
  for (let x = 0; x < 1500; x += 11) b.push([x, 144, 4, 1]);
  b.push([240, 0, 16, 40]);
  for (let i = 0; i < n; i++) b.push([300 + i * 30, 60, 28, 76]);
  return b;
}

test('mergeBoxes: inlays go, crowds merge down to the limit, every box stays covered', () => {
  const cases = [
    { name: 'no figures', boxes: floorBoxes(0), max: 240, want: 2 },
    { name: 'a few apart', boxes: [[0, 0, 10, 10], [20, 0, 10, 10], [2, 2, 3, 3]], max: 240, want: 2 },
    { name: 'a crowd over the limit', boxes: floorBoxes(300), max: 240, atMost: 240 },
    { name: 'far apart and over the limit', boxes: Array.from({ length: 30 }, (_, i) => [i * 50, 0, 10, 10]), max: 8, atMost: 8 },
  ];
  for (const c of cases) {
    const out = mergeBoxes(c.boxes, c.max);
    if (c.want !== undefined) assert.equal(out.length, c.want, c.name);
    if (c.atMost !== undefined) assert.ok(out.length <= c.atMost && out.length > 0, `${c.name}: ${out.length}`);
    for (const b of c.boxes) assert.ok(covers(out, b), `${c.name}: ${b} is still covered`);
  }
});
