// Every text a person or the server gave goes through esc() before it is written into markup,
// as element text or as an attribute value (both quote marks are escaped).
const ENT = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

export function esc(s) {
  return textOf(s).replace(/[&<>"']/g, (c) => ENT[c]);
}

// A value as text; one that cannot become text (an object whose toString is not a function, a
// list nested past the stack) is the empty text rather than an exception in a renderer.
function textOf(s) {
  if (typeof s === 'string') return s;
  if (s == null) return '';
  if (typeof s !== 'object' && typeof s !== 'function') return String(s);
  try {
    const t = String(s);
    return typeof t === 'string' ? t : '';
  } catch (e) {
    return '';
  }
}

// Colours from the server end up in SVG attributes: only "#" with 3 or 6 hex digits is a colour.
const HEX_COLOUR = /^#(?:[0-9a-fA-F]{3}|[0-9a-fA-F]{6})$/;
export function safeColor(c, fallback) {
  return typeof c === 'string' && HEX_COLOUR.test(c) ? c : fallback;
}
