// A game outlives the launcher window that started it: closing the window ends the launcher but
// not the game. The next launcher run finds the game again, counts its instance as running (a
// second Play and a delete are refused) and can stop it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { prepareStandinGame } from './standin.mjs';
import { processEnded, startLauncher, waitFor } from './webdriver.mjs';

const binary = process.env.CV_E2E_BINARY;
const driver = process.env.CV_E2E_DRIVER;
const standinJar = process.env.CV_E2E_STANDIN_JAR;
const outDir = process.env.CV_E2E_OUT;
const home = mkdtempSync(join(process.env.CV_E2E_WORK ?? '/tmp', 'home-'));
const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, 'config'), XDG_DATA_HOME: join(home, 'data') };
const instance = 'e2e-orphan';

let run = null;
let gamePid = null;
let configDir, dataDir;

const call = (name, args) =>
  run.session.executeAsync(
    `const [name, args, done] = arguments;
     window.__CV__.invoke(name, args).then((ok) => done({ ok }), (err) => done({ err }));`,
    [name, args],
  );
const js = (body, args = []) => run.session.execute(body, args);

// Running means listed by the kernel and not yet ended (an ended orphan may wait as a zombie for
// whoever reaps it).
const runs = (pid) => !processEnded(pid);

async function start() {
  run = await startLauncher({ binary, driver, env });
  await waitFor(async () => (await run.session.url()).startsWith('cv://app/'), 20000, 'the main page');
  await waitFor(
    () => js('return typeof window.__CV__ === "object" && !!document.querySelector(".shell") && !document.querySelector(".splash")'),
    30000,
    'the page',
  );
}

before(() => {
  ({ configDir, dataDir } = prepareStandinGame({ home, jar: standinJar, instance, name: 'E2E orphan', jvmArgs: '-Dstandin.wait=true' }));
  const settings = join(configDir, 'settings.json');
  writeFileSync(settings, JSON.stringify({ ...JSON.parse(readFileSync(settings, 'utf8')), onboarded: true }));
});

after(async () => {
  if (run) {
    await run.session.close();
    await run.app.stop();
    await run.wd.stop();
  }
  // Whatever failed above, no game of this test outlives it.
  if (gamePid && runs(gamePid)) process.kill(gamePid, 'SIGKILL');
});

test('a game left running by a closed launcher is found again after a restart', async () => {
  await start();
  assert.deepEqual(await call('add_offline_account', { name: 'Tester' }), { ok: null });
  // An enabled clip buffer keeps the launcher alive (hidden) while a game runs: switch it off.
  const clips = (await call('clips_get_settings', {})).ok;
  assert.equal((await call('clips_set_settings', { s: { ...clips, enabled: false } })).ok.enabled, false);
  assert.deepEqual(await call('launch_instance', { id: instance, server: null }), { ok: null });
  const note = join(dataDir, 'instances', instance, 'running-game.json');
  gamePid = JSON.parse(readFileSync(note, 'utf8')).pid;
  assert.ok(runs(gamePid));
  assert.match(readFileSync(`/proc/${gamePid}/cmdline`, 'utf8'), /cv\.standin\.Game/);

  // Closing the window ends the launcher (no clip buffer, no social session); the game runs on.
  await js('setTimeout(() => document.querySelector(".titlebar .win-btn.close").click(), 100); return true;');
  assert.deepEqual(await run.app.exit(20000), { code: 0, signal: null });
  await run.session.close();
  await run.wd.stop();
  run = null;
  assert.ok(runs(gamePid), 'the game outlives the launcher');

  await start();
  assert.deepEqual((await call('running_games', {})).ok, [instance]);
  assert.deepEqual(await call('launch_instance', { id: instance, server: null }), { err: 'This instance is already running' });
  assert.deepEqual(await call('delete_instance', { id: instance }), {
    err: "This instance's game is running or starting. Close it first.",
  });
  assert.ok(runs(gamePid));

  // The window shows the instance as running, its Play button unavailable.
  await js('document.querySelector(`.sidebar .navbtn[aria-label="Instances"]`).click(); return true;');
  // The card may be drawn before the page has read which games run: read once it shows running.
  const card = await waitFor(
    () =>
      js(`const c = [...document.querySelectorAll('.icard')].find((c) => c.querySelector('.icard-name')?.textContent === 'E2E orphan');
          return c?.classList.contains('running') && { running: true, playDisabled: c.querySelector('.icard-play').disabled };`),
    15000,
    'the instance card shown running',
  );
  assert.deepEqual(card, { running: true, playDisabled: true });
  if (outDir) writeFileSync(join(outDir, 'restart-orphan-running.png'), Buffer.from(await run.session.screenshot(), 'base64'));

  // Stopped from the launcher, its end is reported as a launched game's is.
  await run.session.executeAsync(
    `const done = arguments[0];
     window.__exits = [];
     window.__CV__.listen('game-exit', (e) => window.__exits.push(e.payload)).then(() => done(true));`,
  );
  assert.deepEqual(await call('kill_game', { id: instance }), { ok: null });
  const exit = await waitFor(() => js('return window.__exits[0] ?? null'), 20000, 'game-exit');
  assert.equal(exit.instance, instance);
  assert.equal(exit.code, null);
  assert.equal(exit.crash, null);
  await waitFor(() => !runs(gamePid), 10000, 'the game to end');
  assert.deepEqual((await call('running_games', {})).ok, []);
  assert.ok(!existsSync(note));

  const log = readFileSync(join(configDir, 'launcher.log'), 'utf8');
  assert.match(log, new RegExp(`game ${instance} of an earlier launcher run still runs, pid ${gamePid}`));
  assert.match(log, new RegExp(`game ${instance} exited: code None, \\d+s, killed by launcher: true`));
});
