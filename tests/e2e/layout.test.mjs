// What surrounds the pages, in the real web view at 1280×800: the new-instance dialog driven by
// the keyboard alone (focus moves in, Tab stays in, Escape closes and gives focus back), no
// visible control under the floating music player (element boxes compared at the top and the
// foot of each page), the notifications pop-up inside the window, a toast above a dialog, and
// screenshots of every page in both languages and two themes, offline and against the fakes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { png, startFakeServices } from './fake-services.mjs';
import { startLauncher, waitFor } from './webdriver.mjs';

const binary = process.env.CV_E2E_BINARY;
const driver = process.env.CV_E2E_DRIVER;
const outDir = process.env.CV_E2E_OUT;
const fakePlayer = process.env.CV_E2E_FAKE_PLAYER;
const home = mkdtempSync(join(process.env.CV_E2E_WORK ?? '/tmp', 'layout-home-'));
const configDir = join(home, 'config', 'CorvaneClient');
const mods = join(home, 'data', 'CorvaneClient', 'instances', 'survival', 'minecraft', 'mods');

let fakes;
let player = null;
let run = null;

// A loopback Modrinth search with known and unknown category slugs.
const hit = (id, title, categories) => ({
  project_id: id, project_type: 'mod', slug: id, author: 'someone', title, description: `${title} for the layout journey.`,
  categories, display_categories: categories, versions: ['1.21.1'], downloads: 123456, follows: 10, icon_url: '',
  date_created: '2024-01-01T00:00:00Z', date_modified: '2026-11-20T10:00:00Z', latest_version: '1.21.1', license: 'MIT',
  client_side: 'required', server_side: 'optional', gallery: [],
});
const modrinth = createServer((req, res) => {
  const url = new URL(req.url, 'http://x');
  res.writeHead(url.pathname === '/v2/search' ? 200 : 404, { 'content-type': 'application/json' });
  if (url.pathname !== '/v2/search') return res.end('{"error":"not_found","description":"no such route"}');
  res.end(JSON.stringify({
    hits: [hit('aaa', 'Sodium', ['optimization', 'fabric']), hit('bbb', 'Trees', ['worldgen', 'game-mechanics']), hit('ccc', 'Oddity', ['some_new-tag'])],
    offset: 0, limit: 20, total_hits: 3,
  }));
});

const s = () => run.session;
const js = (body, args = []) => s().execute(body, args);
const call = (name, args = {}) =>
  s().executeAsync(
    `const [name, args, done] = arguments;
     window.__CV__.invoke(name, args).then((ok) => done({ ok }), (err) => done({ err }));`,
    [name, args],
  );
const until = (body, what, ms = 15000, args = []) => waitFor(() => js(body, args), ms, what);
const painted = () => s().executeAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));');
const shot = async (name) => {
  await painted();
  writeFileSync(join(outDir, name), Buffer.from(await s().screenshot(), 'base64'));
};
const KEY = { tab: '\uE004', enter: '\uE007', escape: '\uE00C', shift: '\uE008', space: ' ' };
const keys = (actions) => s().cmd('POST', '/actions', { actions: [{ type: 'key', id: 'kb', actions }] });
const press = (k) => keys([{ type: 'keyDown', value: k }, { type: 'keyUp', value: k }]);
const shiftTab = () => keys([{ type: 'keyDown', value: KEY.shift }, { type: 'keyDown', value: KEY.tab }, { type: 'keyUp', value: KEY.tab }, { type: 'keyUp', value: KEY.shift }]);
const typeText = (text) => keys([...text].flatMap((c) => [{ type: 'keyDown', value: c }, { type: 'keyUp', value: c }]));
const focusMatches = (test) => js(`const a = document.activeElement; return !!a && (${test})(a);`);
// Tabs until the focused element passes `test` (a function text of one element).
async function tabTo(test, what, max = 80) {
  for (let i = 0; i < max; i++) {
    if (await focusMatches(test)) return;
    await press(KEY.tab);
  }
  assert.fail(`Tab never reached ${what}`);
}
const insideDialog = () => js('const a = document.activeElement; return !!a && !!a.closest(".modal")');
const nav = async (i) => {
  await js('document.querySelectorAll(".sidebar .nav-scroll .navbtn:not(.music-nav)")[arguments[0]].click(); return 1', [i]);
  await new Promise((r) => setTimeout(r, 700));
};

// Controls whose visible part (clipped by their scrolling ancestors and the window) meets the
// floating player's box.
const UNDER_PLAYER = `
  const player = document.querySelector('.mplayer');
  if (!player) return ['no player'];
  const p = player.getBoundingClientRect();
  const visible = (el) => {
    const r = el.getBoundingClientRect();
    let box = { l: r.left, t: r.top, r: r.right, b: r.bottom };
    for (let a = el.parentElement; a && a !== document.body; a = a.parentElement) {
      const cs = getComputedStyle(a);
      if (cs.overflowX === 'visible' && cs.overflowY === 'visible') continue;
      const q = a.getBoundingClientRect();
      box = { l: Math.max(box.l, q.left), t: Math.max(box.t, q.top), r: Math.min(box.r, q.right), b: Math.min(box.b, q.bottom) };
    }
    return { l: Math.max(box.l, 0), t: Math.max(box.t, 0), r: Math.min(box.r, innerWidth), b: Math.min(box.b, innerHeight) };
  };
  const bad = [];
  for (const el of document.querySelectorAll('button, input, select, textarea, a[href], [role=button], [role=switch], .switch, [tabindex]:not([tabindex="-1"])')) {
    if (player.contains(el) || el.closest('.toasts')) continue;
    const cs = getComputedStyle(el);
    if (cs.display === 'none' || cs.visibility === 'hidden') continue;
    const b = visible(el);
    if (b.r - b.l < 1 || b.b - b.t < 1) continue;
    if (Math.min(b.r, p.right) > Math.max(b.l, p.left) && Math.min(b.b, p.bottom) > Math.max(b.t, p.top))
      bad.push((el.getAttribute('aria-label') || el.textContent || el.className || el.tagName).trim().slice(0, 40));
  }
  return bad;`;
// Checked with the page scrolled to its top, its middle and its foot.
async function nothingUnderPlayer(where) {
  for (const at of [0, 0.5, 1]) {
    await js('const w = document.querySelector(".page-wrap"); w.scrollTop = (w.scrollHeight - w.clientHeight) * arguments[0]; return 1', [at]);
    await painted();
    const bad = await js(UNDER_PLAYER);
    assert.deepEqual(bad, [], `controls under the player on ${where} (scrolled to ${at * 100}%)`);
  }
  await js('document.querySelector(".page-wrap").scrollTop = 0; return 1');
}

// Offline runs start from a home of their own: nothing fetched before is cached there.
const offlineHome = mkdtempSync(join(process.env.CV_E2E_WORK ?? '/tmp', 'layout-offline-'));
const env = (offline) => {
  const h = offline ? offlineHome : home;
  const e = { ...process.env, HOME: h, XDG_CONFIG_HOME: join(h, 'config'), XDG_DATA_HOME: join(h, 'data'), CV_ENDPOINT_AVATARS: 'https://127.0.0.1:9' };
  // Offline: every outside service is a closed local port.
  const base = offline ? 'http://127.0.0.1:9' : fakes.base;
  for (const name of ['MS_LOGIN', 'XBL_AUTH', 'XSTS_AUTH', 'MC_SERVICES', 'SESSION_SERVER', 'MOJANG_API', 'SITE', 'SKINS', 'VERSION_MANIFEST', 'FABRIC_META', 'LAUNCHER_CONTENT'])
    e['CV_ENDPOINT_' + name] = base;
  e.CV_ENDPOINT_MODRINTH = offline ? 'http://127.0.0.1:9' : `http://127.0.0.1:${modrinth.address().port}`;
  return e;
};
async function start({ language = 'cs', bgStyle = 'void', accentColor = '#e11d38', offline = false } = {}) {
  const dir = offline ? join(offlineHome, 'config', 'CorvaneClient') : configDir;
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, 'settings.json'), JSON.stringify({ onboarded: true, language, bgStyle, accentColor, logWindowOnLaunch: false }));
  run = await startLauncher({ binary, driver, env: env(offline) });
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
  fakes = await startFakeServices({ standinJar: process.env.CV_E2E_STANDIN_JAR });
  await new Promise((ok) => modrinth.listen(0, '127.0.0.1', ok));
  // A desktop player with a track, so the floating player shows at its fullest.
  const cover = join(home, 'cover.png');
  writeFileSync(cover, png(48, 48, (x, y) => [0xe1, (x * 3) & 0xff, 0x38 + y, 0xff]));
  player = spawn(fakePlayer, ['e2elayout', cover], { stdio: ['pipe', 'pipe', 'inherit'] });
  let out = '';
  player.stdout.on('data', (d) => (out += d.toString()));
  await waitFor(() => out.includes('ready'), 15000, 'the fake player');
  mkdirSync(configDir, { recursive: true });
  await start();
  const created = await call('create_instance', {
    instance: { name: 'Survival', icon: 'mc:grass_block', group: '', mcVersion: '1.21.1', loader: 'fabric', loaderVersion: '0.16.10' },
    packs: [],
    optimize: false,
  });
  assert.equal(created.ok?.id, 'survival', JSON.stringify(created));
  // A content list long enough to reach the window's foot.
  mkdirSync(mods, { recursive: true });
  for (let i = 1; i <= 14; i++) writeFileSync(join(mods, `example-mod-${String(i).padStart(2, '0')}.jar`), 'not a real jar');
  await js('location.reload(); return true;');
  await until('return !!document.querySelector(".shell") && !document.querySelector(".splash")', 'the splash after the reload', 30000);
  await until('return document.querySelector(".mplayer .mp-track b")?.textContent === "Night Drive"', 'the track in the player', 20000);
});
after(async () => {
  await stop();
  await fakes?.close();
  modrinth.close();
  if (player) player.kill('SIGTERM');
});

test('the new-instance dialog works with the keyboard alone', async () => {
  await nav(1);
  await until('return !!document.querySelector(".page-head .btn")', 'the instances page');
  await tabTo('(a) => a.matches(".page-head .btn") && a.textContent.trim() === "Nová instance"', 'the new-instance button');
  await press(KEY.enter);
  await until('return !!document.querySelector(".newinst")', 'the dialog');
  assert.ok(await insideDialog(), 'the dialog takes focus when it opens');
  await shot('layout-dialog-focus.png');
  // Round and round: Tab and Shift+Tab never leave the dialog.
  for (let i = 0; i < 45; i++) {
    await press(KEY.tab);
    assert.ok(await insideDialog(), `Tab ${i + 1} stays in the dialog`);
  }
  for (let i = 0; i < 8; i++) {
    await shiftTab();
    assert.ok(await insideDialog(), `Shift+Tab ${i + 1} stays in the dialog`);
  }
  await press(KEY.escape);
  await until('return !document.querySelector(".newinst")', 'Escape to close the dialog');
  assert.ok(await focusMatches('(a) => a.matches(".page-head .btn")'), 'focus returns to the button that opened the dialog');

  // Made from the keyboard: a plain vanilla game with a name.
  await press(KEY.enter);
  await until('return document.querySelectorAll(".newinst .sel-btn")[0]?.textContent.trim() === "26.2"', 'the newest release');
  for (;;) {
    const on = await js('return document.querySelectorAll(".newinst .ni-pack.on").length');
    if (!on) break;
    await tabTo('(a) => a.matches(".ni-pack.on")', 'a chosen pack');
    await press(KEY.space);
  }
  if (await js('return !!document.querySelector(".newinst .ni-opt input")?.checked')) {
    await tabTo('(a) => a.matches(".ni-opt input")', 'the optimisation switch');
    await press(KEY.space);
  }
  await tabTo('(a) => a.matches(".chip") && a.textContent.trim() === "Vanilla"', 'the Vanilla chip');
  await press(KEY.enter);
  await tabTo('(a) => a.matches("input[placeholder=\\"Moje instance\\"]")', 'the name field');
  await typeText('Klávesnice');
  await tabTo('(a) => a.matches("button") && a.textContent.trim() === "Vytvořit"', 'the create button');
  await press(KEY.enter);
  await until('return document.querySelector(".ibanner-name")?.textContent === "Klávesnice"', 'the new instance page', 60000);
});

test('no visible control lies under the floating player on the home, instance, settings and content pages', async () => {
  assert.ok(await js('return !!document.querySelector(".mplayer")'), 'the player is shown');
  await nav(0);
  await until('return !!document.querySelector(".hero")', 'home');
  await nothingUnderPlayer('home');
  await shot('layout-home-player.png');

  await nav(1);
  await until('return [...document.querySelectorAll(".inst-card, .icard")].length > 0', 'the instance cards');
  await js('[...document.querySelectorAll(".icard-name")].find((e) => e.textContent === "Survival").click(); return 1');
  await until('return document.querySelector(".ibanner-name")?.textContent === "Survival"', 'the instance page');
  await until('return document.querySelectorAll(".ct-row").length >= 14', 'the content list', 20000);
  await nothingUnderPlayer('the content tab');
  await js('document.querySelector(".page-wrap").scrollTop = 1e6; return 1');
  await shot('layout-content-player.png');
  await js('[...document.querySelectorAll(".tabs .tab")].at(-1).click(); return 1');
  await until('return document.body.textContent.includes("Smazat instanci")', 'the instance settings');
  await nothingUnderPlayer('the instance settings');
  await js('document.querySelector(".page-wrap").scrollTop = 1e6; return 1');
  await shot('layout-instance-settings-player.png');

  await js('document.querySelector(".sidebar .navbtn[aria-label=\\"Nastavení\\"]").click(); return 1');
  await until('return !!document.getElementById("set-general")', 'the settings page');
  await nothingUnderPlayer('settings');
  await js('document.querySelector(".page-wrap").scrollTop = 1e6; return 1');
  await shot('layout-settings-player.png');
});

test('the notifications pop-up opens inside the window', async () => {
  await js('document.querySelector(".bell").click(); return 1');
  const r = await until('const p = document.querySelector(".bell-pop"); if (!p) return null; const r = p.getBoundingClientRect(); return { l: r.left, t: r.top, r: r.right, b: r.bottom };', 'the pop-up');
  assert.ok(r.l >= 0 && r.t >= 0 && r.r <= 1280 && r.b <= 800, JSON.stringify(r));
  assert.ok(await js('return !!document.querySelector(".bell-pop .bell-head")'));
  await shot('layout-notifications.png');
  await press(KEY.escape);
  await until('return !document.querySelector(".bell-pop")', 'the pop-up to close');
});

// The pages of the sidebar, the accounts page and the settings, each as a picture.
async function everyPage(tag) {
  const count = await js('return document.querySelectorAll(".sidebar .nav-scroll .navbtn:not(.music-nav)").length');
  for (let i = 0; i < count; i++) {
    const label = await js('const b = document.querySelectorAll(".sidebar .nav-scroll .navbtn:not(.music-nav)")[arguments[0]]; b.click(); return b.getAttribute("aria-label")', [i]);
    await new Promise((r) => setTimeout(r, 900));
    await shot(`layout-${tag}-${String(i).padStart(2, '0')}-${label.toLowerCase().replace(/[^a-z0-9]+/g, '-')}.png`);
  }
  await js('document.querySelector(".account-card").click(); return 1');
  await new Promise((r) => setTimeout(r, 900));
  await shot(`layout-${tag}-accounts.png`);
  await js('[...document.querySelectorAll(".icard-name")][0]?.click(); return 1');
  await nav(1);
  await js('[...document.querySelectorAll(".icard-name")][0]?.click(); return 1');
  await until('return !!document.querySelector(".ibanner-name")', 'an instance page');
  await new Promise((r) => setTimeout(r, 600));
  await shot(`layout-${tag}-instance.png`);
}

test('every page in both languages and two themes against the fakes; the chosen pack reads in mono', async () => {
  for (const [language, bgStyle, accentColor] of [['cs', 'void', '#e11d38'], ['en', 'void', '#e11d38'], ['cs', 'mono', '#e5e5e5'], ['en', 'mono', '#e5e5e5']]) {
    await stop();
    await start({ language, bgStyle, accentColor });
    const tag = `${language}-${bgStyle}`;
    await everyPage(tag);
    // Search hits name their Modrinth categories in the page's language.
    await nav(2);
    await js('document.querySelector(".cb-search").focus(); return 1');
    await typeText('o');
    await until('return document.querySelectorAll(".cb-card .cb-meta .badge").length >= 5', 'the search hits');
    const badges = await js('return [...document.querySelectorAll(".cb-card .cb-meta .badge")].map((b) => b.textContent)');
    assert.ok(badges.includes(language === 'en' ? 'Optimization' : 'Optimalizace'), badges.join());
    assert.ok(badges.includes('Some new tag'), badges.join());
    await shot(`layout-${tag}-search.png`);
    await nav(1);
    await js('document.querySelector(".page-head .btn").click(); return 1');
    await until('return !!document.querySelector(".newinst .ni-check")', 'a chosen pack');
    // The check mark on a chosen pack differs from its disc.
    const [mark, disc] = await js('const c = document.querySelector(".ni-check"); return [getComputedStyle(c.querySelector("svg")).color, getComputedStyle(c).backgroundColor]');
    assert.notEqual(mark, disc, `the check mark shows on its disc (${tag})`);
    await shot(`layout-${tag}-new-instance.png`);
    await press(KEY.escape);
  }
});

test('offline: a toast sits above the new-instance dialog; pages in both languages', async () => {
  for (const language of ['cs', 'en']) {
    await stop();
    await start({ language, offline: true });
    await nav(1);
    await js('document.querySelector(".page-head .btn").click(); return 1');
    await until('return !!document.querySelector(".newinst")', 'the dialog');
    const top = await until(
      `const t = document.querySelector('.toast');
       if (!t) return null;
       const r = t.getBoundingClientRect();
       const at = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
       return { onTop: !!at && !!at.closest('.toast'), text: t.textContent };`,
      'a toast while the dialog is open',
      30000,
    );
    assert.ok(top.onTop, `the toast "${top.text}" is above the dialog`);
    await shot(`layout-offline-${language}-new-instance.png`);
    await press(KEY.escape);
    await everyPage(`offline-${language}`);
  }
});
