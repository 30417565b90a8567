// The hall shown in ball mode: a small palace hall on a 104-unit design square inside a 110 box.

const c = (r, g, b, a = 1) => `rgba(${r},${g},${b},${a})`;
const f2 = (v) => v.toFixed(2);

function win(wx) {
  const lat = `stroke="${c(112, 40, 26, 0.8)}" stroke-width="0.6"`;
  let s = `<g><rect x="${wx}" y="70" width="12" height="11" fill="${c(88, 28, 18)}"/>`;
  s += `<rect x="${f2(wx + 1.3)}" y="71.3" width="9.4" height="8.4" fill="${c(240, 206, 107, 0.92)}"/>`;
  for (const i of [1, 2]) {
    const x = f2(wx + 1.3 + 3.13 * i);
    s += `<line x1="${x}" y1="71.3" x2="${x}" y2="79.7" ${lat}/>`;
  }
  s += `<line x1="${f2(wx + 1.3)}" y1="75.5" x2="${f2(wx + 10.7)}" y2="75.5" ${lat}/></g>`;
  return s;
}

function ornament(cx, d) {
  const v = (x) => +(x).toFixed(2);
  return `M ${cx} 19 C ${v(cx - 2.5 * d)} 17, ${v(cx + 2 * d)} 12, ${v(cx + 4.5 * d)} 11.5 C ${v(cx + 6 * d)} 16, ${v(cx + 5.5 * d)} 19, ${v(cx + 4.5 * d)} 19 Z`;
}

export function renderHouse(opts = {}) {
  const logged = !!(opts && opts.logged);
  const roofPts = '0,46 8,54 96,54 104,46 74,19 30,19';
  let s = '<svg class="house-svg" viewBox="0 0 110 110" aria-hidden="true" xmlns="http://www.w3.org/2000/svg">';
  s += '<defs>';
  s += `<linearGradient id="roof" gradientUnits="userSpaceOnUse" x1="0" y1="19" x2="0" y2="54"><stop offset="0" stop-color="${c(242, 210, 116, 0.95)}"/><stop offset="1" stop-color="${c(190, 136, 38, 0.55)}"/></linearGradient>`;
  s += `<linearGradient id="wall" gradientUnits="userSpaceOnUse" x1="0" y1="59" x2="0" y2="87"><stop offset="0" stop-color="${c(140, 42, 32, 0)}"/><stop offset="1" stop-color="${c(104, 26, 18, 0.38)}"/></linearGradient>`;
  s += `<clipPath id="roofClip"><polygon points="${roofPts}"/></clipPath>`;
  s += '</defs><g transform="translate(3,3)">';
  s += `<ellipse cx="52" cy="100" rx="38" ry="4" fill="${c(40, 20, 12, 0.22)}"/>`;
  // roof body, clipped to the outline
  s += '<g clip-path="url(#roofClip)">';
  s += `<rect x="0" y="12" width="104" height="44" fill="${c(217, 166, 60)}"/>`;
  s += '<rect x="0" y="12" width="104" height="44" fill="url(#roof)"/>';
  s += `<g class="tile-fine" stroke="${c(166, 116, 30, 0.4)}" stroke-width="0.7">`;
  for (let rx = 30; rx <= 74; rx += 5.5) s += `<line x1="${rx}" y1="19" x2="${f2(52 + (rx - 52) * 2.36)}" y2="54"/>`;
  s += '</g>';
  s += `<rect x="0" y="50" width="104" height="4" fill="${c(150, 100, 24, 0.45)}"/>`;
  s += '</g>';
  s += `<polygon points="${roofPts}" fill="none" stroke="${c(120, 74, 18, 0.85)}" stroke-width="0.9"/>`;
  s += `<rect x="29" y="14" width="46" height="5" rx="1.4" fill="${c(184, 134, 42)}"/>`;
  s += `<rect x="29" y="14" width="46" height="1.1" fill="${c(244, 214, 126)}"/>`;
  s += `<path d="${ornament(28, -1)}" fill="${c(184, 134, 42)}"/>`;
  s += `<path d="${ornament(76, 1)}" fill="${c(184, 134, 42)}"/>`;
  s += `<rect x="10" y="54" width="84" height="5.5" fill="${c(108, 32, 23)}"/>`;
  s += `<g class="tile-fine" fill="${c(240, 206, 107, 0.9)}">`;
  for (let x = 13; x < 92; x += 6.5) s += `<rect x="${x}" y="55.6" width="2" height="2.2"/>`;
  s += '</g>';
  s += `<rect x="16" y="59" width="72" height="28" fill="${c(178, 58, 44)}"/>`;
  s += '<rect x="16" y="59" width="72" height="28" fill="url(#wall)"/>';
  s += `<rect x="36" y="60" width="32" height="7" rx="1" fill="${c(46, 30, 20)}"/>`;
  s += `<rect x="36.9" y="60.9" width="30.2" height="5.2" rx="0.8" fill="none" stroke="${c(244, 214, 126, 0.95)}" stroke-width="0.65"/>`;
  s += `<g class="tile-fine" fill="${c(244, 214, 126, 0.9)}">`;
  for (let i = 0; i < 3; i++) s += `<circle cx="${f2(44 + 5.2 * i + 0.9)}" cy="63.9" r="0.9"/>`;
  s += '</g>';
  s += win(24) + win(68);
  s += `<rect x="44" y="67" width="16" height="20" fill="${c(96, 27, 19)}"/>`;
  if (logged) s += `<rect class="door-glow" x="44" y="67" width="16" height="20" fill="${c(240, 206, 107, 0.22)}"/>`;
  s += `<rect x="44" y="67" width="16" height="20" fill="none" stroke="${c(146, 44, 33)}" stroke-width="0.7"/>`;
  s += `<g class="studs" fill="${c(244, 214, 126)}">`;
  for (let row = 0; row < 3; row++) {
    for (let col = 0; col < 4; col++) s += `<circle cx="${f2(46.6 + 3.6 * col + 0.85)}" cy="${f2(71.0 + 5.0 * row + 0.85)}" r="0.85"/>`;
  }
  s += '</g>';
  for (const cx of [47.6, 56.4]) s += `<circle cx="${cx}" cy="83.5" r="1.5" fill="none" stroke="${c(244, 214, 126)}" stroke-width="0.9"/>`;
  s += `<rect x="51.6" y="67" width="0.8" height="20" fill="${c(58, 16, 11)}"/>`;
  s += `<rect x="6" y="87" width="92" height="7" rx="1.2" fill="${c(228, 222, 208)}"/>`;
  s += `<rect x="6" y="87" width="92" height="1" fill="${c(206, 198, 180)}"/>`;
  s += `<rect x="40" y="94" width="24" height="3" fill="${c(214, 208, 193)}"/>`;
  s += `<rect x="35" y="97" width="34" height="3" fill="${c(214, 208, 193)}"/>`;
  s += `<rect class="hover-ring" x="0" y="10" width="104" height="92" rx="10" fill="none" stroke="${c(240, 206, 107, 0.6)}" stroke-width="1.2"/>`;
  return s + '</g></svg>';
}

// Badge texts: a count above 99 is shown as "99+"; 0 or less hides the badge (empty text).
export function onlineBadge(n) { return n > 0 ? (n > 99 ? '99+' : String(n)) : ''; }
export function mailBadge(n) { return n > 0 ? '✉' + (n > 99 ? '99+' : String(n)) : ''; }
