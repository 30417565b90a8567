// One JSON object per line on standard output, for journald and log shippers. Lines written while
// the park starts are held back until `release()`, so that the first line is the one naming the
// address and the port.
export function makeLog({ quiet = false, out = process.stdout, hold = false } = {}) {
  let held = hold ? [] : null;
  const line = (level, msg, fields) => JSON.stringify({ ts: new Date().toISOString(), level, msg, ...fields }) + '\n';
  const log = (level, msg, fields = {}) => {
    if (quiet && level !== 'error') return;
    const s = line(level, msg, fields);
    if (held) held.push(s); else out.write(s);
  };
  // `first` goes out before anything held, even when quiet.
  log.release = (first) => {
    if (first) out.write(line('info', first.msg, first.fields || {}));
    const h = held || [];
    held = null;
    for (const s of h) out.write(s);
  };
  log.dump = (to) => { for (const s of held || []) to.write(s); held = null; };
  return log;
}
