// Page bench for long lists: 400 instances on the instances page scrolled from top to bottom, then
// 20,000 game-log lines at 2,000 per second into one instance's log tab. Prints the frames longer
// than 50 ms in both, the longest frame, and whether the log tab's line cap held.
// usage (under X and a session bus, see run.sh): node lists.mjs <launcher binary> [instances] [events] [rate]
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { logLinesScript, startLauncher, waitFor } from '../../tests/e2e/webdriver.mjs';

const [binary, countArg, eventsArg, rateArg] = process.argv.slice(2);
const COUNT = Number(countArg ?? 400);
const EVENTS = Number(eventsArg ?? 20000);
const RATE = Number(rateArg ?? 2000);
const driver = process.env.CV_E2E_DRIVER ?? 'WebKitWebDriver';
const home = mkdtempSync(join(tmpdir(), 'cv-lists-bench-'));
const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, 'config'), XDG_DATA_HOME: join(home, 'data') };

// The instances are written as a user's data folder holds them; groups give the page folders.
mkdirSync(join(home, 'config', 'CorvaneClient'), { recursive: true });
writeFileSync(join(home, 'config', 'CorvaneClient', 'settings.json'), JSON.stringify({ onboarded: true }));
const loaders = ['fabric', 'quilt', 'forge', 'neoforge', 'vanilla'];
for (let i = 0; i < COUNT; i++) {
  const dir = join(home, 'data', 'CorvaneClient', 'instances', `bench-${i}`);
  mkdirSync(join(dir, 'minecraft'), { recursive: true });
  writeFileSync(
    join(dir, 'instance.json'),
    JSON.stringify({
      name: `Bench ${i}`,
      icon: ['box', 'mc:diamond', 'film@#3b82f6', 'sword'][i % 4],
      group: i % 3 ? `Group ${i % 7}` : '',
      mcVersion: `1.21.${i % 12}`,
      loader: loaders[i % loaders.length],
      created: 1700000000 + i,
      lastPlayed: i % 2 ? 1700500000 + i : 0,
      recordingMode: i % 5 === 0,
    }),
  );
}

const { app, wd, session } = await startLauncher({ binary, driver, env });
const js = (body, args = []) => session.execute(body, args);
const frames = `
  window.__frames = { list: [], run: true };
  let prev = performance.now();
  const tick = (t) => { window.__frames.list.push(t - prev); prev = t; if (window.__frames.run) requestAnimationFrame(tick); };
  requestAnimationFrame(tick);`;
const report = async (what) => {
  const list = (await js('window.__frames.run = false; return window.__frames.list')).slice(1);
  const long = list.filter((f) => f > 50);
  console.log(`${what}: ${list.length} frames, longer than 50 ms: ${long.length}, longest ${Math.max(0, ...list).toFixed(1)} ms`);
};
try {
  await waitFor(async () => (await session.url()).startsWith('cv://app/'), 30000, 'the main page');
  await waitFor(() => js('return !!document.querySelector(".shell") && !document.querySelector(".splash")'), 60000, 'the shell');
  await js('document.querySelector(".sidebar .navbtn[aria-label=\'Instance\']").click(); return 1');
  await waitFor(() => js(`return document.querySelectorAll(".icard:not(.icard-new)").length === ${COUNT}`), 60000, 'every card');

  // Scroll the whole grid at 40 px a frame.
  await js(`${frames}
    const box = document.querySelector('.page-wrap');
    window.__scrolled = false;
    const step = () => {
      box.scrollTop += 40;
      if (box.scrollTop + box.clientHeight < box.scrollHeight - 1) requestAnimationFrame(step);
      else window.__scrolled = true;
    };
    requestAnimationFrame(step);
    return true;`);
  await waitFor(() => js('return window.__scrolled'), 300000, 'the end of the grid');
  await report(`instances page, ${COUNT} cards scrolled`);

  // One instance's log tab under a flood of its own lines.
  await js('document.querySelector(".icard:not(.icard-new)").click(); return 1');
  await waitFor(() => js('return !!document.querySelector(".tabs")'), 30000, 'the instance page');
  const name = await js('return document.querySelector(".ibanner-name").textContent');
  const instance = `bench-${name.replace('Bench ', '')}`;
  await js('[...document.querySelectorAll(".tab")].find((t) => t.textContent === "Log").click(); return 1');
  await waitFor(() => js('return !!document.querySelector(".log-tab .logbox")'), 30000, 'the log tab');
  await js(`${frames}
    const [total, rate, instance] = arguments;
    window.__flood = null;
    const per = Math.max(1, Math.round(rate / 100));
    let n = 0;
    const start = performance.now();
    const step = () => {
      const due = Math.min(total, Math.floor(((performance.now() - start) / 1000) * rate) + per);
      while (n < due) {
        const i = n++;
        window.__CV__.event.emit('game-log', { instance, line: '[12:00:00] [Render thread/' + (i % 50 ? 'INFO' : 'WARN') + ']: line ' + i + ' ' + 'x'.repeat(i % 120) });
      }
      if (n < total) setTimeout(step, 10); else window.__flood = { n, ms: performance.now() - start };
    };
    step();
    return true;`, [EVENTS, RATE, instance]);
  const sent = await waitFor(() => js('return window.__flood'), 300000, 'the flood');
  await waitFor(async () => (await js(logLinesScript('.log-tab'))).at(-1)?.[0].includes(`: line ${EVENTS - 1} `), 60000, 'the last line');
  await report(`log tab, ${sent.n} lines in ${(sent.ms / 1000).toFixed(1)} s`);
  console.log(`rows kept in the log tab: ${(await js(logLinesScript('.log-tab'))).length} (cap 3001)`);
} finally {
  await session.close();
  await app.stop();
  await wd.stop();
  rmSync(home, { recursive: true, force: true });
}
