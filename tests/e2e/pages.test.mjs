// The main pages in the real web view against the native side and loopback fakes of the outside
// services: home with the update pill, instances and the new-instance dialog, offline accounts added
// and chosen, ten account switches that keep one WebGL context, a skin from the library applied, an
// instance made in the dialog and launched with the stand-in game (overlay, live log, stop, crash
// dialog), a Microsoft sign-in through the device code, and a setting that survives a restart.
// Screenshots of every page go to the output folder.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, realpathSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { execFileSync } from 'node:child_process';
import { clickText as clickTextIn, startLauncher, waitFor } from './webdriver.mjs';
import { SECRETS, startFakeServices } from './fake-services.mjs';

const binary = process.env.CV_E2E_BINARY;
const driver = process.env.CV_E2E_DRIVER;
const outDir = process.env.CV_E2E_OUT;
const standinJar = process.env.CV_E2E_STANDIN_JAR;
const home = mkdtempSync(join(process.env.CV_E2E_WORK ?? '/tmp', 'pages-home-'));
const configDir = join(home, 'config', 'CorvaneClient');
const settingsFile = join(configDir, 'settings.json');
const logFile = join(configDir, 'launcher.log');
const urlsFile = join(home, 'opened-urls.txt');

let fakes;
let run = null;

// URLs the launcher opens go to a recording handler instead of a browser.
function installUrlRecorder() {
  const apps = join(home, 'data', 'applications');
  mkdirSync(apps, { recursive: true });
  const script = join(home, 'record-url.sh');
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${urlsFile}'\n`);
  chmodSync(script, 0o755);
  writeFileSync(
    join(apps, 'cv-record-url.desktop'),
    `[Desktop Entry]\nType=Application\nName=Record URL\nExec=${script} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n`,
  );
  writeFileSync(
    join(home, 'config', 'mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/http=cv-record-url.desktop\nx-scheme-handler/https=cv-record-url.desktop\n',
  );
}

const env = () => {
  const e = {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: join(home, 'config'),
    XDG_DATA_HOME: join(home, 'data'),
    // Pictures the page loads itself: a closed local port, so nothing leaves the machine.
    CV_ENDPOINT_AVATARS: 'https://127.0.0.1:9',
  };
  for (const name of ['MS_LOGIN', 'XBL_AUTH', 'XSTS_AUTH', 'MC_SERVICES', 'SESSION_SERVER', 'MOJANG_API', 'SITE', 'SKINS', 'VERSION_MANIFEST', 'FABRIC_META', 'LAUNCHER_CONTENT'])
    e['CV_ENDPOINT_' + name] = fakes.base;
  return e;
};

// The W3C web element reference key.
const W3C_ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
const s = () => run.session;
const js = (body, args = []) => s().execute(body, args);
const call = (name, args = {}) =>
  s().executeAsync(
    `const [name, args, done] = arguments;
     window.__CV__.invoke(name, args).then((ok) => done({ ok }), (err) => done({ err }));`,
    [name, args],
  );
const shot = async (name) => writeFileSync(join(outDir, name), Buffer.from(await s().screenshot(), 'base64'));
const until = (body, what, ms = 15000, args = []) => waitFor(() => js(body, args), ms, what);
const clickText = (css, text) => clickTextIn(s(), css, text);
const clickCss = (css) => until(`const el = document.querySelector(arguments[0]); if (!el || el.disabled) return false; el.click(); return true;`, css, 15000, [css]);
// Types into a field the way a user does, so the page's own input handling runs.
async function typeInto(css, text) {
  const el = await waitFor(async () => (await s().cmd('POST', '/element', { using: 'css selector', value: css }))[W3C_ELEMENT], 10000, css);
  await s().cmd('POST', `/element/${el}/clear`, {});
  await s().cmd('POST', `/element/${el}/value`, { text });
}
// Replaces a filled field's text as a user selecting it all and typing does (a WebDriver clear
// empties the element behind the page's back, so the page would append to its old text).
async function replaceText(css, text) {
  await js(`const el = document.querySelector(arguments[0]); el.focus(); el.select(); return 1`, [css]);
  const el = await waitFor(async () => (await s().cmd('POST', '/element', { using: 'css selector', value: css }))[W3C_ELEMENT], 10000, css);
  await s().cmd('POST', `/element/${el}/value`, { text });
  await until('return document.querySelector(arguments[0]).value === arguments[1]', css, 10000, [css, text]);
}
const pageTitle = () => js('return document.querySelector(".page-title")?.textContent ?? ""');
const goSidebar = async (label) => {
  await clickCss(`.sidebar .navbtn[aria-label="${label}"]`);
  await until(`return document.querySelector(".page-title")?.textContent === arguments[0]`, label, 10000, [label]);
};
const toastTexts = () => js('return [...document.querySelectorAll(".toast-text")].map((t) => t.textContent)');

async function start() {
  run = await startLauncher({ binary, driver, env: env() });
  await waitFor(async () => (await s().url()).startsWith('cv://app/'), 20000, 'the main page');
  await until('return !!document.querySelector(".shell") && !document.querySelector(".splash")', 'the splash to leave', 30000);
}
async function stop() {
  if (!run) return;
  await run.session.close();
  await run.app.stop();
  await run.wd.stop();
  run = null;
}

before(async () => {
  fakes = await startFakeServices({
    pendingPolls: 2,
    update: { version: '1.2.0', notes: 'Rychlejší spouštění\nNové motivy' },
    standinJar,
  });
  mkdirSync(configDir, { recursive: true });
  // The window stays open while a game runs (the default hides it), so the journey can watch it.
  writeFileSync(settingsFile, JSON.stringify({ onboarded: true, msClientId: 'e2e-client-id', onLaunch: 'keep', logWindowOnLaunch: false }));
  installUrlRecorder();
  await start();
});
after(async () => {
  await stop();
  await fakes?.close();
});

test('home shows the hero, the featured servers and the update pill with its dialog', async () => {
  assert.equal(await pageTitle(), '', 'the home page has a hero instead of a page title');
  assert.equal(await js('return document.querySelector(".hero-title").textContent'), '26.3 Fabric');
  await until('return document.querySelectorAll(".servers-card .srv-row").length === 2', 'the featured servers');
  // The social service is not built here: the friends card invites instead of failing.
  await until('return document.querySelector(".friends-card").textContent.includes("Přidej si kamarády")', 'the friends card');
  await shot('home.png');
  await clickCss('.update-pill');
  await until('return document.querySelector(".modal")?.textContent.includes("Teď máš 0.9.0 → 1.2.0")', 'the update dialog');
  assert.ok(await js('return document.querySelector(".modal .notes").textContent.includes("Nové motivy")'));
  await shot('update-dialog.png');
  await clickText('.modal button', 'Později');
});

test('instances: the empty page and the new-instance dialog with versions and loader versions', async () => {
  await goSidebar('Instance');
  await until('return document.querySelector(".empty")?.textContent.includes("Zatím žádná instance")', 'the empty state');
  await shot('instances-empty.png');
  await clickText('.page-head .btn', 'Nová instance');
  await until('return !!document.querySelector(".newinst") && document.querySelectorAll(".newinst .sel-btn")[0].textContent.trim() === "26.2"', 'the newest release');
  await until('return !document.querySelectorAll(".newinst .sel-btn")[1].disabled', 'loader versions');
  await shot('new-instance.png');
  await clickCss('.newinst .ni-tabs button:last-child');
  await until('return document.querySelector(".newinst").textContent.includes("Ze sdíleného kódu")', 'the import tab');
  await shot('new-instance-import.png');
  await clickCss('.newinst .modal-head .btn');
});

test('offline accounts are added and chosen', async () => {
  await clickCss('.account-card');
  await until('return document.querySelector(".page-title")?.textContent === "Účty a skiny"', 'the accounts page');
  assert.ok(await js('return document.body.textContent.includes("Zatím žádný účet.")'));
  for (const name of ['Steve_E2E', 'Alex_E2E']) {
    await clickText('.signin button', 'Nemáš koupený Minecraft? Přidat offline účet');
    await typeInto('.offline-form input', name);
    await clickText('.offline-form button', 'Přidat');
    await until(`return [...document.querySelectorAll(".account-row b")].some((b) => b.textContent === arguments[0])`, name, 15000, [name]);
  }
  // The newest account became the active one; choosing the other makes it active.
  await until('return document.querySelector(".account-row .badge")?.closest(".account-row").querySelector("b").textContent === "Alex_E2E"', 'Alex active');
  await js(`[...document.querySelectorAll(".account-row")].find((r) => r.querySelector("b").textContent === "Steve_E2E").querySelector(".btn.sm").click(); return 1`);
  await until('return document.querySelector(".account-row .badge")?.closest(".account-row").querySelector("b").textContent === "Steve_E2E"', 'Steve active');
  const list = (await call('list_accounts')).ok;
  assert.deepEqual(list.map((a) => [a.username, a.kind, a.active]).sort(), [['Alex_E2E', 'offline', false], ['Steve_E2E', 'offline', true]]);
  assert.equal(await js('return document.querySelector(".account-card b").textContent'), 'Steve_E2E');
});

test('ten account switches keep one live WebGL context', async () => {
  // Every WebGL context a canvas hands out from now on is counted.
  await js(`
    const original = HTMLCanvasElement.prototype.getContext;
    window.__gl = [];
    HTMLCanvasElement.prototype.getContext = function (type, ...rest) {
      const c = original.call(this, type, ...rest);
      if (c && /webgl/.test(type) && !window.__gl.includes(c)) window.__gl.push(c);
      return c;
    };
    return true;`);
  for (let i = 0; i < 10; i++) {
    const next = i % 2 === 0 ? 'Alex_E2E' : 'Steve_E2E';
    await js(`[...document.querySelectorAll(".account-row")].find((r) => r.querySelector("b").textContent === arguments[0]).querySelector(".btn.sm").click(); return 1`, [next]);
    await until(`return document.querySelector(".account-row .badge")?.closest(".account-row").querySelector("b").textContent === arguments[0]`, `${next} active`, 15000, [next]);
    await until('return document.querySelectorAll(".skin-preview canvas").length === 1', `the figure for switch ${i + 1}`);
  }
  // The one figure is lent from account to account: no context was made, and its own is live.
  assert.equal(await js('return window.__gl.length'), 0);
  const live = await js('const c = document.querySelector(".skin-preview canvas"); const g = c.getContext("webgl2") || c.getContext("webgl"); return !!g && !g.isContextLost()');
  assert.equal(live, true);
  // The figure draws (a window painting in software copies WebGL's pictures into its paint).
  await until(
    `const c = document.querySelector(".skin-preview canvas");
     const gl = c.getContext("webgl2") || c.getContext("webgl");
     const w = gl.drawingBufferWidth, h = gl.drawingBufferHeight, px = new Uint8Array(w * h * 4);
     gl.readPixels(0, 0, w, h, gl.RGBA, gl.UNSIGNED_BYTE, px);
     let drawn = 0;
     for (let i = 3; i < px.length; i += 4) if (px[i]) drawn++;
     return drawn > 1000`,
    'the figure drawn',
  );
});

test('a skin saved from a player name is applied from the library', async () => {
  await until('return document.querySelector(".skinlib")?.textContent.includes("Zatím prázdné")', 'the empty library');
  // The prompt blocks the page script that opens it, so the click comes after the script answered.
  await js(`const b = [...document.querySelectorAll('.skinlib button')].find((e) => e.textContent.trim() === 'Podle jména');
            setTimeout(() => b.click(), 50);
            return true;`);
  const prompt = await waitFor(() => s().cmd('GET', '/alert/text').catch(() => null), 10000, 'the name prompt');
  assert.equal(prompt, 'Jméno hráče, jehož skin chceš uložit:');
  await s().cmd('POST', '/alert/text', { text: 'Builder' });
  await s().cmd('POST', '/alert/accept', {});
  await until('return document.querySelectorAll(".skinlib-item").length === 1', 'the library entry');
  await waitFor(async () => (await toastTexts()).includes('Přidáno do knihovny'), 10000, 'the added toast');
  const before = (await call('list_accounts')).ok.find((a) => a.active);
  assert.equal(before.skinUrl, '');
  await clickCss('.skinlib-face');
  await until('return [...document.querySelectorAll(".toast-text")].some((t) => /^Skin „.*" nasazen$/.test(t.textContent))', 'the applied toast');
  const after = (await call('list_accounts')).ok.find((a) => a.active);
  assert.equal(after.username, 'Steve_E2E');
  assert.match(after.skinUrl, /\/u\/skins\/[0-9a-f]{32}\.png$/);
  // The reset button appears once the account wears a skin of its own.
  await until('return document.body.textContent.includes("Vrátit výchozí skin")', 'the reset button');
  await s().settled('the accounts page');
  await shot('accounts.png');
});

test('an instance made in the dialog is launched, logs live, is stopped, and a crash is explained', async () => {
  assert.ok(standinJar, 'the stand-in game jar');
  await goSidebar('Instance');
  await clickText('.page-head .btn', 'Nová instance');
  await until('return document.querySelectorAll(".newinst .sel-btn")[0]?.textContent.trim() === "26.2"', 'the newest release');
  // A plain game: no packs and no optimisation, so nothing is fetched but the game itself.
  // Vanilla is offered once neither a pack nor the optimisation asks for mods: switched off until the
  // page has taken both.
  await until(
    `for (const b of document.querySelectorAll(".newinst .ni-pack.on")) b.click();
     const s = document.querySelector(".newinst .ni-opt input[type=checkbox]");
     if (s && s.checked) s.click();
     const v = [...document.querySelectorAll(".newinst .chip")].find((c) => c.textContent.trim() === "Vanilla");
     return !!v && !v.disabled;`,
    'the packs and the optimisation off, and Vanilla offered',
  );
  await clickText('.newinst .chip', 'Vanilla');
  await typeInto('.newinst input[placeholder="Moje instance"]', 'Zkušební hra');
  await clickText('.newinst button', 'Vytvořit');
  await until('return document.querySelector(".ibanner-name")?.textContent === "Zkušební hra"', 'the new instance page');
  await waitFor(async () => (await toastTexts()).includes('Instance Zkušební hra je připravená'), 10000, 'the ready toast');
  await shot('instance.png');

  // The stand-in game runs on this machine's Java and waits to be stopped.
  const java = realpathSync(execFileSync('sh', ['-c', 'command -v java']).toString().trim());
  await clickText('.tabs .tab', 'Nastavení');
  await typeInto('#inst-java', java);
  await typeInto('#inst-jvm', '-Dstandin.wait=true');
  await shot('instance-settings.png');
  await clickText('.savebar button', 'Uložit');
  await until('return !document.querySelector(".savebar")', 'the saved settings');

  await clickText('.tabs .tab', 'Log');
  await until('return document.querySelector(".logbox")?.textContent === "Log se zobrazí po spuštění hry."', 'the empty log');
  await js('document.querySelector(".page-wrap").scrollTop = 0; return 1');
  const release = fakes.holdJar();
  await clickText('.ibanner button', 'Hrát');
  await until('return !!document.querySelector(".launch-overlay .launch-tip")', 'the launch overlay');
  await waitFor(() => fakes.requests.some((r) => r.path === '/standin/client.jar'), 30000, 'the game download');
  await s().settled('the launch overlay');
  await shot('launch-overlay.png');
  release();
  await until('return document.querySelector(".logbox")?.textContent.includes("waiting to be killed")', 'the live log', 60000);
  const log = await js('return document.querySelector(".logbox").textContent');
  assert.ok(log.includes('Setting user: Steve_E2E'), log);
  assert.ok(log.includes('Sound engine started'), log);
  await until('return !document.querySelector(".launch-overlay")', 'the overlay to leave');
  await until('return !!document.querySelector(".ibanner .fact.live")?.textContent.includes("Běží")', 'the banner saying the game runs');
  await shot('instance-log.png');
  await clickText('.ibanner button', 'Zastavit');
  await until('return [...document.querySelectorAll(".ibanner button")].some((b) => b.textContent.trim() === "Hrát")', 'the stopped game', 20000);
  assert.equal(await js('return !!document.querySelector(".crash-title")'), false, 'a stopped game is no crash');

  // A game that writes a crash report and exits with an error is explained in the crash dialog.
  await clickText('.tabs .tab', 'Nastavení');
  await replaceText('#inst-jvm', '-Dstandin.crash=true -Dstandin.exit=1');
  await clickText('.savebar button', 'Uložit');
  await until('return !document.querySelector(".savebar")', 'the saved settings');
  await clickText('.ibanner button', 'Hrát');
  await until('return !!document.querySelector(".crash-title") && !document.querySelector(".launch-overlay")', 'the crash dialog', 60000);
  const dialog = await js('return document.querySelector(".modal").textContent');
  assert.ok(dialog.includes('Podezřelý mod: sodium'), dialog);
  assert.ok(dialog.includes('kód ukončení 1'), dialog);
  await shot('crash-dialog.png');
  await clickText('.modal button', 'Upravit mody');
  await until('return !document.querySelector(".crash-title") && document.querySelector(".tab.on")?.textContent === "Obsah"', 'the content tab');
});

test('a Microsoft account signs in through the device code and never shows a token', async () => {
  await clickCss('.account-card');
  await until('return document.querySelector(".page-title")?.textContent === "Účty a skiny"', 'the accounts page');
  await clickText('.signin button', 'Přihlásit přes Microsoft');
  await until('return document.querySelector(".code-box")?.textContent === "CVTE-ST42"', 'the waiting card');
  assert.ok(!(await js('return document.body.textContent.includes("Nemáš koupený Minecraft")')), 'the offline opener hides while waiting');
  await shot('accounts-signin.png');
  await until('return [...document.querySelectorAll(".toast-text")].some((t) => t.textContent === "Přihlášen jako Alex_MS")', 'the signed-in toast', 30000);
  await until('return document.querySelector(".account-row .badge")?.closest(".account-row").querySelector("b").textContent === "Alex_MS"', 'the Microsoft account active');
  assert.ok(await js('return document.body.textContent.includes("Microsoft účet · 0a1b2c3d…")'));
  await until('return [...document.querySelectorAll(".cape-row .chip")].map((c) => c.textContent).join() === "Bez cape,Migrator"', 'the cape chooser');
  const opened = await waitFor(() => existsSync(urlsFile) && readFileSync(urlsFile, 'utf8'), 10000, 'the opened sign-in page');
  assert.match(opened, /^https:\/\/www\.microsoft\.com\/link$/m);
  const page = await js('return document.documentElement.outerHTML');
  const log = readFileSync(logFile, 'utf8');
  for (const secret of Object.values(SECRETS)) {
    assert.ok(!page.includes(secret), 'the page never holds a sign-in secret');
    assert.ok(!log.includes(secret), 'the log never holds a sign-in secret');
  }
  assert.ok(fakes.polls() >= 3, 'the sign-in waited while the code was pending');
  await s().settled('the accounts page');
  await shot('accounts-microsoft.png');
});

test('a setting changed on the settings page survives a restart', async () => {
  await goSidebar('Nastavení');
  await until('return !!document.getElementById("set-general")', 'the sections');
  await shot('settings.png');
  await js('document.getElementById("set-general").scrollIntoView(); return 1');
  const backup = '[...document.querySelectorAll(".set-row")].find((r) => r.textContent.startsWith("Zálohovat světy po zavření hry"))';
  assert.equal(await js(`return ${backup}.querySelector("input").checked`), false);
  await js(`${backup}.querySelector("input").click(); return 1`);
  await clickText('.set-nav-item', 'Výkon');
  await shot('settings-performance.png');
  await waitFor(() => JSON.parse(readFileSync(settingsFile, 'utf8')).backupOnExit === true, 10000, 'the saved setting');
  await stop();
  await start();
  await goSidebar('Nastavení');
  await until(`return ${backup}?.querySelector("input").checked === true`, 'the setting after the restart');
  await js('document.getElementById("set-general").scrollIntoView(); return 1');
  await shot('settings-after-restart.png');
});
