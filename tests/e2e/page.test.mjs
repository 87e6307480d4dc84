// The real page in the real web view: boot and splash, onboarding across a restart, local
// storage, the language switch, the command palette, the logs window fed by game-log events,
// and screenshots of the main window in two themes and of the logs window in both.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { KEY, logLinesScript, startLauncher, waitFor } from './webdriver.mjs';

const binary = process.env.CV_E2E_BINARY;
const driver = process.env.CV_E2E_DRIVER;
const outDir = process.env.CV_E2E_OUT;
const home = mkdtempSync(join(process.env.CV_E2E_WORK ?? '/tmp', 'page-home-'));
const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, 'config'), XDG_DATA_HOME: join(home, 'data') };
const settingsFile = join(home, 'config', 'CorvaneClient', 'settings.json');

let run = null;
const stopRun = async () => {
  if (!run) return;
  await run.session.close();
  await run.app.stop();
  await run.wd.stop();
  run = null;
};
after(stopRun);

const W3C_ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
const s = () => run.session;
const js = (body, args = []) => s().execute(body, args);
const find = async (css) => (await s().cmd('POST', '/element', { using: 'css selector', value: css }))[W3C_ELEMENT];
const click = async (css) => s().cmd('POST', `/element/${await find(css)}/click`, {});
// Clicks the first element matching `css` whose text is `text` (in the page, so it works for any
// element a user could press).
const clickText = (css, text) =>
  waitFor(
    () =>
      js(
        `const [css, text] = arguments;
         const el = [...document.querySelectorAll(css)].find((e) => e.textContent.trim() === text);
         if (!el) return false;
         el.click();
         return true;`,
        [css, text],
      ),
    10000,
    `"${text}"`,
  );
// The whole window's text: dialogs and toasts are portalled beside the shell.
const visibleText = () => js('return document.body.innerText');
const shot = async (name) => writeFileSync(join(outDir, name), Buffer.from(await s().screenshot(), 'base64'));

async function start() {
  run = await startLauncher({ binary, driver, env });
  await waitFor(async () => (await s().url()).startsWith('cv://app/'), 20000, 'the main page');
  // The splash leaves once the start-up loads settle (at least 1.2 s).
  await waitFor(() => js('return !!document.querySelector(".shell") && !document.querySelector(".splash")'), 30000, 'the splash to leave');
}

const switchTo = (pred, what) => s().switchToWindow(pred, what);

test('first start: the page boots to home behind the onboarding, which completes in English', async () => {
  await start();
  assert.equal(await js('return document.title'), 'Corvane Client');
  assert.equal(await js('return document.documentElement.lang'), 'cs');
  assert.ok(await js('return document.documentElement.classList.contains("lowfx")'));
  assert.ok(await js('return !!document.querySelector(".onboarding")'), 'onboarding shown on a first start');
  // Home has a hero instead of a page title; the sidebar marks it.
  assert.equal(await js('return document.querySelector(".navbtn.on").getAttribute("aria-label")'), 'Domů');
  assert.ok(await js('return !!document.querySelector(".hero")'));
  assert.match(await visibleText(), /Vítej v/);

  await shot('onboarding.png');
  // Local storage survives the restart below.
  await js('localStorage.setItem("cv.secrets", JSON.stringify(["flip"])); return true;');

  await clickText('.onboarding .chip', 'English');
  await waitFor(async () => /Welcome to/.test(await visibleText()), 10000, 'English texts');
  // Section headings are upper-cased by the style sheet.
  const text = (await visibleText()).toLowerCase();
  for (const cs of ['Domů', 'Nastavení', 'Přizpůsobení', 'Hledat instance', 'Pokračovat', 'Kam ukládat']) {
    assert.ok(!text.includes(cs.toLowerCase()), `Czech text "${cs}" still shown`);
  }
  for (const en of ['Home', 'Settings', 'Personalization', 'Search instances, mods, friends…', 'Continue']) {
    assert.ok(text.includes(en.toLowerCase()), `English text "${en}" missing`);
  }
  await clickText('.onboarding button', 'Continue');
  await clickText('.onboarding button', 'Skip');
  await waitFor(() => js('return !document.querySelector(".onboarding")'), 10000, 'the onboarding to close');
  // The page closes the onboarding as it asks for the save: the file holds it once that is done.
  const saved = await waitFor(() => {
    const stored = JSON.parse(readFileSync(settingsFile, 'utf8'));
    return stored.onboarded === true && stored;
  }, 10000, 'the onboarding saved');
  assert.equal(saved.language, 'en');
  await shot('main-window.png');
});

test('the palette opens with Ctrl+K and runs a command', async () => {
  await s().openPalette();
  await s().typeText('appearance');
  await waitFor(() => js('return document.querySelector(".cp-item.on .cp-title")?.textContent === "Appearance"'), 10000, 'the entry');
  await s().press(KEY.enter);
  await waitFor(() => js('return !document.querySelector(".cp")'), 10000, 'the palette to close');
  assert.equal(await js('return document.querySelector(".page-title").textContent'), 'Settings');
  assert.ok(await js('return document.querySelector(".navbtn.on")?.getAttribute("aria-label") === "Appearance"'));
});

test('game-log events reach the logs window', async () => {
  assert.deepEqual(await s().executeAsync(`const done = arguments[0];
    window.__CV__.invoke('open_logs_window', {}).then((ok) => done({ ok }), (err) => done({ err }));`), { ok: null });
  await switchTo((u) => u.includes('window=logs'), 'the logs window');
  await waitFor(() => js('return document.documentElement.classList.contains("logswin-root") && !!document.querySelector(".lw-tabs")'), 20000, 'the logs view');
  assert.equal(await js('return document.querySelector(".lw-tabs").innerText.trim()'), 'Logs show up once a game starts.');
  await switchTo((u) => u === 'cv://app/index.html', 'the main window');
  // The same broadcast road the game output takes: one event per line to every window.
  await s().executeAsync(`const done = arguments[0];
    const lines = ['[12:00:00] [main/INFO]: Loading Minecraft', '[12:00:01] [main/WARN]: Missing sound', 'java.lang.IllegalStateException: boom'];
    window.__CV__.event.emit('game-start', 'demo')
      .then(() => Promise.all(lines.map((line) => window.__CV__.event.emit('game-log', { instance: 'demo', line }))))
      .then(() => done(true), (e) => done(e));`);
  await switchTo((u) => u.includes('window=logs'), 'the logs window');
  const rows = await waitFor(async () => {
    const r = await js(logLinesScript());
    return r.length === 3 ? r : null;
  }, 10000, 'three log lines');
  assert.deepEqual(rows.map((r) => r[1]), ['', 'warn', 'err']);
  assert.equal(await js('return document.querySelector(".lw-tab.on").textContent'), 'demo');
  assert.ok(await js('return !!document.querySelector(".lw-status.live")'));
  await shot('logs-window.png');
  await js('setTimeout(() => window.__CV__.window.close(), 100); return true;');
  await switchTo((u) => u === 'cv://app/index.html', 'the main window');
});

test('after a restart the onboarding stays done, local storage is kept and a new theme applies', async () => {
  await stopRun();
  const settings = JSON.parse(readFileSync(settingsFile, 'utf8'));
  settings.bgStyle = 'mono';
  settings.accentColor = '#e5e5e5';
  writeFileSync(settingsFile, JSON.stringify(settings));
  await start();
  assert.ok(await js('return !document.querySelector(".onboarding")'));
  assert.equal(await js('return localStorage.getItem("cv.secrets")'), '["flip"]');
  assert.equal(await js('return document.querySelector(".navbtn.on").getAttribute("aria-label")'), 'Home');
  await waitFor(() => js('return getComputedStyle(document.documentElement).getPropertyValue("--on-red").trim() === "#0b0b0b"'), 10000, 'the light accent');
  assert.equal(await js('return getComputedStyle(document.documentElement).getPropertyValue("--bg").trim()'), '#0b0b0c');
  await shot('main-window-mono.png');

  // The logs window shows the stored theme too: its tokens, and the brand dot in the mono accent.
  assert.deepEqual(await s().executeAsync(`const done = arguments[0];
    window.__CV__.invoke('open_logs_window', {}).then((ok) => done({ ok }), (err) => done({ err }));`), { ok: null });
  await switchTo((u) => u.includes('window=logs'), 'the logs window');
  await waitFor(() => js('return !!document.querySelector(".lw-tabs")'), 20000, 'the logs view');
  // A game's tab, for the picture.
  await switchTo((u) => u === 'cv://app/index.html', 'the main window');
  await s().executeAsync(`const done = arguments[0];
    window.__CV__.event.emit('game-start', 'demo')
      .then(() => window.__CV__.event.emit('game-log', { instance: 'demo', line: '[12:00:00] [main/INFO]: Loading Minecraft' }))
      .then(() => done(true), (e) => done(e));`);
  await switchTo((u) => u.includes('window=logs'), 'the logs window');
  await waitFor(() => js('return !!document.querySelector(".lw-tab.on")'), 10000, 'the game tab');
  const look = () =>
    js(`const root = getComputedStyle(document.documentElement);
        return { red: root.getPropertyValue('--red').trim(), bg: root.getPropertyValue('--bg').trim(),
                 dot: getComputedStyle(document.querySelector('.lw-dot')).backgroundColor,
                 tab: getComputedStyle(document.querySelector('.lw-tab.on')).borderColor };`);
  await waitFor(async () => (await look()).red === '#e5e5e5', 10000, 'the theme in the logs window');
  assert.deepEqual(await look(), { red: '#e5e5e5', bg: '#0b0b0c', dot: 'rgb(229, 229, 229)', tab: 'rgb(202, 202, 202)' });
  await shot('logs-window-mono.png');
  await js('setTimeout(() => window.__CV__.window.close(), 100); return true;');
  await switchTo((u) => u === 'cv://app/index.html', 'the main window');
});
