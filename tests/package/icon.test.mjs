// The packaged icon is the house the pages draw: the committed SVG is what make_icon.mjs writes
// from ui/house.js today, and librsvg reads it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { iconSvg } from '../../packaging/make_icon.mjs';

const SVG = new URL('../../packaging/app.nookvale.desk.svg', import.meta.url).pathname;

test('the icon SVG is current with the house drawing', () => {
  assert.equal(readFileSync(SVG, 'utf8'), iconSvg(),
    'run: node packaging/make_icon.mjs packaging/app.nookvale.desk.svg');
});

test('the icon renders square with a see-through corner and an opaque wall', () => {
  // 64 px as raw RGBA through rsvg-convert and ImageMagick
  const png = execFileSync('rsvg-convert', ['-w', '64', '-h', '64', SVG]);
  const rgba = execFileSync('convert', ['png:-', '-depth', '8', 'rgba:-'], { input: png });
  assert.equal(rgba.length, 64 * 64 * 4);
  const at = (px, py) => [...rgba.subarray((py * 64 + px) * 4, (py * 64 + px) * 4 + 4)];
  assert.equal(at(0, 0)[3], 0, 'corner is transparent');
  const wall = at(20, 38); // the red wall left of the door
  assert.equal(wall[3], 255);
  assert.ok(wall[0] > 120 && wall[1] < 90 && wall[2] < 80, `wall is red: ${wall}`);
});
