// Page bench: a stand-in game writes 20,000 log lines at 2,000 per second while the logs window of
// the real launcher shows them; prints the frames longer than 50 ms, the main-thread busy share of
// the logs window's web process, and whether the per-tab line cap held. The lines take the real
// road: the game's output streams, the launcher's reader and its batched delivery to the windows.
// usage (under X and a session bus, see run.sh): CV_E2E_STANDIN_JAR=<stand-in game jar>
//        node flood.mjs <launcher binary> [events] [rate]
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { prepareStandinGame } from '../../tests/e2e/standin.mjs';
import { logLinesScript, startLauncher, waitFor } from '../../tests/e2e/webdriver.mjs';

const [binary, eventsArg, rateArg] = process.argv.slice(2);
const EVENTS = Number(eventsArg ?? 20000);
const RATE = Number(rateArg ?? 2000);
const driver = process.env.CV_E2E_DRIVER ?? 'WebKitWebDriver';
const home = mkdtempSync(join(tmpdir(), 'cv-page-bench-'));
const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, 'config'), XDG_DATA_HOME: join(home, 'data') };
const INSTANCE = 'bench';
const LAST = 'waiting to be killed'; // the stand-in's line after its flood
prepareStandinGame({
  home,
  jar: process.env.CV_E2E_STANDIN_JAR,
  instance: INSTANCE,
  name: 'Bench game',
  // The stand-in only writes lines, yet its JVM's parallel collector and compilers would take every
  // core for a moment at its first collection; one thread each keeps the cores for the launcher.
  jvmArgs: `-XX:ParallelGCThreads=1 -XX:ConcGCThreads=1 -XX:CICompilerCount=2 -Dstandin.wait=true -Dstandin.lines=${EVENTS} -Dstandin.rate=${RATE}`,
});

const TICKS = 100; // USER_HZ on Linux
const stat = (pid, tid = pid) => {
  const s = readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8');
  const f = s.slice(s.lastIndexOf(')') + 2).split(' ');
  return { cpu: (Number(f[11]) + Number(f[12])) / TICKS, start: Number(f[19]) };
};
const children = (root) => {
  const parent = new Map();
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const s = readFileSync(`/proc/${d}/stat`, 'utf8');
      parent.set(Number(d), Number(s.slice(s.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {
      // gone
    }
  }
  const out = [root];
  for (let i = 0; i < out.length; i++) for (const [p, pp] of parent) if (pp === out[i]) out.push(p);
  return out;
};
const webProcesses = (root) =>
  children(root).filter((p) => {
    try {
      return readFileSync(`/proc/${p}/comm`, 'utf8').trim().startsWith('WebKitWebProces');
    } catch {
      return false;
    }
  });

const { app, wd, session } = await startLauncher({ binary, driver, env });
const js = (body, args = []) => session.execute(body, args);
const switchTo = (pred) =>
  waitFor(async () => {
    for (const h of await session.handles()) {
      await session.switchTo(h);
      if (pred(await session.url())) return h;
    }
    return null;
  }, 20000, 'a window');
try {
  await waitFor(async () => (await session.url()).startsWith('cv://app/'), 30000, 'the main page');
  await waitFor(() => js('return !!window.__CV__'), 30000, 'the page client');
  await session.executeAsync('const d = arguments[0]; window.__CV__.invoke("add_offline_account", { name: "Bench" }).then(d, d);');
  // A game's output comes long after the launcher started: the game starts once the launcher and
  // its windows are idle (start-up drawing and data loading over), so that they do not share the
  // cores with the flood. Whole processes count here, drawing threads included.
  const busy = () => children(app.pid).reduce((sum, p) => {
    try {
      const f = readFileSync(`/proc/${p}/stat`, 'utf8').split(') ')[1].split(' ');
      return sum + (Number(f[11]) + Number(f[12])) / TICKS;
    } catch {
      return sum;
    }
  }, 0);
  const settle = async (what) => {
    const settled = await waitFor(
      async () => {
        const c0 = busy();
        await new Promise((r) => setTimeout(r, 500));
        return busy() - c0 < 0.05 ? true : null;
      },
      30000,
      what,
    ).catch(() => false);
    if (!settled) console.log(`note: ${what} was still busy when the game started`);
  };
  await settle('the launcher');
  const before = new Set(webProcesses(app.pid));
  await session.executeAsync('const d = arguments[0]; window.__CV__.invoke("open_logs_window", {}).then(() => d(1));');
  const logsHandle = await switchTo((u) => u.includes('window=logs'));
  await waitFor(() => js('return !!document.querySelector(".lw-tabs")'), 30000, 'the logs view');
  // The logs window's web process is the one that appeared with it (else the newest).
  const procs = webProcesses(app.pid);
  const fresh = procs.filter((p) => !before.has(p));
  const logsPid = (fresh.length ? fresh : procs).sort((a, b) => stat(b).start - stat(a).start)[0];
  await settle('the logs window');
  // Frame recorder and a line counter in the logs window.
  await session.executeAsync(`const [last, done] = arguments;
    window.__bench = { frames: [], got: 0, first: 0, end: 0, run: true };
    window.__CV__.listen('game-log', (e) => {
      const b = window.__bench;
      b.got++;
      if (!b.first) b.first = performance.now();
      if (e.payload.line === last && !b.end) b.end = performance.now();
    }).then(() => window.__CV__.listen('game-exit', () => { window.__bench.exited = true; })).then(() => {
      let prev = performance.now();
      const tick = (t) => { window.__bench.frames.push([t - prev, window.__bench.got]); prev = t; if (window.__bench.run) requestAnimationFrame(tick); };
      requestAnimationFrame(tick);
      done(1);
    });`, [LAST]);
  const cpu0 = stat(logsPid).cpu;
  const ui0 = stat(app.pid).cpu;
  const t0 = Date.now();
  // The game is launched from the main window, as the user does.
  await switchTo((u) => u.startsWith('cv://app/') && !u.includes('window=logs'));
  const launched = await session.executeAsync(
    `const [id, done] = arguments;
     window.__CV__.invoke('launch_instance', { id, server: null }).then(() => done(null), (e) => done(String(e)));`,
    [INSTANCE],
  );
  if (launched) throw new Error(`the launch failed: ${launched}`);
  await session.switchTo(logsHandle);
  const ended = await waitFor(() => js('return window.__bench.end > 0 ? "end" : window.__bench.exited ? "exit" : null'), 300000, 'the whole flood in the logs window');
  if (ended === 'exit') throw new Error('the stand-in game ended before its flood did');
  await new Promise((r) => setTimeout(r, 300));
  const wall = (Date.now() - t0) / 1000;
  const cpu1 = stat(logsPid).cpu;
  const ui1 = stat(app.pid).cpu;
  const got = await js('window.__bench.run = false; return window.__bench;');
  // The flood's frames are those that ended once the game's output had begun; the ones before
  // cover the game's start (its JVM starting, the main window greeting it), shown apart.
  const recorded = got.frames.slice(1);
  const starting = recorded.filter(([, n]) => n === 0).map(([ms]) => ms);
  const flood = recorded.filter(([, n]) => n > 0);
  const frames = flood.map(([ms]) => ms);
  const longAt = flood.filter(([ms]) => ms > 50).map(([ms, n]) => `${ms.toFixed(0)} ms after ${n} lines`);
  const rows = (await js(logLinesScript())).length;
  const long = frames.filter((f) => f > 50);
  const worst = Math.max(0, ...frames);
  const sorted = [...frames].sort((a, b) => a - b);
  const pct = (q) => (sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))] : 0).toFixed(1);
  const secs = (got.end - got.first) / 1000;
  console.log(`page bench: ${got.got} game-log lines reached the logs window in ${secs.toFixed(1)} s (${Math.round(got.got / secs)}/s)`);
  console.log(`frames in the logs window while the game started: ${starting.length}, longest ${Math.max(0, ...starting).toFixed(1)} ms`);
  console.log(`frames in the logs window during the flood: ${frames.length}, longer than 50 ms: ${long.length}, longest ${worst.toFixed(1)} ms (median ${pct(0.5)}, 95th percentile ${pct(0.95)}, 99th ${pct(0.99)})`);
  if (longAt.length) console.log(`long frames: ${longAt.join(', ')}`);
  console.log(`logs window main-thread busy share: ${((100 * (cpu1 - cpu0)) / wall).toFixed(1)} % over ${wall.toFixed(1)} s`);
  console.log(`launcher main-thread busy share: ${((100 * (ui1 - ui0)) / wall).toFixed(1)} %`);
  console.log(`rows kept in the tab: ${rows} (cap 3001)`);
} finally {
  await session
    .executeAsync('const [id, done] = arguments; window.__CV__.invoke("kill_game", { id }).then(done, done);', [INSTANCE])
    .catch(() => {});
  await session.close();
  await app.stop();
  await wd.stop();
  rmSync(home, { recursive: true, force: true });
}
