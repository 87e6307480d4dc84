// Page bench for long lists: the instances page with hundreds of cards scrolled from top to
// bottom, then one instance's Log tab while its game (the stand-in) writes 20,000 lines at 2,000
// per second through the real road, as flood.mjs measures the logs window. Prints the frames longer
// than 50 ms in both, the longest frame, and whether the log tab's line cap held.
// usage (under X and a session bus, see run.sh): CV_E2E_STANDIN_JAR=<stand-in game jar>
//        node lists.mjs <launcher binary> [instances] [events] [rate]
import { readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { prepareStandinGame } from '../../tests/e2e/standin.mjs';
import { logLinesScript, startLauncher, waitFor } from '../../tests/e2e/webdriver.mjs';
import { benchHome, cpuSeconds, damageFigures, frameFigures, recorderScript, settle, startDamage, writeBenchInstances } from './common.mjs';

const [binary, countArg, eventsArg, rateArg] = process.argv.slice(2);
const COUNT = Number(countArg ?? 400);
const EVENTS = Number(eventsArg ?? 20000);
const RATE = Number(rateArg ?? 2000);
const driver = process.env.CV_E2E_DRIVER ?? 'WebKitWebDriver';
const { home, env } = benchHome('cv-lists-bench-');
const GAME = 'bench-game';
const LAST = 'waiting to be killed'; // the stand-in's line after its flood

// One of the cards is a game that can run (the stand-in); the others are written as a user's data
// folder holds them, groups giving the page folders.
const { configDir } = prepareStandinGame({
  home,
  jar: process.env.CV_E2E_STANDIN_JAR,
  instance: GAME,
  name: 'Bench game',
  jvmArgs: `-XX:ParallelGCThreads=1 -XX:ConcGCThreads=1 -XX:CICompilerCount=2 -Dstandin.wait=true -Dstandin.lines=${EVENTS} -Dstandin.rate=${RATE}`,
});
const settings = JSON.parse(readFileSync(join(configDir, 'settings.json'), 'utf8'));
delete settings.language; // the page in its own default language, as the selectors below read it
writeFileSync(join(configDir, 'settings.json'), JSON.stringify({ ...settings, onboarded: true }));
writeBenchInstances(home, COUNT - 1, { groups: 7, extra: (i) => ({ recordingMode: i % 5 === 0 }) });

const { app, wd, session } = await startLauncher({ binary, driver, env });
const js = (body, args = []) => session.execute(body, args);
try {
  await waitFor(async () => (await session.url()).startsWith('cv://app/'), 30000, 'the main page');
  await waitFor(() => js('return !!document.querySelector(".shell") && !document.querySelector(".splash")'), 60000, 'the shell');
  await session.executeAsync('const d = arguments[0]; window.__CV__.invoke("add_offline_account", { name: "Bench" }).then(d, d);');
  await js('document.querySelector(".sidebar .navbtn[aria-label=\'Instance\']").click(); return 1');
  await waitFor(() => js(`return document.querySelector(".instances-page .muted")?.textContent.startsWith("${COUNT} ")`), 60000, 'every instance');
  await settle(app.pid, 'the instances page');

  // Scroll the whole grid at 40 px a frame.
  const scrollCpu = cpuSeconds(app.pid);
  startDamage();
  await js(`window.__scroll = { frames: [], done: false };
    const box = document.querySelector('.page-wrap');
    let prev = performance.now();
    const step = (t) => {
      window.__scroll.frames.push(t - prev);
      prev = t;
      box.scrollTop += 40;
      if (box.scrollTop + box.clientHeight < box.scrollHeight - 1) requestAnimationFrame(step);
      else window.__scroll.done = true;
    };
    requestAnimationFrame(step);
    return true;`);
  await waitFor(() => js('return window.__scroll.done'), 300000, 'the end of the grid');
  const scrolled = (await js('return window.__scroll.frames')).slice(1);
  frameFigures('cards', `instances page, ${COUNT} cards scrolled`, scrolled);
  await damageFigures('cards', 'the scroll', scrolled.length);
  console.log(`CPU time of the launcher's processes for the scroll: ${(cpuSeconds(app.pid) - scrollCpu).toFixed(2)} s`);

  // The game's Log tab while the game floods it.
  await js(`[...document.querySelectorAll(".icard")].find((c) => c.querySelector(".icard-name")?.textContent === "Bench game").click(); return 1`);
  await waitFor(() => js('return !!document.querySelector(".tabs")'), 30000, 'the instance page');
  await js('[...document.querySelectorAll(".tab")].find((t) => t.textContent === "Log").click(); return 1');
  await waitFor(() => js('return !!document.querySelector(".log-tab .logbox")'), 30000, 'the log tab');
  await settle(app.pid, 'the log tab');
  await session.executeAsync(recorderScript, [GAME, LAST]);
  const floodCpu = cpuSeconds(app.pid, false);
  startDamage();
  const launched = await session.executeAsync(
    `const [id, done] = arguments;
     window.__CV__.invoke('launch_instance', { id, server: null }).then(() => done(null), (e) => done(String(e)));`,
    [GAME],
  );
  if (launched) throw new Error(`the launch failed: ${launched}`);
  const ended = await waitFor(() => js('return window.__bench.end > 0 ? "end" : window.__bench.exited ? "exit" : null'), 300000, 'the whole flood in the log tab');
  if (ended === 'exit') throw new Error('the stand-in game ended before its flood did');
  await waitFor(async () => (await js(logLinesScript('.log-tab'))).some(([t]) => t.includes(LAST)), 60000, 'the last line in the tab');
  const got = await js('window.__bench.run = false; return window.__bench;');
  const spent = cpuSeconds(app.pid, false) - floodCpu;
  // The flood's frames are those that ended once the game's output had begun.
  const flood = got.frames.slice(1).filter(([, n]) => n > 0);
  const secs = (got.end - got.first) / 1000;
  console.log(`${got.got} game-log lines reached the log tab in ${secs.toFixed(1)} s (${Math.round(got.got / secs)}/s)`);
  frameFigures('log-tab', 'frames in the log tab during the flood', flood.map(([ms]) => ms));
  await damageFigures('log-tab', 'the flood', flood.length);
  console.log(`CPU time of the launcher's processes (game excluded) during the flood: ${spent.toFixed(2)} s`);
  const longAt = flood.filter(([ms]) => ms > 50).map(([ms, n]) => `${ms.toFixed(0)} ms after ${n} lines`);
  if (longAt.length) console.log(`long frames: ${longAt.join(', ')}`);
  console.log(`rows kept in the log tab: ${(await js(logLinesScript('.log-tab'))).length} (cap 3001)`);
} finally {
  await session
    .executeAsync('const [id, done] = arguments; window.__CV__.invoke("kill_game", { id }).then(done, done);', [GAME])
    .catch(() => {});
  await session.close();
  await app.stop();
  await wd.stop();
  rmSync(home, { recursive: true, force: true });
}
