// Failures as a user meets them in the real web view with every outside service unreachable (a
// closed loopback port): the content browser's callout and a launch's toast say in Czech what
// failed and what to do, keep the technical chain behind "Podrobnosti" and never widen the page;
// instance names are refused empty or past 64 characters and long ones end in an ellipsis.
// Screenshots go to the output folder.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { clickText as clickTextIn, freePort, startLauncher, waitFor } from './webdriver.mjs';

const binary = process.env.CV_E2E_BINARY;
const driver = process.env.CV_E2E_DRIVER;
const outDir = process.env.CV_E2E_OUT;
const home = mkdtempSync(join(process.env.CV_E2E_WORK ?? '/tmp', 'errors-home-'));
const ENDPOINTS = ['SITE', 'SOCIAL', 'VERSION_MANIFEST', 'LIBRARIES', 'RESOURCES', 'FORGE_MAVEN', 'FORGE_FILES', 'MAVEN_CENTRAL', 'FABRIC_META', 'QUILT_META', 'NEOFORGE_MAVEN', 'LAUNCHER_CONTENT', 'ADOPTIUM', 'MS_LOGIN', 'XBL_AUTH', 'XSTS_AUTH', 'MC_SERVICES', 'SESSION_SERVER', 'MOJANG_API', 'MODRINTH', 'CURSEFORGE', 'AVATARS', 'SKINS'];
const LONG = 'Dlouhý název instance, který se do hlavičky stránky nikdy nevejde!'.slice(0, 64);

let app, wd, session;
const js = (body, args = []) => session.execute(body, args);
const call = (name, args = {}) =>
  session.executeAsync(
    `const [name, args, done] = arguments;
     window.__CV__.invoke(name, args).then((ok) => done({ ok }), (err) => done({ err }));`,
    [name, args],
  );
const until = (body, what, ms = 15000, args = []) => waitFor(() => js(body, args), ms, what);
const clickText = (css, text) => clickTextIn(session, css, text);
const goSidebar = (label) =>
  until(`const el = document.querySelector(arguments[0]); if (!el) return false; el.click(); return true;`, label, 15000, [`.sidebar .navbtn[aria-label="${label}"]`]);
const painted = () => session.executeAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));');
const shot = async (name) => {
  await painted();
  writeFileSync(join(outDir, name), Buffer.from(await session.screenshot(), 'base64'));
};
// Nothing inside the page's scroll area is wider than the area: no sideways scroll bar.
const widthFits = () => js('const w = document.querySelector(".page-wrap"); return w.scrollWidth <= w.clientWidth;');
const openInstance = async (name) => {
  await goSidebar('Instance');
  await until(
    `const card = [...document.querySelectorAll('.icard')].find((c) => c.querySelector('.icard-name')?.textContent === arguments[0]);
     if (!card) return false;
     card.click();
     return true;`,
    name,
    15000,
    [name],
  );
  await until('return !!document.querySelector(".ibanner-name")', 'the instance page');
};

before(async () => {
  // A refused connection stands for an offline machine without letting anything leave it.
  const closed = `http://127.0.0.1:${await freePort()}`;
  mkdirSync(join(home, 'config', 'CorvaneClient'), { recursive: true });
  writeFileSync(join(home, 'config', 'CorvaneClient', 'settings.json'), JSON.stringify({ onboarded: true, onLaunch: 'keep', logWindowOnLaunch: false }));
  const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, 'config'), XDG_DATA_HOME: join(home, 'data') };
  for (const name of ENDPOINTS) env['CV_ENDPOINT_' + name] = closed;
  ({ app, wd, session } = await startLauncher({ binary, driver, env }));
  await waitFor(async () => (await session.url()).startsWith('cv://app/'), 20000, 'the main page');
  await waitFor(() => js('return typeof window.__CV__ === "object"'), 20000, 'the page client');
  for (const name of ['Survival', LONG]) {
    const made = await call('create_instance', { instance: { name, icon: 'mc:grass_block', group: '', mcVersion: '1.21.1', loader: 'fabric', loaderVersion: '0.16.10' }, packs: [], optimize: false });
    assert.equal(made.ok?.name, name, JSON.stringify(made));
  }
  assert.deepEqual(await call('add_offline_account', { name: 'Tester' }), { ok: null });
  await session.reload();
});

after(async () => {
  await session?.close();
  await app?.stop();
  await wd?.stop();
});

test('names past 64 characters and empty ones are refused by the commands', async () => {
  assert.deepEqual(await call('create_instance', { instance: { name: LONG + 'x' }, packs: [], optimize: false }), { err: 'Název instance může mít nejvýš 64 znaků' });
  assert.deepEqual(await call('create_instance', { instance: { name: '   ' }, packs: [], optimize: false }), { err: 'Zadej název instance' });
  const list = await call('list_instances');
  assert.deepEqual(list.ok.map((i) => i.name).sort(), [LONG, 'Survival'].sort());
});

test('an unreachable content service: a Czech sentence, the chain behind details, no sideways scrolling', async () => {
  await goSidebar('Mody');
  const text = await until('const c = document.querySelector(".callout.error-notice"); return c ? c.textContent : false', 'the search failure', 30000);
  assert.match(text, /^Vyhledávání selhalo\. Nelze se spojit se serverem — zkontroluj připojení/);
  assert.doesNotMatch(text, /http|%5B|connect/i);
  assert.equal(await widthFits(), true);
  await clickText('.callout.error-notice button', 'Podrobnosti');
  const chain = await until('return document.querySelector(".error-notice-details")?.textContent || false', 'the details');
  assert.match(chain, /^GET http:\/\/127\.0\.0\.1:\d+\/v2\/search\?.*: .*connect/i);
  assert.equal(await widthFits(), true);
  await js('document.querySelector(".callout.error-notice").scrollIntoView({ block: "center" }); return true;');
  await shot('errors-browse-offline.png');
});

test('a launch that cannot reach the game servers says so and offers a retry', async () => {
  await openInstance('Survival');
  await clickText('.ibanner button', 'Hrát');
  const toast = await until('const t = document.querySelector(".toast.error .toast-text"); return t ? t.textContent : false', 'the error toast', 30000);
  assert.equal(toast, 'Hru se nepodařilo spustit. Nelze se spojit s herními servery — zkontroluj připojení');
  const buttons = await js('return [...document.querySelectorAll(".toast.error button")].map((b) => b.textContent || b.getAttribute("aria-label"))');
  assert.deepEqual(buttons, ['Zkusit znovu', 'Podrobnosti', 'Zavřít']);
  await clickText('.toast.error button', 'Podrobnosti');
  assert.match(await until('return document.querySelector(".toast .error-notice-details")?.textContent || false', 'the details'), /version_manifest_v2\.json/);
  await shot('errors-launch-offline.png');
});

test('a long name ends in an ellipsis in the banner; an empty one cannot be saved', async () => {
  await openInstance(LONG);
  const fit = await js(`const n = document.querySelector('.ibanner-name'), b = document.querySelector('.ibanner');
    return { cut: n.scrollWidth > n.clientWidth, inside: n.getBoundingClientRect().right <= b.getBoundingClientRect().right, ellipsis: getComputedStyle(n).textOverflow };`);
  assert.deepEqual(fit, { cut: true, inside: true, ellipsis: 'ellipsis' });
  assert.equal(await widthFits(), true);
  await shot('errors-long-name.png');
  await clickText('.tabs .tab', 'Nastavení');
  await until('const el = document.querySelector("#inst-name"); if (!el) return false; el.focus(); el.select(); return true;', 'the name field');
  await session.cmd('POST', '/actions', { actions: [{ type: 'key', id: 'kb', actions: [{ type: 'keyDown', value: '\uE003' }, { type: 'keyUp', value: '\uE003' }] }] });
  assert.equal(await until('return document.querySelector("#inst-name-problem")?.textContent || false', 'the name problem'), 'Zadej název instance');
  assert.equal(await js('return [...document.querySelectorAll(".savebar button")].find((b) => b.textContent.includes("Uložit")).disabled'), true);
  await shot('errors-empty-name.png');
});
