// Writes the program icon from the house the pages draw (ui/house.js), as plain SVG that icon
// renderers read: colours as #rrggbb plus an opacity, no hover ring, framed square.
// usage: node packaging/make_icon.mjs [out.svg]   (no argument: to standard output)
import { writeFileSync } from 'node:fs';
import { renderHouse } from '../ui/house.js';

const hex = (n) => Number(n).toString(16).padStart(2, '0');

export function iconSvg() {
  let s = renderHouse({ logged: false });
  s = s.replace(/<rect class="hover-ring"[^>]*\/>/, '');
  s = s.replace(/ class="[^"]*"/g, '').replace(' aria-hidden="true"', '');
  // the drawing sits low in its box (shadow at the bottom): centre it
  s = s.replace('viewBox="0 0 110 110"', 'viewBox="0 6 110 110" width="256" height="256"');
  // rgba() in paint attributes becomes a colour and an opacity attribute
  s = s.replace(/ (fill|stroke|stop-color)="rgba\((\d+),(\d+),(\d+),([\d.]+)\)"/g, (_, attr, r, g, b, a) => {
    const colour = ` ${attr}="#${hex(r)}${hex(g)}${hex(b)}"`;
    const opacity = attr === 'stop-color' ? 'stop-opacity' : `${attr}-opacity`;
    return Number(a) === 1 ? colour : `${colour} ${opacity}="${a}"`;
  });
  if (s.includes('rgba(')) throw new Error('a colour was left in rgba() form');
  return '<?xml version="1.0" encoding="UTF-8"?>\n' + s + '\n';
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const svg = iconSvg();
  if (process.argv[2]) writeFileSync(process.argv[2], svg);
  else process.stdout.write(svg);
}
