// Line icons on a 16 × 16 grid, drawn in the current text colour; the holder's style sets the size.

const svg = (attrs, body) =>
  `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16" fill="none" stroke="currentColor" ${attrs}>${body}</svg>`;
const path = (d) => `<path d="${d}"/>`;
const ROUND = 'stroke-linecap="round"';

// Eight teeth, four points each: a plain ring of rays reads as a sun at 15 px.
export function gearPoints() {
  const pts = [];
  const at = (deg, r) => {
    const t = (deg * Math.PI) / 180;
    pts.push([(8 + r * Math.cos(t)).toFixed(2), (8 + r * Math.sin(t)).toFixed(2)]);
  };
  for (let i = 0; i < 8; i++) {
    const a = 45 * i;
    at(a - 15, 4.9);
    at(a - 7, 6.7);
    at(a + 7, 6.7);
    at(a + 15, 4.9);
  }
  return pts;
}

export function gearPath() {
  const outline = 'M' + gearPoints().map(([x, y]) => `${x} ${y}`).join(' L') + ' Z';
  return outline + ' M8 6.3a1.7 1.7 0 1 0 0.01 0Z';
}

const lockBody = '<rect x="3.4" y="6.8" width="9.2" height="6.6" rx="1.6"/>';

export const IC = {
  lock: svg(`stroke-width="1.5" ${ROUND}`, lockBody + path('M5.6 6.8V5.2a2.4 2.4 0 0 1 4.8 0v1.6')),
  unlock: svg(`stroke-width="1.5" ${ROUND}`, lockBody + path('M5.6 6.8V5.2a2.4 2.4 0 0 1 4.6-1')),
  panel: svg('stroke-width="1.5"', '<rect x="2.4" y="3" width="11.2" height="10" rx="1.8"/>' + path('M2.4 6.4h11.2')),
  // even-odd keeps the axle hole open
  gear: `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16" fill="currentColor" stroke="none"><path fill-rule="evenodd" d="${gearPath()}"/></svg>`,
  office: svg(`stroke-width="1.5" ${ROUND}`,
    '<rect x="2.2" y="5.4" width="11.6" height="8.2" rx="1.6"/>' + path('M5.6 5.4V3.6h4.8v1.8M2.2 9.6h4.4M9.4 9.6h4.4')),
  chev: svg(`stroke-width="1.8" ${ROUND} stroke-linejoin="round"`, path('M9.8 3.2 5 8l4.8 4.8')),
  wave: svg(`stroke-width="1.4" ${ROUND}`,
    path('M5.2 8.4V4.2a.9.9 0 0 1 1.8 0v3.4') + path('M7 7.4V3.4a.9.9 0 0 1 1.8 0v4')
    + path('M8.8 7.6V4.4a.9.9 0 0 1 1.8 0v4.2c0 2.6-1.6 4.6-4 4.6S3.4 11.4 3.4 9.4V7.2a.9.9 0 0 1 1.8 0')),
  chat: svg('stroke-width="1.4" stroke-linejoin="round"',
    path('M2.4 4.2a1.6 1.6 0 0 1 1.6-1.6h8a1.6 1.6 0 0 1 1.6 1.6v5.2a1.6 1.6 0 0 1-1.6 1.6H6.6L3.4 13.2V10.4') + path('M5.4 6.5h5.2')),
  clip: svg(`stroke-width="1.4" ${ROUND}`,
    path('M12.4 7.4 8 11.8a3 3 0 1 1-4.2-4.2l4.8-4.8a2 2 0 0 1 2.8 2.8l-4.8 4.8a1 1 0 1 1-1.4-1.4l4.2-4.2')),
  tea: svg(`stroke-width="1.4" ${ROUND}`,
    path('M3.2 7h7.4v3a3.7 3.7 0 0 1-7.4 0z') + path('M10.6 7.8h1.4a1.6 1.6 0 0 1 0 3.2h-1.4') + path('M2.2 13.6h9.4')),
  game: svg(`stroke-width="1.4" ${ROUND}`,
    '<rect x="1.8" y="4.8" width="12.4" height="6.8" rx="3"/>' + path('M4.8 8.2h2M5.8 7.2v2M10.4 8h.01M11.8 9.2h.01')),
  block: svg(`stroke-width="1.4" ${ROUND}`,
    path('M5.4 8.2V5.4a.9.9 0 0 1 1.8 0v2.2') + path('M7.2 7.4V4.8a.9.9 0 0 1 1.8 0v3')
    + path('M9 7.6V5.6a.9.9 0 0 1 1.8 0v4.2c0 2.4-1.5 4-3.8 4-2.4 0-3.6-1.4-3.6-3.4V6.6') + path('M1.6 1.6l12.8 12.8')),
  person: svg(`stroke-width="1.4" ${ROUND}`, '<circle cx="8" cy="5.4" r="2.6"/>' + path('M2.8 13.4a5.2 5.2 0 0 1 10.4 0')),
  mail: svg('stroke-width="1.4"', '<rect x="1.8" y="3.6" width="12.4" height="8.8" rx="1.6"/>' + path('m2.4 4.6 5.6 4 5.6-4')),
  friends: svg(`stroke-width="1.4" ${ROUND}`,
    '<circle cx="5.6" cy="5.6" r="2.2"/><circle cx="11.2" cy="6.4" r="1.8"/>'
    + path('M1.8 12.6a3.9 3.9 0 0 1 7.6 0M10.4 12.6c0-1.3.6-2.3 1.6-2.7')),
  house: svg('stroke-width="1.4" stroke-linejoin="round"', path('M2.2 7.4 8 2.6l5.8 4.8') + path('M3.6 6.8v6.2h8.8V6.8')),
  // knobs are filled with the paper so the rails seem to pass behind them
  slider: svg(`stroke-width="1.4" ${ROUND}`,
    path('M2.4 4.6h11.2M2.4 8h11.2M2.4 11.4h11.2')
    + ['5.6 4.6', '10.4 8', '6.6 11.4'].map((c) => {
      const [x, y] = c.split(' ');
      return `<circle cx="${x}" cy="${y}" r="1.5" style="fill:var(--paper)"/>`;
    }).join('')),
};
