// Idle CPU of the whole process tree (program + web engine helpers) under Xvfb: the program in ball
// mode logged out and logged in and in bar mode, next to a bare page in the same window measured in
// the same run. Prints figures and ratios; nothing here passes or fails.
// usage: node --experimental-websocket bench/ui/idle-cpu.mjs
// env: NV_BIN (the program), NV_BARE (bench_bare_page), NV_IDLE_SECONDS (measured window, 60),
//      NV_IDLE_SETTLE (quiet time before measuring the program, 65: the animations rest after 60)
import { spawn } from 'node:child_process';
import { readFileSync, readdirSync, mkdirSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startX, startApp, waitFor, sleep, freePort, BIN } from '../../tests/e2e/harness.mjs';
import { createPark } from '../../server/park.js';

const here = dirname(fileURLToPath(import.meta.url));
const ROOT = join(here, '../..');
const SECONDS = Number(process.env.NV_IDLE_SECONDS || 60);
const SETTLE = Number(process.env.NV_IDLE_SETTLE || 65);
const BARE_SETTLE = Math.min(SETTLE, 30);
const BARE = process.env.NV_BARE || join(ROOT, 'build/bench/ui/bench_bare_page');
const SHOTS = join(ROOT, 'artifacts/idle');
const TICK = 100; // clock ticks per second in /proc/*/stat (CLK_TCK on Linux)

// ---- /proc: the tree under a pid ----
function stat(pid) {
  try {
    const s = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const f = s.slice(s.lastIndexOf(')') + 2).split(' ');
    return { ppid: Number(f[1]), ticks: Number(f[11]) + Number(f[12]) };
  } catch {
    return null;
  }
}

function tree(root) {
  const kids = new Map();
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    const st = stat(d);
    if (!st) continue;
    if (!kids.has(st.ppid)) kids.set(st.ppid, []);
    kids.get(st.ppid).push(Number(d));
  }
  const out = [];
  const todo = [root];
  while (todo.length) {
    const p = todo.pop();
    out.push(p);
    todo.push(...(kids.get(p) || []));
  }
  return out;
}

// Run time of every thread in the tree (nanoseconds, finer than clock ticks), the process-level
// ticks (which keep the time of threads that ended) and context switches.
function sample(root) {
  const threads = new Map();
  let ticks = 0, switches = 0;
  const pids = tree(root);
  for (const pid of pids) {
    ticks += stat(pid)?.ticks || 0;
    let tasks = [];
    try { tasks = readdirSync(`/proc/${pid}/task`); } catch { continue; }
    for (const t of tasks) {
      try {
        const ns = Number(readFileSync(`/proc/${pid}/task/${t}/schedstat`, 'utf8').split(' ')[0]);
        const comm = readFileSync(`/proc/${pid}/task/${t}/comm`, 'utf8').trim();
        const st = readFileSync(`/proc/${pid}/task/${t}/status`, 'utf8');
        for (const m of st.matchAll(/^(?:non)?voluntary_ctxt_switches:\s+(\d+)/gm)) switches += Number(m[1]);
        threads.set(`${pid}/${t}`, { ns, comm });
      } catch { /* the thread just ended */ }
    }
  }
  return { threads, ticks, switches, procs: pids.length };
}

async function measure(root) {
  const a = sample(root);
  await sleep(SECONDS * 1000);
  const b = sample(root);
  // threads that ended in between are lost here (the ticks column keeps them); new ones count whole
  let ns = 0;
  const busy = [];
  for (const [k, t] of b.threads) {
    const d = t.ns - (a.threads.get(k)?.ns || 0);
    ns += d;
    busy.push([t.comm, d]);
  }
  busy.sort((x, y) => y[1] - x[1]);
  return {
    pct: (100 * ns) / (SECONDS * 1e9),
    tickPct: (100 * (b.ticks - a.ticks)) / (SECONDS * TICK),
    cs: Math.max(0, b.switches - a.switches) / SECONDS,
    procs: b.procs,
    top: busy.slice(0, 3).filter(([, d]) => d > 0).map(([c, d]) => `${c} ${((1000 * d) / 1e9 / SECONDS).toFixed(2)}`).join(', '),
  };
}

// ---- the bare page ----
async function bare(x, page) {
  const port = await freePort();
  const proc = spawn(BARE, [join(here, page)], {
    env: { ...x.env, QTWEBENGINE_DISABLE_SANDBOX: '1', QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}` },
    stdio: 'ignore',
  });
  try {
    await waitFor('the bare page', () => x.run('xdotool', ['search', '--onlyvisible', '--name', '^bare page$']).trim());
    await sleep(BARE_SETTLE * 1000);
    return await measure(proc.pid);
  } finally {
    proc.kill('SIGTERM');
    await Promise.race([new Promise((r) => proc.once('exit', r)), sleep(8000)]);
    if (proc.exitCode === null) proc.kill('SIGKILL');
  }
}

// ---- the program ----
const js = (v) => JSON.stringify(v);

async function boot(app, storage) {
  const sets = Object.entries(storage).map(([k, v]) => `localStorage.setItem(${js(k)}, ${js(v)});`).join('');
  await app.cdp.eval(`${sets} location.reload(); 1`);
  await waitFor('the page again', () => app.cdp.eval(`document.readyState === 'complete' && !!document.querySelector('#ball svg')`));
}

async function ours(x, park) {
  const rows = [];
  const app = await startApp(x);
  const shot = (name) => {
    mkdirSync(SHOTS, { recursive: true });
    const r = x.windowRect();
    x.run('import', ['-display', x.display, '-window', 'root', '-crop', `${r.w}x${r.h}+${r.x}+${r.y}`, join(SHOTS, name)]);
  };
  const still = () => app.cdp.eval(`document.body.classList.contains('idle')`).catch(() => 'n/a');
  try {
    await waitFor('the window', () => x.visible());
    x.run('xdotool', ['mousemove', '5', '5']); // nobody at the window
    await boot(app, { nookvale_server: park.url });
    await sleep(SETTLE * 1000);
    rows.push(['ours, ball, logged out', await measure(app.proc.pid), await still()]);
    shot('real-ball-logged-out.png');

    const acct = park.world.createAccount('bench', 'bench-pass');
    await boot(app, { nookvale_token: js(park.world.issueToken(acct)) });
    await waitFor('the login', () => app.cdp.eval(`!!document.querySelector('.door-glow')`));
    await sleep(SETTLE * 1000);
    rows.push(['ours, ball, logged in', await measure(app.proc.pid), await still()]);
    shot('real-ball-logged-in.png');

    const r = x.windowRect();
    x.run('xdotool', ['mousemove', String(r.x + 34), String(r.y + 34), 'click', '1']);
    await waitFor('bar mode', () => app.cdp.eval(`document.body.classList.contains('mode-bar')`));
    x.run('xdotool', ['mousemove', '5', '5']);
    await sleep(SETTLE * 1000);
    rows.push(['ours, bar, logged in', await measure(app.proc.pid), await still()]);
  } finally {
    await app.stop();
  }
  return rows;
}

// ---- run ----
const f2 = (v) => v.toFixed(2);
const ratio = (a, b) => (b > 0 ? `${f2(a / b)}x` : 'n/a');
const x = await startX();
const park = createPark({ port: 0, quiet: true });
await park.listen();
try {
  console.log(`idle CPU of the whole process tree, ${SECONDS} s each (program quiet for ${SETTLE} s first, bare page ${BARE_SETTLE} s)`);
  console.log(`program: ${process.env.NV_BIN || BIN}`);
  const still = await bare(x, 'bare-still.html');
  const breathing = await bare(x, 'bare-breathe.html');
  const rows = [['bare page, still', still, ''], ['bare page, ring breathing', breathing, ''], ...(await ours(x, park))];
  const line = (name, m, extra) => console.log(`${name.padEnd(28)} ${f2(m.pct).padStart(7)} %  ${f2(m.tickPct).padStart(7)} %  ${m.cs.toFixed(0).padStart(6)}/s  ${String(m.procs).padStart(5)}  ${extra}`);
  console.log(`${''.padEnd(28)} ${'cpu'.padStart(7)}    ${'ticks'.padStart(7)}    ${'ctx-sw'.padStart(6)}    procs`);
  for (const [name, m, idle] of rows) {
    const vs = name.startsWith('ours') ? `${ratio(m.pct, still.pct)} bare still, ${ratio(m.pct, breathing.pct)} bare breathing${idle === true ? ' (resting)' : idle === false ? ' (animating)' : ''}` : '';
    line(name, m, vs);
  }
  console.log('cpu: % of one core from the threads\' run time; ticks: the same from utime+stime; target <= 1.2x bare still');
  console.log('busiest threads (ms of CPU per second):');
  for (const [name, m] of rows) console.log(`  ${name.padEnd(28)} ${m.top || '-'}`);
} finally {
  await park.close();
  x.stop();
}
