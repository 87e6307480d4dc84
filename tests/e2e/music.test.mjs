// The music mini-player in the real web view, following a real MPRIS player on the test run's
// session bus: the track and its cover appear, play/pause reaches the player and the player's
// new state comes back; a screenshot of the window is kept.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { png } from './fake-services.mjs';
import { startLauncher, waitFor } from './webdriver.mjs';

const binary = process.env.CV_E2E_BINARY;
const driver = process.env.CV_E2E_DRIVER;
const outDir = process.env.CV_E2E_OUT;
const fakePlayer = process.env.CV_E2E_FAKE_PLAYER;
const home = mkdtempSync(join(process.env.CV_E2E_WORK ?? '/tmp', 'music-home-'));
const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, 'config'), XDG_DATA_HOME: join(home, 'data') };

// A 48x48 cover in the accent red, written as a real PNG.
const coverPng = () => png(48, 48, (x, y) => [0xe1, (x * 3) & 0xff, 0x38 + y, 0xff]);

let player = null;
let calls = [];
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

test('the mini-player follows an MPRIS player and sends play/pause to it', async () => {
  assert.ok(fakePlayer, 'CV_E2E_FAKE_PLAYER names the fake player');
  const cover = join(home, 'cover.png');
  writeFileSync(cover, coverPng());
  player = spawn(fakePlayer, ['e2eplayer', cover], { stdio: ['pipe', 'pipe', 'inherit'] });
  let out = '';
  player.stdout.on('data', (d) => {
    out += d.toString();
    calls = out.split('\n').filter(Boolean);
  });
  await waitFor(() => calls.includes('ready'), 15000, 'the fake player');

  const configDir = join(home, 'config', 'CorvaneClient');
  mkdirSync(configDir, { recursive: true });
  writeFileSync(join(configDir, 'settings.json'), JSON.stringify({ language: 'en', onboarded: true }));
  run = await startLauncher({ binary, driver, env });
  await waitFor(async () => (await run.session.url()).startsWith('cv://app/'), 20000, 'the main page');
  await waitFor(() => js('return !!document.querySelector(".shell") && !document.querySelector(".splash")'), 30000, 'the splash to leave');

  // The player shows the track, its details and the cover read from the player's file.
  const shown = await waitFor(
    () => js('const t = document.querySelector(".mplayer .mp-track b"); return t && t.textContent === "Night Drive" ? t.textContent : null'),
    20000,
    'the track in the mini-player',
  );
  assert.equal(shown, 'Night Drive');
  assert.equal(await js('return document.querySelector(".mplayer .mp-track small").textContent'), 'Corvane Test Band · End to End');
  const background = await waitFor(() => js('return document.querySelector(".mp-cover").style.backgroundImage'), 10000, 'the cover');
  assert.match(background, /data:image\/png;base64,/);
  assert.match(await js('return document.querySelector(".mp-bar").textContent'), /4:05/);
  assert.ok(await js('return document.querySelector(".music-nav").classList.contains("on")'), 'the sidebar shows music playing');
  assert.equal(await js('return document.querySelector(".mplayer .pp").getAttribute("aria-label")'), 'Pause');

  // Play/pause goes to the player on the bus; its new state comes back to the page.
  await js('document.querySelector(".mplayer .pp").click()');
  await waitFor(() => calls.includes('PlayPause'), 10000, 'PlayPause on the bus');
  await waitFor(() => js('return document.querySelector(".mplayer").classList.contains("paused")'), 10000, 'the paused player');
  assert.equal(await js('return document.querySelector(".mplayer .pp").getAttribute("aria-label")'), 'Play');

  // Next goes to the player too.
  await js('document.querySelector(".mplayer .mp-ctrl button[aria-label=Next]").click()');
  await waitFor(() => calls.includes('Next'), 10000, 'Next on the bus');

  // The list of players names the fake one by its Identity.
  await js('document.querySelector(".mp-tabs button").click()');
  await waitFor(() => js('return !!document.querySelector(".mp-lists .pl")'), 10000, 'the player list');
  assert.match(await js('return document.querySelector(".mp-lists").textContent'), /E2E Player/);

  writeFileSync(join(outDir, 'music-player.png'), Buffer.from(await run.session.screenshot(), 'base64'));
});

// The sidebar's music entry switches the player and shows which way it stands: pressed and lit
// (an accent light, the icon at full strength) while the player shows, neither while it is hidden.
test("the sidebar's music entry is pressed and lit while the player shows", async () => {
  assert.ok(run, 'the launcher from the first test');
  const entry = () =>
    js(`const b = document.querySelector(".music-nav"); const light = getComputedStyle(b, "::after");
      return { pressed: b.getAttribute("aria-pressed"), light: light.content !== "none" && light.display !== "none" ? light.backgroundColor : null,
        colour: getComputedStyle(b).color, playing: b.classList.contains("on"), player: !!document.querySelector(".mplayer") }`);
  // Away from the pointer, which would light any entry it rests on.
  await run.session.cmd('POST', '/actions', { actions: [{ type: 'pointer', id: 'mouse', actions: [{ type: 'pointerMove', x: 700, y: 400, origin: 'viewport' }] }] });
  // The entry's colours change in a short transition: read once it is over.
  await run.session.settled('the sidebar');
  const shown = await entry();
  const accent = await js('return getComputedStyle(document.documentElement).getPropertyValue("--red").trim()');
  assert.equal(shown.pressed, 'true');
  assert.equal(shown.player, true);
  assert.ok(shown.light, 'the light is on');
  assert.equal(shown.light, await js('const d = document.createElement("i"); d.style.color = arguments[0]; document.body.append(d); const c = getComputedStyle(d).color; d.remove(); return c', [accent]));
  writeFileSync(join(outDir, 'music-entry-lit.png'), Buffer.from(await run.session.screenshot(), 'base64'));

  await js('document.querySelector(".music-nav").click()');
  await waitFor(async () => (await entry()).pressed === 'false', 10000, 'the entry released');
  await run.session.settled('the released entry');
  const hidden = await entry();
  assert.equal(hidden.player, false);
  assert.equal(hidden.light, null, 'the light is off');
  // A playing entry keeps the accent of its own state either way.
  if (!hidden.playing) assert.notEqual(hidden.colour, shown.colour, 'the icon dims');
  writeFileSync(join(outDir, 'music-entry-off.png'), Buffer.from(await run.session.screenshot(), 'base64'));

  await js('document.querySelector(".music-nav").click()');
  await waitFor(async () => (await entry()).pressed === 'true', 10000, 'the entry pressed again');

  // The narrow sidebar (a window under 900 px) shows the light beside the icon too.
  for (const id of spawnSync('xdotool', ['search', '--onlyvisible', '--pid', String(run.app.pid)], { encoding: 'utf8', timeout: 10000 }).stdout.split('\n').filter(Boolean)) {
    assert.equal(spawnSync('xdotool', ['windowsize', id, '860', '640'], { timeout: 10000 }).status, 0);
  }
  await waitFor(() => js('return innerWidth === 860 && !document.querySelector(".sidebar.wide")'), 15000, 'the narrow sidebar');
  await run.session.settled('the narrow sidebar');
  assert.equal((await entry()).light, shown.light, 'the light in the narrow sidebar');
  writeFileSync(join(outDir, 'music-entry-lit-narrow.png'), Buffer.from(await run.session.screenshot(), 'base64'));
});
