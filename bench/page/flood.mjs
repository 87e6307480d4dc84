// Page bench: floods 20,000 game-log events at 2,000 per second into the logs window of the real
// launcher and prints the frames longer than 50 ms, the main-thread busy share of the logs
// window's web process, and whether the per-tab line cap held.
// usage (under X and a session bus, see run.sh): node flood.mjs <launcher binary> [events] [rate]
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { logLinesScript, startLauncher, waitFor } from '../../tests/e2e/webdriver.mjs';

const [binary, eventsArg, rateArg] = process.argv.slice(2);
const EVENTS = Number(eventsArg ?? 20000);
const RATE = Number(rateArg ?? 2000);
const driver = process.env.CV_E2E_DRIVER ?? 'WebKitWebDriver';
const home = mkdtempSync(join(tmpdir(), 'cv-page-bench-'));
const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, 'config'), XDG_DATA_HOME: join(home, 'data') };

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
  // A game's output comes long after the launcher started: the flood waits until the launcher and
  // its pages are idle (start-up drawing and data loading over), so that they do not share the
  // cores with the flood. Whole processes count here, drawing threads included.
  const busy = () => children(app.pid).reduce((sum, p) => {
    try {
      const f = readFileSync(`/proc/${p}/stat`, 'utf8').split(') ')[1].split(' ');
      return sum + (Number(f[11]) + Number(f[12])) / TICKS;
    } catch {
      return sum;
    }
  }, 0);
  const settled = await waitFor(
    async () => {
      const c0 = busy();
      await new Promise((r) => setTimeout(r, 500));
      return busy() - c0 < 0.05 ? true : null;
    },
    30000,
    'the launcher to settle',
  ).catch(() => false);
  if (!settled) console.log('note: the launcher was still busy when the flood began');
  const before = new Set(webProcesses(app.pid));
  await session.executeAsync('const d = arguments[0]; window.__CV__.invoke("open_logs_window", {}).then(() => d(1));');
  const logsHandle = await switchTo((u) => u.includes('window=logs'));
  await waitFor(() => js('return !!document.querySelector(".lw-tabs")'), 30000, 'the logs view');
  // The logs window's web process is the one that appeared with it (else the newest).
  const procs = webProcesses(app.pid);
  const fresh = procs.filter((p) => !before.has(p));
  const logsPid = (fresh.length ? fresh : procs).sort((a, b) => stat(b).start - stat(a).start)[0];
  // Frame recorder and an event counter in the logs window.
  await session.executeAsync(`const done = arguments[0];
    window.__bench = { frames: [], got: 0, last: 0, run: true };
    window.__CV__.listen('game-log', () => { window.__bench.got++; }).then(() => {
      let prev = performance.now();
      const tick = (t) => { window.__bench.frames.push(t - prev); prev = t; if (window.__bench.run) requestAnimationFrame(tick); };
      requestAnimationFrame(tick);
      done(1);
    });`);
  // The flood comes from the main window, as a game's output comes from the launcher: the logs
  // window's own process only receives and draws it. The main window gets no frames under the
  // logs window here (no window manager), so the sender paces itself with timers, not frames.
  const cpu0 = stat(logsPid).cpu;
  const ui0 = stat(app.pid).cpu;
  const t0 = Date.now();
  // Batches every 10 ms keep the rate even; each event takes the native broadcast road.
  // Started here and polled below: the flood outlasts one WebDriver script call.
  await switchTo((u) => u.startsWith('cv://app/') && !u.includes('window=logs'));
  await js(
    `const [total, rate] = arguments;
     window.__flood = null;
     const done = (r) => { window.__flood = r; };
     const per = Math.max(1, Math.round(rate / 100));
     let n = 0;
     const start = performance.now();
     const step = () => {
       const due = Math.min(total, Math.floor(((performance.now() - start) / 1000) * rate) + per);
       while (n < due) {
         const i = n++;
         window.__CV__.event.emit('game-log', { instance: 'bench', line: '[12:00:00] [Render thread/' + (i % 50 ? 'INFO' : 'WARN') + ']: line ' + i + ' ' + 'x'.repeat(i % 120) });
       }
       if (n < total) setTimeout(step, 10); else done({ n, ms: performance.now() - start });
     };
     step();
     return true;`,
    [EVENTS, RATE],
  );
  const sent = await waitFor(() => js('return window.__flood'), 300000, 'the flood to be sent');
  await session.switchTo(logsHandle);
  await waitFor(() => js(`return window.__bench.got >= ${EVENTS}`), 300000, 'every event in the logs window');
  await new Promise((r) => setTimeout(r, 300));
  const wall = (Date.now() - t0) / 1000;
  const cpu1 = stat(logsPid).cpu;
  const ui1 = stat(app.pid).cpu;
  const frames = (await js('window.__bench.run = false; return window.__bench.frames;')).slice(1);
  const rows = (await js(logLinesScript())).length;
  const long = frames.filter((f) => f > 50);
  const worst = Math.max(0, ...frames);
  console.log(`page bench: ${sent.n} game-log events sent in ${(sent.ms / 1000).toFixed(1)} s (${Math.round(sent.n / (sent.ms / 1000))}/s)`);
  console.log(`frames in the logs window: ${frames.length}, longer than 50 ms: ${long.length}, longest ${worst.toFixed(1)} ms`);
  console.log(`logs window main-thread busy share: ${((100 * (cpu1 - cpu0)) / wall).toFixed(1)} % over ${wall.toFixed(1)} s`);
  console.log(`launcher main-thread busy share: ${((100 * (ui1 - ui0)) / wall).toFixed(1)} %`);
  console.log(`rows kept in the tab: ${rows} (cap 3001)`);
} finally {
  await session.close();
  await app.stop();
  await wd.stop();
  rmSync(home, { recursive: true, force: true });
}
