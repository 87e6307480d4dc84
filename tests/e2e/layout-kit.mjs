// Shared by the layout journeys: the launcher started against the loopback fakes (or offline),
// a desktop music player with a track, a loopback Modrinth search, keyboard and picture helpers,
// and the check that no visible control lies under the floating player.
import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { createServer } from 'node:http';
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import * as clocks from './page-clocks.mjs';
import { join } from 'node:path';
import { coveredBy, VISIBLE_BOX } from './covered.mjs';
import { png, startFakeServices } from './fake-services.mjs';
import { KEY, startLauncher, waitFor } from './webdriver.mjs';

const binary = process.env.CV_E2E_BINARY;
const driver = process.env.CV_E2E_DRIVER;
const outDir = process.env.CV_E2E_OUT;
const fakePlayer = process.env.CV_E2E_FAKE_PLAYER;
const home = mkdtempSync(join(process.env.CV_E2E_WORK ?? '/tmp', 'layout-home-'));
const configDir = join(home, 'config', 'CorvaneClient');
const mods = join(home, 'data', 'CorvaneClient', 'instances', 'survival', 'minecraft', 'mods');

let fakes;
let player = null;
let playerOut = '';
let run = null;

// A loopback Modrinth search with known and unknown category slugs.
const hit = (id, title, categories) => ({
  project_id: id, project_type: 'mod', slug: id, author: 'someone', title, description: `${title} for the layout journey.`,
  categories, display_categories: categories, versions: ['1.21.1'], downloads: 123456, follows: 10, icon_url: '',
  date_created: '2024-01-01T00:00:00Z', date_modified: '2026-11-20T10:00:00Z', latest_version: '1.21.1', license: 'MIT',
  client_side: 'required', server_side: 'optional', gallery: [],
});
// The same server plays the maker's assistant service: a reply with two picks the search finds.
const modbotReply = { reply: 'Sodium for frames, Trees for the world.', limited: false, picks: [{ query: 'sodium', reason: 'More FPS' }, { query: 'trees' }] };
// The search texts the loopback search was asked for, in order.
export const searches = [];
const modrinth = createServer((req, res) => {
  const url = new URL(req.url, 'http://x');
  if (url.pathname === '/v2/search') searches.push(url.searchParams.get('query') ?? '');
  if (req.method === 'POST' && url.pathname === '/social/modbot') {
    req.resume();
    res.writeHead(200, { 'content-type': 'application/json' });
    return res.end(JSON.stringify(modbotReply));
  }
  res.writeHead(url.pathname === '/v2/search' ? 200 : 404, { 'content-type': 'application/json' });
  if (url.pathname !== '/v2/search') return res.end('{"error":"not_found","description":"no such route"}');
  res.end(JSON.stringify({
    hits: [hit('aaa', 'Sodium', ['optimization', 'fabric']), hit('bbb', 'Trees', ['worldgen', 'game-mechanics']), hit('ccc', 'Oddity', ['some_new-tag'])],
    offset: 0, limit: 20, total_hits: 3,
  }));
});

export const s = () => run.session;
export const js = (body, args = []) => s().execute(body, args);
export const call = (name, args = {}) =>
  s().executeAsync(
    `const [name, args, done] = arguments;
     window.__CV__.invoke(name, args).then((ok) => done({ ok }), (err) => done({ err }));`,
    [name, args],
  );
export const until = (body, what, ms = 15000, args = []) => waitFor(() => js(body, args), ms, what);
export const painted = () => s().painted();
// Resolves once the page has settled after a change (see `Session.settled`).
export const settled = (what = 'the page') => s().settled(what);
export const shot = async (name) => {
  await painted();
  writeFileSync(join(outDir, name), Buffer.from(await s().screenshot(), 'base64'));
};
export { KEY };
export const keys = (actions) => s().keys(actions);
export const press = (k) => s().press(k);
export const shiftTab = () => keys([{ type: 'keyDown', value: KEY.shift }, { type: 'keyDown', value: KEY.tab }, { type: 'keyUp', value: KEY.tab }, { type: 'keyUp', value: KEY.shift }]);
export const typeText = (text) => s().typeText(text);
// Waits until the dialog holding the first element matching `selector` answers its keys.
export const dialogReady = (selector, what) => s().dialogReady(selector, what);
export const focusMatches = (test) => js(`const a = document.activeElement; return !!a && (${test})(a);`);
// Tabs until the focused element passes `test` (a function text of one element).
export async function tabTo(test, what, max = 80) {
  for (let i = 0; i < max; i++) {
    if (await focusMatches(test)) return;
    await press(KEY.tab);
  }
  assert.fail(`Tab never reached ${what}`);
}
export const insideDialog = () => js('const a = document.activeElement; return !!a && !!a.closest(".modal")');

// The page's own clocks held while a journey reads what they would put away (page-clocks.mjs).
export const holdClocks = () => clocks.hold(js);
export const heldClocks = () => clocks.held(js);
export const releaseClocks = () => clocks.release(js);
export const nav = async (i) => {
  await js('document.querySelectorAll(".sidebar .nav-scroll .navbtn:not(.music-nav)")[arguments[0]].click(); return 1', [i]);
  await settled(`page ${i}`);
};

// The main window resized through the X server (bare Xvfb grants a client's own resize), then
// waited for until the page sees the new size.
export async function resizeWindow(width, height) {
  const found = spawnSync('xdotool', ['search', '--onlyvisible', '--pid', String(run.app.pid)], { encoding: 'utf8', timeout: 10000 });
  const ids = found.stdout.trim().split('\n').filter(Boolean);
  assert.ok(ids.length > 0, `the launcher's window: ${found.stderr}`);
  for (const id of ids) {
    const r = spawnSync('xdotool', ['windowsize', id, String(width), String(height)], { encoding: 'utf8', timeout: 10000 });
    assert.equal(r.status, 0, r.stderr);
  }
  await until('return innerWidth === arguments[0] && innerHeight === arguments[1]', `a ${width}x${height} window`, 15000, [width, height]);
  await settled(`the page at ${width}x${height}`);
}

// Texts under `root` that are cut without an ellipsis: wider than their own box where that box
// shows no ellipsis (a flex or grid box never does), or reaching past an ancestor that clips them.
// Answers "how: text" items.
export const CUT_TEXTS = (root) => `
  const root = document.querySelector(${JSON.stringify(root)});
  if (!root) return [${JSON.stringify('no ' + root)}];
  const bad = [];
  for (const el of [root, ...root.querySelectorAll('*')]) {
    if (![...el.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim())) continue;
    const cs = getComputedStyle(el);
    if (cs.display === 'none' || cs.visibility === 'hidden' || cs.display === 'inline') continue;
    const r = el.getBoundingClientRect();
    if (r.width < 1 || r.height < 1) continue;
    const text = el.textContent.trim().slice(0, 40);
    const flexy = /flex|grid/.test(cs.display);
    const ellipsis = cs.textOverflow === 'ellipsis' && cs.overflowX !== 'visible' && !flexy;
    if (el.scrollWidth > el.clientWidth + 1 && !ellipsis) {
      bad.push('wider than its box: ' + text);
      continue;
    }
    for (let a = el.parentElement; a && a !== document.body; a = a.parentElement) {
      const acs = getComputedStyle(a);
      if (acs.overflowX === 'visible' && acs.overflowY === 'visible') continue;
      const q = a.getBoundingClientRect();
      const outX = r.left < q.left - 1 || r.right > q.right + 1;
      const outY = r.top < q.top - 1 || r.bottom > q.bottom + 1;
      // A scrolling ancestor shows the rest when scrolled along its own axis.
      const scrollsX = /auto|scroll/.test(acs.overflowX), scrollsY = /auto|scroll/.test(acs.overflowY);
      if ((outX && !scrollsX) || (outY && !scrollsY)) bad.push('cut by ' + (a.className || a.tagName) + ': ' + text);
      if (scrollsX || scrollsY) break;
    }
  }
  return bad;`;

// What a reader notices under `root` besides cut texts, as "how: text" items: the page scrolling
// sideways; a scrollbar with nothing to scroll but the other scrollbar's own room (a stray, with
// its corner square); a word or an address broken across lines though it fits its box, or a date
// or a time broken at a hyphen; a number parted from its unit; a text of several words squeezed to
// about a word a line; a field's placeholder cut without an ellipsis (the engine draws none in the
// field that holds the focus, whatever its style).
export const LAYOUT_FAULTS = (root) => `
  const root = document.querySelector(${JSON.stringify(root)});
  if (!root) return [${JSON.stringify('no ' + root)}];
  const bad = [];
  const px = (v) => parseFloat(v) || 0;
  const wrap = document.querySelector('.page-wrap');
  for (const sc of [wrap, document.scrollingElement]) {
    if (sc && sc.scrollWidth > sc.clientWidth + 1) bad.push('scrolls sideways by ' + (sc.scrollWidth - sc.clientWidth) + ' px: ' + (sc.className || sc.tagName));
  }
  const visible = (el) => {
    const r = el.getBoundingClientRect();
    const cs = getComputedStyle(el);
    return r.width > 0 && r.height > 0 && cs.visibility !== 'hidden';
  };
  for (const el of [root, ...root.querySelectorAll('*')]) {
    const cs = getComputedStyle(el);
    if (!/auto|scroll/.test(cs.overflowX + cs.overflowY) || !visible(el)) continue;
    const vbar = el.offsetWidth - el.clientWidth - px(cs.borderLeftWidth) - px(cs.borderRightWidth);
    const hbar = el.offsetHeight - el.clientHeight - px(cs.borderTopWidth) - px(cs.borderBottomWidth);
    const what = (el.className || el.tagName) + '';
    if (vbar > 0 && el.scrollHeight - el.clientHeight <= hbar + 1) bad.push('a stray vertical scrollbar: ' + what);
    if (hbar > 0 && el.scrollWidth - el.clientWidth <= vbar + 1) bad.push('a stray horizontal scrollbar: ' + what);
  }
  const boxOf = (el) => {
    for (let a = el; a && a !== document.body; a = a.parentElement) {
      const cs = getComputedStyle(a);
      const painted = cs.backgroundColor !== 'rgba(0, 0, 0, 0)' || cs.backgroundImage !== 'none' || px(cs.borderLeftWidth) > 0 || px(cs.borderTopWidth) > 0;
      if (painted || a === root) return a;
    }
    return root;
  };
  const UNIT = /^(B|KB|MB|GB|TB|ms|s|min|h|hráčů|hráči|hráč|players|player)(?![\\p{L}\\d])/u;
  const walk = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  const range = document.createRange();
  for (let n = walk.nextNode(); n; n = walk.nextNode()) {
    const text = n.textContent;
    if (!text.trim() || text.length > 600 || !n.parentElement || !visible(n.parentElement)) continue;
    range.selectNodeContents(n);
    const tops = new Set([...range.getClientRects()].filter((q) => q.width > 0).map((q) => Math.round(q.top)));
    if (tops.size < 2) continue;
    // Each visible character's line; a new line starts below the middle of the previous one.
    let lastTop = -Infinity, lastHeight = 0, prev = -1;
    const lines = [];
    for (let i = 0; i < text.length; i++) {
      if (/\\s/.test(text[i])) continue;
      range.setStart(n, i);
      range.setEnd(n, i + 1);
      const q = [...range.getClientRects()].find((r) => r.width > 0);
      if (!q) continue;
      if (q.top > lastTop + lastHeight / 2 && prev >= 0) lines.push([prev, i]);
      lastTop = q.top;
      lastHeight = q.height;
      prev = i;
    }
    for (const [a, b] of lines) {
      const before = text.slice(0, a + 1), after = text.slice(b);
      // Characters an ellipsis hides have no width: a break with a blank among them is at a blank.
      if (/\\s/.test(text.slice(a + 1, b))) {
        if (/\\d$/.test(before) && UNIT.test(after)) bad.push('a number parted from its unit: ' + before.split(/\\s+/).at(-1) + ' | ' + after.split(/\\s+/)[0]);
        continue;
      }
      // Broken inside a word. After a hyphen that is an ordinary break, except before a digit (a
      // date, a time); anywhere else it is a forced one, due only where the word is wider than
      // the box it sits in (the nearest one with a background or a border).
      const start = before.search(/\\S+$/), end = b + after.search(/\\s|$/);
      const word = before.slice(start) + ' | ' + after.slice(0, end - b);
      const hyphen = /[-\u2010]$/.test(before);
      if (hyphen && !/^\\d/.test(after)) continue;
      range.setStart(n, start);
      range.setEnd(n, end);
      const width = [...range.getClientRects()].reduce((sum, r) => sum + r.width, 0);
      const box = hyphen ? n.parentElement : boxOf(n.parentElement);
      const bs = getComputedStyle(box);
      const room = box.clientWidth - px(bs.paddingLeft) - px(bs.paddingRight);
      if (width <= room) bad.push((hyphen ? 'a number broken at its hyphen: ' : 'broken inside a word: ') + word);
    }
  }
  // A column squeezed to about a word's width: a text of several words that may wrap shows fewer
  // than one and a half words a line.
  const squeezed = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let n = squeezed.nextNode(); n; n = squeezed.nextNode()) {
    const words = n.textContent.trim().split(/\\s+/);
    const el = n.parentElement;
    // Rows skipped by content-visibility are not laid out: their texts have no lines yet.
    if (words.length < 2 || !el || !visible(el) || !el.checkVisibility({ contentVisibilityAuto: true }) || /nowrap|^pre$/.test(getComputedStyle(el).whiteSpace)) continue;
    range.selectNodeContents(n);
    const rects = [...range.getClientRects()].filter((q) => q.width > 0).sort((a, b) => a.top - b.top);
    let lines = 0, bottom = -Infinity;
    for (const q of rects) if (q.top > bottom - q.height / 2) (lines++, (bottom = q.bottom));
    if (lines > 1 && words.length < 1.5 * lines) bad.push('squeezed to ' + words.length + ' words on ' + lines + ' lines: ' + words.join(' ').slice(0, 40));
  }
  const canvas = document.createElement('canvas').getContext('2d');
  for (const f of root.querySelectorAll('input[placeholder], textarea[placeholder]')) {
    if (f.value || !visible(f)) continue;
    const cs = getComputedStyle(f);
    canvas.font = cs.font;
    const room = f.clientWidth - px(cs.paddingLeft) - px(cs.paddingRight);
    const ellipsis = cs.textOverflow === 'ellipsis' && f !== document.activeElement;
    if (canvas.measureText(f.placeholder).width > room + 1 && !ellipsis) bad.push('a placeholder cut: ' + f.placeholder);
  }
  return bad;`;

// Controls under `root` lying over one another where they can be seen (inside every box that clips
// them), as "overlapping: a | b" items; a control inside another (a button in a clickable row) is
// part of it, and one in a bar held in view while the page scrolls (sticky) lies over what passes
// under it.
export const CONTROLS_OVERLAP = (root) => `
  const root = document.querySelector(${JSON.stringify(root)});
  if (!root) return [${JSON.stringify('no ' + root)}];
  ${VISIBLE_BOX}
  const name = (el) => (el.getAttribute('aria-label') || el.textContent.trim() || el.getAttribute('placeholder') || el.className || el.tagName).slice(0, 30);
  const held = (el) => {
    for (let a = el; a && a !== root; a = a.parentElement) if (getComputedStyle(a).position === 'sticky') return a;
    return null;
  };
  const shown = [...root.querySelectorAll('button, input, select, textarea, a[href], [role=button], [role=switch]')]
    .filter((el) => getComputedStyle(el).visibility !== 'hidden')
    .map((el) => [el, visibleBox(el)])
    .filter(([, q]) => q.r - q.l >= 1 && q.b - q.t >= 1);
  const bad = [];
  shown.forEach(([a, r], i) => {
    for (const [b, q] of shown.slice(i + 1)) {
      if (a.contains(b) || b.contains(a) || held(a) !== held(b)) continue;
      if (Math.min(r.r, q.r) - Math.max(r.l, q.l) > 0.5 && Math.min(r.b, q.b) - Math.max(r.t, q.t) > 0.5) bad.push('overlapping: ' + name(a) + ' | ' + name(b));
    }
  });
  return bad;`;

// Parts of `root` (the elements under it matching `parts`, none inside another) that overlap one
// another or reach outside `root`, as "how: text" items.
export const OVERLAPS = (root, parts) => `
  const root = document.querySelector(${JSON.stringify(root)});
  if (!root) return [${JSON.stringify('no ' + root)}];
  const box = root.getBoundingClientRect();
  const name = (el) => (el.getAttribute('aria-label') || el.textContent.trim() || el.className || el.tagName).slice(0, 30);
  const shown = [...root.querySelectorAll(${JSON.stringify(parts)})].map((el) => [el, el.getBoundingClientRect()]).filter(([, r]) => r.width > 0 && r.height > 0);
  const bad = [];
  shown.forEach(([a, r], i) => {
    if (r.left < box.left - 0.5 || r.right > box.right + 0.5 || r.top < box.top - 0.5 || r.bottom > box.bottom + 0.5) bad.push('reaches outside: ' + name(a));
    for (const [b, q] of shown.slice(i + 1)) {
      if (Math.min(r.right, q.right) - Math.max(r.left, q.left) > 0.5 && Math.min(r.bottom, q.bottom) - Math.max(r.top, q.top) > 0.5)
        bad.push('overlapping: ' + name(a) + ' | ' + name(b));
    }
  });
  return bad;`;

// The foot of the dialog `dialog` (a selector) in view: outside every scrolling part of the
// dialog, so that no scroll hides it, and each of its buttons whole inside the dialog and the
// window. Answers "how: text" items.
export const FOOT_SHOWN = (dialog) => `
  const box = document.querySelector(${JSON.stringify(dialog)});
  const foot = box?.querySelector('.modal-foot');
  if (!foot) return [${JSON.stringify('no foot in ' + dialog)}];
  const bad = [];
  for (let a = foot.parentElement; a && a !== box.parentElement; a = a.parentElement)
    if (/auto|scroll/.test(getComputedStyle(a).overflowY)) bad.push('the foot scrolls with ' + (a.className || a.tagName));
  const d = box.getBoundingClientRect();
  for (const b of foot.querySelectorAll('button')) {
    const r = b.getBoundingClientRect();
    if (r.top < Math.max(0, d.top) - 0.5 || r.bottom > Math.min(innerHeight, d.bottom) + 0.5)
      bad.push('out of view: ' + b.textContent.trim() + ' at ' + Math.round(r.top) + '-' + Math.round(r.bottom) + ' in a ' + innerHeight + ' px window');
  }
  return bad;`;

// The lit settings entry: its text, and whether it shows whole in the page area, on top there.
export const LIT_ENTRY = `const e = document.querySelector('.set-nav-item.on');
  const r = e.getBoundingClientRect(), w = document.querySelector('.page-wrap').getBoundingClientRect();
  let shown = r.top >= w.top - 0.5 && r.bottom <= w.bottom + 0.5 && r.left >= w.left - 0.5 && r.right <= w.right + 0.5;
  for (let a = e.parentElement; a && shown && a !== document.body; a = a.parentElement) {
    if (getComputedStyle(a).overflowX === 'visible') continue;
    const q = a.getBoundingClientRect();
    shown = r.left >= q.left - 0.5 && r.right <= q.right + 0.5 && r.top >= q.top - 0.5 && r.bottom <= q.bottom + 0.5;
  }
  shown = shown && e.contains(document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2));
  return { text: e.textContent, shown, at: Math.round(r.top) + ' px from the top, the page area from ' + Math.round(w.top) };`;

// Controls under the floating player.
export const UNDER_PLAYER = coveredBy('.mplayer');
// Where the page area must reach: the window's foot, or the top of the band the player stands in
// there (the page area ends a margin above the player's top, and nothing but the player lies below).
const PAGE_FOOT = `const w = document.querySelector('.page-wrap').getBoundingClientRect();
  const p = document.querySelector('.mplayer')?.getBoundingClientRect();
  const standing = !!p && innerHeight - p.bottom <= 17;
  return { foot: w.bottom, reach: standing ? p.top - 16 : innerHeight, standing };`;
// The page area reaches the window's foot or the player's band; a player placed higher by hand may
// pass over content while the page scrolls, but in the page's first view and scrolled to its end
// nothing clickable lies under the player.
export async function nothingUnderPlayer(where) {
  const { foot, reach, standing } = await js(PAGE_FOOT);
  assert.ok(foot >= reach - 1, `the page area on ${where} ends at ${foot}, above ${standing ? "the player's band" : "the window's foot"} at ${reach}`);
  await js('document.querySelector(".page-wrap").scrollTop = 0; return 1');
  await painted();
  assert.deepEqual(await js(UNDER_PLAYER), [], `controls under the player on ${where} (its first view)`);
  await js('const w = document.querySelector(".page-wrap"); w.scrollTop = w.scrollHeight; return 1');
  await painted();
  const bad = await js(UNDER_PLAYER);
  assert.deepEqual(bad, [], `controls under the player on ${where} (scrolled to its end)`);
  await js('document.querySelector(".page-wrap").scrollTop = 0; return 1');
}

// The player turned off from the sidebar and on again while the page is read at its end: nothing
// clickable lies under it once it is back, and the page is still at its end. Answers the faults.
export async function playerBackAtEnd(where) {
  await js('document.querySelector(".sidebar .music-nav").click(); return 1');
  await until('return !document.querySelector(".mplayer")', 'the player hidden');
  await js('const w = document.querySelector(".page-wrap"); w.scrollTop = w.scrollHeight; return 1');
  await painted();
  await js('document.querySelector(".sidebar .music-nav").click(); return 1');
  await until('return !!document.querySelector(".mplayer")', 'the player shown again');
  await settled(`${where} with the player back`);
  const bad = (await js(UNDER_PLAYER)).map((c) => `under the player once it is back on ${where}: ${c}`);
  const atEnd = await js('const w = document.querySelector(".page-wrap"); return w.scrollTop + w.clientHeight >= w.scrollHeight - 1');
  return atEnd ? bad : [...bad, `${where} left its end as the player came back`];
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
  e.CV_ENDPOINT_SOCIAL = e.CV_ENDPOINT_MODRINTH;
  return e;
};
// `fresh`: a new user's first start, from an empty home of its own with the default folders (no
// XDG variables), so the onboarding shows and the data folder is the long default path.
export async function start({ language = 'cs', bgStyle = 'void', accentColor = '#e11d38', offline = false, fresh = false } = {}) {
  let e = env(offline);
  if (fresh) {
    const h = mkdtempSync(join(process.env.CV_E2E_WORK ?? '/tmp', 'layout-first-start-'));
    e = { ...e, HOME: h };
    delete e.XDG_CONFIG_HOME;
    delete e.XDG_DATA_HOME;
  } else {
    const dir = offline ? join(offlineHome, 'config', 'CorvaneClient') : configDir;
    mkdirSync(dir, { recursive: true });
    writeFileSync(join(dir, 'settings.json'), JSON.stringify({ onboarded: true, language, bgStyle, accentColor, logWindowOnLaunch: false }));
  }
  run = await startLauncher({ binary, driver, env: e });
  await waitFor(async () => (await s().url()).startsWith('cv://app/'), 20000, 'the main page');
  await until('return !!document.querySelector(".shell") && !document.querySelector(".splash")', 'the splash to leave', 30000);
}
export async function stop() {
  if (!run) return;
  await run.session.close();
  await run.app.stop();
  await run.wd.stop();
  run = null;
}


// The desktop music player with its track, started (and waited for until it is on the bus) or
// ended; a shown player is waited for until it shows the track, or nothing playing.
export async function musicOn() {
  if (player) return;
  const cover = join(home, 'cover.png');
  writeFileSync(cover, png(48, 48, (x, y) => [0xe1, (x * 3) & 0xff, 0x38 + y, 0xff]));
  player = spawn(fakePlayer, ['e2elayout', cover], { stdio: ['pipe', 'pipe', 'inherit'] });
  playerOut = '';
  player.stdout.on('data', (d) => (playerOut += d.toString()));
  await waitFor(() => playerOut.includes('ready'), 15000, 'the fake player');
  if (run) await until('const p = document.querySelector(".mplayer"); return !p || p.querySelector(".mp-track b")?.textContent === "Night Drive"', 'the track in the player', 20000);
}
// The methods the desktop music player was asked for so far, one a line ("SetPosition (…)").
export const playerSaid = () => playerOut.split('\n').filter(Boolean);
export async function musicOff() {
  if (!player) return;
  const gone = new Promise((ok) => player.once('exit', ok));
  player.stdin.end();
  await gone;
  player = null;
  if (run) await until('const p = document.querySelector(".mplayer"); return !p || !!p.querySelector(".mp-empty")', 'nothing playing in the player', 20000);
}

// The fakes, the search and the music player, then the launcher with one instance whose content
// list reaches the window's foot.
export async function prepare() {
  fakes = await startFakeServices({ standinJar: process.env.CV_E2E_STANDIN_JAR });
  await new Promise((ok) => modrinth.listen(0, '127.0.0.1', ok));
  await musicOn();
  mkdirSync(configDir, { recursive: true });
  await start();
  const created = await call('create_instance', {
    instance: { name: 'Survival', icon: 'mc:grass_block', group: '', mcVersion: '1.21.1', loader: 'fabric', loaderVersion: '0.16.10' },
    packs: [],
    optimize: false,
  });
  assert.equal(created.ok?.id, 'survival', JSON.stringify(created));
  mkdirSync(mods, { recursive: true });
  for (let i = 1; i <= 14; i++) writeFileSync(join(mods, `example-mod-${String(i).padStart(2, '0')}.jar`), 'not a real jar');
  await s().reload();
  await until('return document.querySelector(".mplayer .mp-track b")?.textContent === "Night Drive"', 'the track in the player', 20000);
}

// A short H.264/AAC clip with moving pictures and a tone, as the recorder saves them (a key frame every
// half second, so that its thumbnail strip fills).
export const makeClip = (file, secs, hue) => {
  mkdirSync(join(file, '..'), { recursive: true });
  execFileSync('ffmpeg', [
    '-y', '-loglevel', 'error',
    '-f', 'lavfi', '-i', `testsrc2=size=640x360:rate=30,hue=h=${hue}`,
    '-f', 'lavfi', '-i', 'sine=frequency=440:sample_rate=48000',
    '-t', String(secs), '-c:v', 'libx264', '-preset', 'ultrafast', '-g', '15', '-pix_fmt', 'yuv420p',
    '-c:a', 'aac', '-movflags', '+faststart', file,
  ]);
};

export async function finish() {
  await stop();
  await fakes?.close();
  modrinth.close();
  if (player) player.kill('SIGTERM');
}

// The pages of the sidebar, the accounts page and the settings, each as a picture.
export async function everyPage(tag) {
  const count = await js('return document.querySelectorAll(".sidebar .nav-scroll .navbtn:not(.music-nav)").length');
  for (let i = 0; i < count; i++) {
    const label = await js('const b = document.querySelectorAll(".sidebar .nav-scroll .navbtn:not(.music-nav)")[arguments[0]]; b.click(); return b.getAttribute("aria-label")', [i]);
    await settled(label);
    await shot(`layout-${tag}-${String(i).padStart(2, '0')}-${label.toLowerCase().replace(/[^a-z0-9]+/g, '-')}.png`);
  }
  await js('document.querySelector(".account-card").click(); return 1');
  await settled('the accounts page');
  await shot(`layout-${tag}-accounts.png`);
  await nav(1);
  if (!(await js('return !!document.querySelector(".icard-name")'))) return;
  await js('document.querySelector(".icard-name").click(); return 1');
  await until('return !!document.querySelector(".ibanner-name")', 'an instance page');
  await settled('the instance page');
  await shot(`layout-${tag}-instance.png`);
  await js('[...document.querySelectorAll(".tab")].find((t) => t.textContent === "Log").click(); return 1');
  await until('return !!document.querySelector(".log-tab .logbox")', 'the log tab');
  await settled('the log tab');
  await shot(`layout-${tag}-instance-log.png`);
}

