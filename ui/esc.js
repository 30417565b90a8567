// Every text a person or the server gave goes through esc() before it is written into markup,
// as element text or as an attribute value (both quote marks are escaped).
const ENT = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

export function esc(s) {
  return String(s ?? '').replace(/[&<>"']/g, (c) => ENT[c]);
}

// Colours from the server end up in SVG attributes: only "#" with 3 or 6 hex digits is a colour.
const HEX_COLOUR = /^#(?:[0-9a-fA-F]{3}|[0-9a-fA-F]{6})$/;
export function safeColor(c, fallback) {
  return typeof c === 'string' && HEX_COLOUR.test(c) ? c : fallback;
}
