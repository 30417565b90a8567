// Idle CPU of the whole process tree (program + web engine helpers) under Xvfb: the program in ball
// mode with no server, logged out and logged in, and in bar mode, each next to a bare page that runs
// beside it and is measured over the same window. Prints figures, ratios, the busiest threads by CPU
// and by wake-ups, and what the page side did (callbacks, sockets, animations); nothing passes or fails.
// usage: node --experimental-websocket bench/ui/idle-cpu.mjs
// env: NV_BIN (the program), NV_BARE (bench_bare_page), NV_IDLE_SECONDS (measured window, 60),
//      NV_IDLE_SETTLE (quiet time before measuring the program, 65: the animations rest after 60;
//      then up to 120 s more until the page says it rests),
//      NV_IDLE_ACTIVE (0: leave _NET_ACTIVE_WINDOW unset), NV_IDLE_TOP (threads listed, 5)
import { spawn } from 'node:child_process';
import { readFileSync, readdirSync, mkdirSync, writeFileSync } from 'node:fs';
import { loadavg, cpus } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startX, startApp, waitFor, sleep, freePort, BIN } from '../../tests/e2e/harness.mjs';
import { createPark } from '../../server/park.js';
import { COUNTERS, connectAny, pageWindow } from './cdp.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const ROOT = join(here, '../..');
const SECONDS = Number(process.env.NV_IDLE_SECONDS || 60);
const SETTLE = Number(process.env.NV_IDLE_SETTLE || 65);
const BARE_SETTLE = Math.min(SETTLE, 30);
// 0: no window in front (bare Xvfb); else the bare page is the active window, as on a desktop
const ACTIVE = process.env.NV_IDLE_ACTIVE !== '0';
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

// The same role in ours and in the bare page: the host process, or the helper's --type.
function role(pid, root) {
  if (pid === root) return 'host';
  try {
    const m = readFileSync(`/proc/${pid}/cmdline`, 'utf8').match(/--type=([a-z-]+)/);
    return m ? m[1].replace('-process', '') : 'helper';
  } catch {
    return 'helper';
  }
}

// Run time (ns) and wake-ups (voluntary switches) of every thread in the tree; the process-level
// ticks keep the time of threads that ended.
function sample(root) {
  const threads = new Map();
  let ticks = 0;
  const pids = tree(root);
  for (const pid of pids) {
    ticks += stat(pid)?.ticks || 0;
    const who = role(pid, root);
    let tasks = [];
    try { tasks = readdirSync(`/proc/${pid}/task`); } catch { continue; }
    for (const t of tasks) {
      try {
        const ns = Number(readFileSync(`/proc/${pid}/task/${t}/schedstat`, 'utf8').split(' ')[0]);
        const comm = readFileSync(`/proc/${pid}/task/${t}/comm`, 'utf8').trim();
        const st = readFileSync(`/proc/${pid}/task/${t}/status`, 'utf8');
        const vol = Number(st.match(/^voluntary_ctxt_switches:\s+(\d+)/m)?.[1] || 0);
        const inv = Number(st.match(/^nonvoluntary_ctxt_switches:\s+(\d+)/m)?.[1] || 0);
        threads.set(`${pid}/${t}`, { ns, vol, inv, name: `${who}:${comm}` });
      } catch { /* the thread just ended */ }
    }
  }
  return { threads, ticks, procs: pids.length };
}

function diff(a, b, seconds) {
  // threads that ended in between are lost here (the ticks column keeps them); new ones count whole
  let ns = 0, switches = 0, wakes = 0;
  const byName = new Map();
  for (const [k, t] of b.threads) {
    const was = a.threads.get(k);
    const d = t.ns - (was?.ns || 0);
    const v = t.vol - (was?.vol || 0);
    const sw = v + t.inv - (was?.inv || 0);
    ns += d;
    wakes += v;
    switches += sw;
    const cur = byName.get(t.name) || { ns: 0, vol: 0, n: 0 };
    cur.ns += d;
    cur.vol += v;
    cur.n += 1;
    byName.set(t.name, cur);
  }
  const threads = [...byName].map(([name, t]) => ({ name, msPerS: (1000 * t.ns) / 1e9 / seconds, wakesPerS: t.vol / seconds, n: t.n }));
  return {
    pct: (100 * ns) / (seconds * 1e9),
    tickPct: (100 * (b.ticks - a.ticks)) / (seconds * TICK),
    cs: Math.max(0, switches) / seconds,
    wakes: Math.max(0, wakes) / seconds,
    procs: b.procs,
    threads,
  };
}

// Ours and the bare page over the same window, so both see the same load on the machine.
async function measure(root, bareRoot, cdps) {
  const load = loadavg()[0];
  const a = sample(root);
  const ab = bareRoot ? sample(bareRoot) : null;
  const pages = await Promise.all(cdps.map((c) => (c ? pageWindow(c) : null)));
  await sleep(SECONDS * 1000);
  const b = sample(root);
  const bb = bareRoot ? sample(bareRoot) : null;
  const page = await Promise.all(pages.map((p) => (p ? p(SECONDS) : null)));
  return { ours: { ...diff(a, b, SECONDS), page: page[0] }, bare: ab ? { ...diff(ab, bb, SECONDS), page: page[1] } : null, load: (load + loadavg()[0]) / 2 };
}

// ---- the bare page ----
async function startBare(x, page) {
  const port = await freePort();
  const proc = spawn(BARE, [join(here, page)], {
    env: { ...x.env, QTWEBENGINE_DISABLE_SANDBOX: '1', QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}` },
    stdio: 'ignore',
  });
  const stop = async () => {
    cdp?.close();
    proc.kill('SIGTERM');
    await Promise.race([new Promise((r) => proc.once('exit', r)), sleep(8000)]);
    if (proc.exitCode === null) proc.kill('SIGKILL');
  };
  let cdp = null;
  try {
    await waitFor('the bare page', () => x.run('xdotool', ['search', '--onlyvisible', '--name', '^bare page$']).trim());
    cdp = await connectAny(port);
    await cdp.eval(`${COUNTERS}; 1`);
  } catch (e) {
    await stop();
    throw e;
  }
  return { pid: proc.pid, cdp, stop };
}

// ---- the program ----
const js = (v) => JSON.stringify(v);

async function boot(app, storage) {
  const sets = Object.entries(storage).map(([k, v]) => `localStorage.setItem(${js(k)}, ${js(v)});`).join('');
  await app.cdp.eval(`${sets} location.reload(); 1`);
  await waitFor('the page again', () => app.cdp.eval(`document.readyState === 'complete' && !!document.querySelector('#ball svg')`));
}

async function ours(x, park, still) {
  const rows = [];
  const app = await startApp(x);
  const shot = (name) => {
    mkdirSync(SHOTS, { recursive: true });
    const r = x.windowRect();
    x.run('import', ['-display', x.display, '-window', 'root', '-crop', `${r.w}x${r.h}+${r.x}+${r.y}`, join(SHOTS, name)]);
  };
  const resting = () => app.cdp.eval(`document.body.classList.contains('idle')`).catch(() => 'n/a');
  const row = async (name) => {
    await sleep(SETTLE * 1000);
    // A message from the server during the quiet minute starts it again: measure a resting page,
    // waiting at most two more minutes for it.
    for (let i = 0; i < 120 && (await resting()) !== true; i++) await sleep(1000);
    await sleep(2000);
    const m = await measure(app.proc.pid, still.pid, [app.cdp, still.cdp]);
    rows.push([name, m, await resting()]);
    console.error(`  measured: ${name}`);
  };
  try {
    await waitFor('the window', () => x.visible());
    x.run('xdotool', ['mousemove', '5', '5']); // nobody at the window
    await app.cdp.send('Page.enable');
    await app.cdp.send('Page.addScriptToEvaluateOnNewDocument', { source: COUNTERS });

    // No server at all: the page keeps retrying to connect.
    await boot(app, { nookvale_server: `ws://127.0.0.1:${await freePort()}` });
    await row('ours, ball, no server');

    await boot(app, { nookvale_server: park.url });
    await row('ours, ball, logged out');
    shot('real-ball-logged-out.png');

    const acct = park.world.createAccount('bench', 'bench-pass');
    await boot(app, { nookvale_token: js(park.world.issueToken(acct)) });
    await waitFor('the login', () => app.cdp.eval(`!!document.querySelector('.door-glow')`));
    await row('ours, ball, logged in');
    shot('real-ball-logged-in.png');

    const r = x.windowRect();
    x.run('xdotool', ['mousemove', String(r.x + 34), String(r.y + 34), 'click', '1']);
    await waitFor('bar mode', () => app.cdp.eval(`document.body.classList.contains('mode-bar')`));
    x.run('xdotool', ['mousemove', '5', '5']);
    await row('ours, bar, logged in');

    // Hiding over full screen switched off: the watcher has no reason to look at the window in front.
    writeFileSync(join(app.dataDir, 'noHideFullscreen'), '1');
    await row('ours, bar, no full-screen hiding');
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
  console.log(`idle CPU of the whole process tree, ${SECONDS} s windows (program quiet for ${SETTLE} s first, bare page ${BARE_SETTLE} s)`);
  console.log(`program: ${process.env.NV_BIN || BIN}; ${cpus().length} cores; ${ACTIVE ? 'the bare page is the active window' : 'no active window'}`);
  const rows = [];
  const breathing = await startBare(x, 'bare-breathe.html');
  try {
    await sleep(BARE_SETTLE * 1000);
    rows.push(['bare page, ring breathing', await measure(breathing.pid, null, [breathing.cdp, null]), '']);
  } finally {
    await breathing.stop();
  }
  // The still bare page runs beside the program the whole time and is measured in the same windows.
  const still = await startBare(x, 'bare-still.html');
  let ourRows;
  try {
    if (ACTIVE) {
      // As on a desktop, some window is in front: the full-screen watcher looks at it every round.
      const id = x.run('xdotool', ['search', '--onlyvisible', '--pid', String(still.pid), '--name', '^bare page$']).trim().split('\n')[0];
      x.run('xprop', ['-root', '-format', '_NET_ACTIVE_WINDOW', '32x', '-set', '_NET_ACTIVE_WINDOW', `0x${Number(id).toString(16)}`]);
    }
    await sleep(BARE_SETTLE * 1000);
    ourRows = await ours(x, park, still);
  } finally {
    await still.stop();
  }
  const line = (name, m, extra) => console.log(`${name.padEnd(30)} ${f2(m.pct).padStart(7)} %  ${f2(m.tickPct).padStart(6)} %  ${m.wakes.toFixed(0).padStart(5)}/s  ${m.cs.toFixed(0).padStart(5)}/s  ${String(m.procs).padStart(5)}  ${extra}`);
  console.log(`${''.padEnd(30)} ${'cpu'.padStart(7)}    ${'ticks'.padStart(6)}    ${'wakes'.padStart(5)}    ${'ctx-sw'.padStart(5)}    procs`);
  line(rows[0][0], rows[0][1].ours, `load ${f2(rows[0][1].load)}`);
  for (const [name, m, idle] of ourRows) {
    line(`  bare page, still (same window)`, m.bare, `load ${f2(m.load)}`);
    const state = idle === true ? ' (resting)' : idle === false ? ' (animating)' : '';
    line(name, m.ours, `${ratio(m.ours.pct, m.bare.pct)} bare still, ${ratio(m.ours.pct, rows[0][1].ours.pct)} bare breathing${state}`);
  }
  console.log('cpu: % of one core from the threads\' run time; ticks: the same from utime+stime; wakes: voluntary');
  console.log('context switches; ctx-sw: all switches; load: 1-minute load average; target <= 1.2x bare still');

  const TOP = Number(process.env.NV_IDLE_TOP || 5);
  const threads = (label, m) => {
    const byCpu = [...m.threads].sort((p, q) => q.msPerS - p.msPerS).slice(0, TOP);
    const byWake = [...m.threads].sort((p, q) => q.wakesPerS - p.wakesPerS).slice(0, TOP);
    const fmt = (t, v) => `${t.name}${t.n > 1 ? ` x${t.n}` : ''} ${v}`;
    console.log(`  ${label}`);
    console.log(`    cpu ms/s:  ${byCpu.map((t) => fmt(t, t.msPerS.toFixed(3))).join(', ')}`);
    console.log(`    wakes/s:   ${byWake.map((t) => fmt(t, t.wakesPerS.toFixed(2))).join(', ')}`);
    const p = m.page;
    if (p) {
      const fires = p.fires.slice(0, 4).map(([k, n]) => `${k} ${(n / SECONDS).toFixed(2)}/s`).join('; ') || 'none';
      console.log(`    page: task ${p.taskMsPerS.toFixed(3)} ms/s, script ${p.scriptMsPerS.toFixed(3)} ms/s, style ${p.stylePerS.toFixed(2)}/s, layout ${p.layoutPerS.toFixed(2)}/s, sockets opened ${p.sockets}, frames in ${p.frames}, running animations [${p.running.join(', ')}]`);
      console.log(`    callbacks: ${fires}`);
    }
  };
  console.log(`busiest threads by CPU and by wake-ups (role:thread, xN threads of that name), page side:`);
  threads(rows[0][0], rows[0][1].ours);
  for (const [name, m] of ourRows) {
    threads(name, m.ours);
    threads('bare page, still (same window)', m.bare);
  }
} finally {
  await park.close();
  x.stop();
}
