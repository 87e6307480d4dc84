// The launcher's own sounds in the real web view: once the page has played one, WebKit shows the
// web view on the session bus as an MPRIS player. The mini-player must never take that for the
// user's music: with no other player it stays empty, and with a real one it shows and lists only
// that one. A screenshot of the window is kept.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { promisify } from 'node:util';
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startLauncher, waitFor } from './webdriver.mjs';

const binary = process.env.CV_E2E_BINARY;
const driver = process.env.CV_E2E_DRIVER;
const outDir = process.env.CV_E2E_OUT;
const fakePlayer = process.env.CV_E2E_FAKE_PLAYER;
const home = mkdtempSync(join(process.env.CV_E2E_WORK ?? '/tmp', 'own-player-home-'));
const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, 'config'), XDG_DATA_HOME: join(home, 'data') };
const run$ = promisify(execFile);
const W3C_ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

let player = null;
let run = null;
after(async () => {
  if (run) {
    await run.session.close();
    await run.app.stop();
    await run.wd.stop();
  }
  if (player) player.kill('SIGTERM');
});

const js = (body, args = []) => run.session.execute(body, args);
const invoke = (name, args = {}) =>
  run.session.executeAsync(
    `const [name, args, done] = arguments;
     window.__CV__.invoke(name, args).then((ok) => done({ ok }), (err) => done({ err }));`,
    [name, args],
  );

// The MPRIS names on the test run's bus.
async function mprisNames() {
  const { stdout } = await run$('dbus-send', [
    '--session', '--print-reply', '--dest=org.freedesktop.DBus', '/org/freedesktop/DBus',
    'org.freedesktop.DBus.ListNames',
  ]);
  return [...stdout.matchAll(/string "(org\.mpris\.MediaPlayer2\.[^"]+)"/g)].map((m) => m[1]);
}

test('the mini-player never shows the launcher itself after the page played a sound', async () => {
  assert.ok(fakePlayer, 'CV_E2E_FAKE_PLAYER names the fake player');
  const configDir = join(home, 'config', 'CorvaneClient');
  mkdirSync(configDir, { recursive: true });
  writeFileSync(join(configDir, 'settings.json'), JSON.stringify({ language: 'en', onboarded: true }));
  run = await startLauncher({ binary, driver, env });
  await waitFor(async () => (await run.session.url()).startsWith('cv://app/'), 20000, 'the main page');
  await waitFor(() => js('return !!document.querySelector(".shell") && !document.querySelector(".splash")'), 30000, 'the splash to leave');

  // A sound from the page, as its interface sounds are made, started from a real click.
  await js(`const b = document.createElement('button');
    b.id = 'cv-e2e-beep';
    b.textContent = 'beep';
    b.style = 'position:fixed;left:0;top:0;z-index:99999';
    b.onclick = () => {
      const ctx = new AudioContext();
      const osc = ctx.createOscillator();
      osc.connect(ctx.destination);
      osc.start();
      osc.stop(ctx.currentTime + 0.5);
      window.__beep = ctx;
    };
    document.body.appendChild(b);`);
  const beep = await run.session.cmd('POST', '/element', { using: 'css selector', value: '#cv-e2e-beep' });
  await run.session.cmd('POST', `/element/${beep[W3C_ELEMENT]}/click`, {});
  const own = await waitFor(async () => {
    const names = await mprisNames();
    return names.length ? names : null;
  }, 20000, "the web view's own player on the bus");

  // Only the launcher's own player is on the bus: there is nothing to show.
  const alone = await invoke('media_state', { prefer: null, knownThumb: '*' });
  assert.deepEqual(alone, { ok: null }, `own players ${own.join(', ')}`);
  const steer = await invoke('media_command', { command: 'next' });
  assert.deepEqual(steer, { err: 'Nothing is playing' });

  // A real player appears: it is shown, and it is the only one listed.
  player = spawn(fakePlayer, ['e2eplayer'], { stdio: ['pipe', 'pipe', 'inherit'] });
  let out = '';
  player.stdout.on('data', (d) => {
    out += d.toString();
  });
  await waitFor(() => out.includes('ready'), 15000, 'the fake player');
  await waitFor(
    () => js('const t = document.querySelector(".mplayer .mp-track b"); return t && t.textContent === "Night Drive"'),
    20000,
    'the real player in the mini-player',
  );
  const state = await invoke('media_state', { prefer: own[0], knownThumb: '*' });
  assert.equal(state.ok.id, 'org.mpris.MediaPlayer2.e2eplayer');
  assert.deepEqual(state.ok.sessions.map((s) => s.id), ['org.mpris.MediaPlayer2.e2eplayer']);

  await js('document.querySelector(".mp-tabs button").click()');
  await waitFor(() => js('return !!document.querySelector(".mp-lists .pl")'), 10000, 'the player list');
  const listed = await js('return document.querySelector(".mplayer").textContent');
  assert.match(listed, /E2E Player/);
  assert.doesNotMatch(listed, /corvane-client/i);

  writeFileSync(join(outDir, 'music-own-player.png'), Buffer.from(await run.session.screenshot(), 'base64'));
});
