// A Super chord pressed as hands press it is stored as Super+K every time, in both languages: keys
// through the X server to the focused launcher, Super and K together or Super held from 0.15 s to
// past one poll of the recorder's status (which renders the clip settings again between the two
// presses), twenty tries each.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { spawnSync } from 'node:child_process';
import { setTimeout as delay } from 'node:timers/promises';
import { startLauncher, waitFor } from './webdriver.mjs';

const binary = process.env.CV_E2E_BINARY;
const driver = process.env.CV_E2E_DRIVER;
const home = mkdtempSync(join(process.env.CV_E2E_WORK ?? '/tmp', 'home-'));
const configDir = join(home, 'config', 'CorvaneClient');
const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, 'config'), XDG_DATA_HOME: join(home, 'data') };
const TEXTS = {
  cs: { clips: 'Klipy', listening: 'Stiskni klávesu…' },
  en: { clips: 'Clips', listening: 'Press a key…' },
};
// How long Super is held before K (0: both in one press). The status is asked every 1.5 s, so the
// longest hold always has a render of the dialog between the two presses.
const HOLDS_MS = [0, 150, 300, 600, 1600];
const TRIES = 20;

let run = null;
const js = (body, args = []) => run.session.execute(body, args);
const call = (name, args) => run.session.invoke(name, args);
const storedHotkey = () => JSON.parse(readFileSync(join(configDir, 'clips.json'), 'utf8')).hotkey;
const xdotool = (...args) => {
  const r = spawnSync('xdotool', args, { encoding: 'utf8', timeout: 20000 });
  assert.equal(r.status, 0, `xdotool ${args.join(' ')}: ${r.stderr}`);
  return r.stdout.trim();
};
function focusLauncher() {
  const windows = xdotool('search', '--onlyvisible', '--pid', String(run.app.pid)).split('\n').filter(Boolean);
  assert.ok(windows.length > 0, "the launcher's window");
  xdotool('windowfocus', '--sync', windows[0]);
}
// The page's clip-settings writes still unanswered, followed from its bridge messages: a write of
// Super+K still under way would grab the keys again after this journey's own F9 write.
const FOLLOW_WRITES = `if (!window.__writes) {
    window.__writes = new Set();
    const done = (id) => window.__writes.delete(id);
    document.addEventListener('cv-bridge-call', (e) => {
      const m = JSON.parse(e.detail);
      if (m.name === 'clips_set_settings') window.__writes.add(m.id);
    }, true);
    document.addEventListener('cv-bridge-reply', (e) => done(JSON.parse(e.detail).id), true);
    document.addEventListener('cv-bridge-event', (e) => {
      for (const item of JSON.parse(e.detail)) if (item[0] === 'r') done(item[1]);
    }, true);
  }
  return 1;`;
const note = () => js('return document.querySelector(".clip-settings .hotkey-btn").closest(".set-row").querySelector(".muted").textContent');

async function startIn(language) {
  mkdirSync(configDir, { recursive: true });
  writeFileSync(join(configDir, 'settings.json'), JSON.stringify({ language, onboarded: true }));
  run = await startLauncher({ binary, driver, env });
  await waitFor(async () => (await run.session.url()).startsWith('cv://app/'), 20000, 'the main page');
  await waitFor(() => js('return !!document.querySelector(".shell") && !document.querySelector(".splash")'), 30000, 'the splash to leave');
  await js('[...document.querySelectorAll(".sidebar .navbtn")].find((b) => b.getAttribute("aria-label") === arguments[0]).click(); return 1', [TEXTS[language].clips]);
  // The settings button is enabled once the clip settings have loaded.
  await waitFor(
    () =>
      js(`if (document.querySelector(".clip-settings .hotkey-btn")) return true;
        const b = [...document.querySelectorAll(".clips-page .page-head .btn")].at(-1);
        if (b && !b.disabled) b.click();
        return false`),
    20000,
    'the clip settings',
  );
}

async function stop() {
  if (!run) return;
  await run.session.close();
  await run.app.stop();
  await run.wd.stop();
  run = null;
}

before(() => mkdirSync(configDir, { recursive: true }));
after(stop);

for (const language of ['cs', 'en']) {
  test(`Super+K is stored in every one of ${TRIES} tries, however long Super is held first (${language})`, async (t) => {
    t.after(stop);
    await startIn(language);
    await js(FOLLOW_WRITES);
    const settings = (await call('clips_get_settings', {})).ok;
    const missed = [];
    for (let i = 0; i < TRIES; i++) {
      const hold = HOLDS_MS[i % HOLDS_MS.length];
      // Another key stored (and grabbed) first, so that this try's Super+K is a change and reaches
      // the window; after the page's own write of the last try is answered.
      await waitFor(() => js('return window.__writes.size === 0'), 10000, "the page's last write answered");
      assert.equal((await call('clips_set_settings', { s: { ...settings, hotkey: 'F9' } })).ok?.hotkey, 'F9');
      const before = await note();
      await js('document.querySelector(".clip-settings .hotkey-btn").click(); return 1');
      // The capture listens from the moment it says so.
      await waitFor(() => js('return document.querySelector(".hotkey-btn").textContent === arguments[0]', [TEXTS[language].listening]), 10000, 'the capture listening');
      focusLauncher();
      if (hold === 0) xdotool('key', 'super+k');
      else {
        xdotool('keydown', 'super');
        await delay(hold);
        xdotool('key', 'k');
        xdotool('keyup', 'super');
      }
      const outcome = await waitFor(
        async () => {
          if (storedHotkey() === 'Super+K') return 'Super+K';
          const now = await note();
          return now !== before ? now : null;
        },
        10000,
        `try ${i + 1}: the capture's answer`,
      ).catch(async (e) => {
        const shown = await js('return document.querySelector(".hotkey-btn").textContent');
        throw new Error(`${e.message} (Super held ${hold} ms; the button "${shown}", the note "${await note()}", stored ${storedHotkey()})`);
      });
      if (outcome !== 'Super+K') {
        missed.push(`try ${i + 1}, Super held ${hold} ms: ${outcome}`);
        xdotool('key', 'Escape');
        await waitFor(() => js('return document.querySelector(".hotkey-btn").textContent !== arguments[0]', [TEXTS[language].listening]), 10000, 'the capture ended');
      } else {
        await waitFor(() => js('return document.querySelector(".hotkey-btn").textContent === "Super+K"', []), 10000, 'Super+K shown');
      }
    }
    writeFileSync(join(process.env.CV_E2E_OUT, `hotkey-super-chord-${language}.png`), Buffer.from(await run.session.screenshot(), 'base64'));
    await stop();
    assert.deepEqual(missed, []);
  });
}
