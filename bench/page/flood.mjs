// Page bench: a stand-in game writes 20,000 log lines at 2,000 per second while the logs window of
// the real launcher shows them; prints the frames longer than 50 ms, the main-thread busy share of
// the logs window's web process, and whether the per-tab line cap held. The lines take the real
// road: the game's output streams, the launcher's reader and its batched delivery to the windows.
// usage (under X and a session bus, see run.sh): CV_E2E_STANDIN_JAR=<stand-in game jar>
//        node flood.mjs <launcher binary> [events] [rate]
import { rmSync } from 'node:fs';
import { prepareStandinGame } from '../../tests/e2e/standin.mjs';
import { logLinesScript, startLauncher, waitFor } from '../../tests/e2e/webdriver.mjs';
import { benchHome, damageFigures, frameFigures, recorderScript, settle, startDamage, stat, webProcesses } from './common.mjs';

const [binary, eventsArg, rateArg] = process.argv.slice(2);
const EVENTS = Number(eventsArg ?? 20000);
const RATE = Number(rateArg ?? 2000);
const driver = process.env.CV_E2E_DRIVER ?? 'WebKitWebDriver';
const { home, env } = benchHome('cv-page-bench-');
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
  // its windows are idle, so that they do not share the cores with the flood.
  await settle(app.pid, 'the launcher');
  const before = new Set(webProcesses(app.pid));
  await session.executeAsync('const d = arguments[0]; window.__CV__.invoke("open_logs_window", {}).then(() => d(1));');
  const logsHandle = await switchTo((u) => u.includes('window=logs'));
  await waitFor(() => js('return !!document.querySelector(".lw-tabs")'), 30000, 'the logs view');
  // The logs window's web process is the one that appeared with it (else the newest).
  const procs = webProcesses(app.pid);
  const fresh = procs.filter((p) => !before.has(p));
  const logsPid = (fresh.length ? fresh : procs).sort((a, b) => stat(b).start - stat(a).start)[0];
  await settle(app.pid, 'the logs window');
  // Frame recorder and a line counter in the logs window.
  await session.executeAsync(recorderScript, [null, LAST]);
  const cpu0 = stat(logsPid).cpu;
  const ui0 = stat(app.pid).cpu;
  const t0 = Date.now();
  startDamage();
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
  const secs = (got.end - got.first) / 1000;
  console.log(`page bench: ${got.got} game-log lines reached the logs window in ${secs.toFixed(1)} s (${Math.round(got.got / secs)}/s)`);
  console.log(`frames in the logs window while the game started: ${starting.length}, longest ${Math.max(0, ...starting).toFixed(1)} ms`);
  frameFigures('logs-window', 'frames in the logs window during the flood', frames);
  await damageFigures('logs-window', 'the flood', frames.length);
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
