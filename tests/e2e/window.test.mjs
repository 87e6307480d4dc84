// e2e: window manager
// Window states of the frameless windows under a real window manager (openbox): the title bar's
// maximise, restore and minimise buttons, a double click and a drag on the drag stretch, a resize
// from the window's edge, the logs window's own buttons, and the clipboard both ways against the
// X server's clipboard.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { KEY, logLinesScript, startLauncher, waitFor } from './webdriver.mjs';

const binary = process.env.CV_E2E_BINARY;
const driver = process.env.CV_E2E_DRIVER;
const outDir = process.env.CV_E2E_OUT;
const home = mkdtempSync(join(process.env.CV_E2E_WORK ?? '/tmp', 'window-home-'));
const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, 'config'), XDG_DATA_HOME: join(home, 'data') };
const SCREEN = { width: 1280, height: 800 };

let app, wd, session;

const W3C_ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
const js = (body, args = []) => session.execute(body, args);
const click = async (css) => {
  const found = await session.cmd('POST', '/element', { using: 'css selector', value: css });
  const el = found[W3C_ELEMENT];
  if (!el) throw new Error(JSON.stringify(found));
  return session.cmd('POST', `/element/${el}/click`, {});
};
const call = (name, args = {}) =>
  session.executeAsync(
    `const [name, args, done] = arguments;
     window.__CV__.invoke(name, args).then((ok) => done({ ok }), (err) => done({ err }));`,
    [name, args],
  );
const query = async (op) => {
  const r = await call(`plugin:window|${op}`);
  if ('err' in r) throw new Error(r.err);
  return r.ok;
};
const shot = async (name) => writeFileSync(join(outDir, name), Buffer.from(await session.screenshot(), 'base64'));

// Real pointer input through the X server, so the window manager sees it as a user's hand.
const xdotool = (...args) => {
  const r = spawnSync('xdotool', args.map(String), { encoding: 'utf8', timeout: 20000 });
  assert.equal(r.status, 0, r.stderr);
};
const clipboardText = () => {
  const r = spawnSync('xclip', ['-o', '-selection', 'clipboard'], { encoding: 'utf8', timeout: 10000 });
  return r.status === 0 ? r.stdout : null;
};
const setClipboard = (text) => {
  // xclip keeps serving the text from a child of its own until another program takes the clipboard.
  const r = spawnSync('xclip', ['-i', '-selection', 'clipboard'], { input: text, stdio: ['pipe', 'ignore', 'ignore'], timeout: 10000 });
  assert.equal(r.status, 0);
};

// A drag through the X server: the button pressed at (x, y), moved along `path` and released. The
// window manager takes a press over from the window (the page asks for it, or the window's edge
// does) only once its own event queue gets there: until `follows()` says the window follows the
// pointer, the pointer is wiggled by a pixel, so that every later move is one it sees.
async function drag(x, y, path, follows, what) {
  xdotool('mousemove', x, y, 'mousedown', 1);
  let wiggle = 0;
  await waitFor(async () => {
    xdotool('mousemove', x - 1 - (wiggle++ % 2), y);
    return follows();
  }, 15000, `the window manager ${what}`);
  for (const [px, py] of path) xdotool('mousemove', px, py);
  xdotool('mouseup', 1);
}

// The centre of an element of the page in screen coordinates (the window has no frame).
async function screenPoint(css) {
  const { x, y } = await query('inner_position');
  const r = await js('const b = document.querySelector(arguments[0]).getBoundingClientRect(); return [b.left + b.width / 2, b.top + b.height / 2];', [css]);
  return [Math.round(x + r[0]), Math.round(y + r[1])];
}

// A WebDriver click waits for the page to draw again, which a minimised window does not do: the
// minimise buttons are pressed through the X server instead. Such a press can be lost while the
// window manager is busy (seen once right after a resize): one that never reached the page is
// made again, while one the page took must minimise the window.
async function pressMinimize(bar) {
  const css = `${bar} .win-btn[aria-label="Minimize"]`;
  await js('window.__minimisePresses = 0; document.querySelector(arguments[0]).addEventListener("click", () => window.__minimisePresses++); return true;', [css]);
  for (let attempt = 0; attempt < 3; ++attempt) {
    const [x, y] = await screenPoint(css);
    xdotool('mousemove', x, y, 'click', 1);
    const reached = await waitFor(() => js('return window.__minimisePresses > 0'), 3000, 'the press').then(() => true, () => false);
    if (reached) return;
    console.log(`# the press on ${css} did not reach the page; pressing again`);
  }
  assert.fail('the minimise button never got the press');
}

const switchTo = (pred, what) => session.switchToWindow(pred, what);

const maxButton = () =>
  js('const b = document.querySelectorAll(".titlebar .win-btn")[3]; return b ? [b.getAttribute("aria-label"), b.getAttribute("aria-pressed")] : null;');
const viewport = () => js('return [window.innerWidth, window.innerHeight]');

before(async () => {
  const configDir = join(home, 'config', 'CorvaneClient');
  mkdirSync(configDir, { recursive: true });
  writeFileSync(join(configDir, 'settings.json'), JSON.stringify({ onboarded: true, language: 'en' }));
  ({ app, wd, session } = await startLauncher({ binary, driver, env }));
  await waitFor(async () => (await session.url()).startsWith('cv://app/'), 20000, 'the main page');
  await waitFor(() => js('return !!document.querySelector(".shell") && !document.querySelector(".splash")'), 30000, 'the splash to leave');
  // The window manager has taken the window over once it reports focus.
  await waitFor(() => query('is_focused'), 10000, 'the focused main window');
});

after(async () => {
  await session?.close();
  await app?.stop();
  await wd?.stop();
});

test('the title bar maximises and restores the main window', async () => {
  assert.equal(await query('is_maximized'), false);
  assert.deepEqual(await query('outer_size'), { width: 1180, height: 720 });
  assert.deepEqual(await maxButton(), ['Maximize', 'false']);

  await click('.titlebar .win-btn[aria-label="Maximize"]');
  await waitFor(() => query('is_maximized'), 10000, 'the maximised state');
  assert.equal(await query('is_fullscreen'), false);
  await waitFor(async () => (await viewport()).join() === `${SCREEN.width},${SCREEN.height}`, 10000, 'the page to fill the screen');
  assert.deepEqual(await query('outer_size'), SCREEN);
  await waitFor(async () => (await maxButton()).join() === 'Restore,true', 10000, 'the restore button');
  // The wide sidebar needs 900 px; the maximised window has them.
  await waitFor(() => js('return document.querySelector(".sidebar").classList.contains("wide")'), 10000, 'the wide sidebar');
  await session.settled('the maximised window');
  await shot('main-window-maximized.png');

  await click('.titlebar .win-btn[aria-label="Restore"]');
  await waitFor(async () => (await query('is_maximized')) === false, 10000, 'the restored state');
  await waitFor(async () => (await viewport()).join() === '1180,720', 10000, 'the former size');
  await waitFor(async () => (await maxButton()).join() === 'Maximize,false', 10000, 'the maximise button');
});

test('a double click on the drag stretch toggles maximise and a drag moves the window', async () => {
  // A quick first click must not leave the window manager moving the window: the second click
  // would go to it and no double click would reach the page.
  const doubleClick = async () => {
    const [x, y] = await screenPoint('.titlebar .tb-drag');
    xdotool('mousemove', x, y, 'click', '--repeat', 2, '--delay', 100, 1);
  };
  await doubleClick();
  await waitFor(() => query('is_maximized'), 10000, 'the maximised state');
  await waitFor(async () => (await maxButton()).join() === 'Restore,true', 10000, 'the restore button');
  await doubleClick();
  await waitFor(async () => (await query('is_maximized')) === false, 10000, 'the restored state');

  // Press, wait for the page to hand the press to the window manager, then move.
  const from = await query('outer_position');
  const [dx, dy] = await screenPoint('.titlebar .tb-drag');
  const moved = async () => {
    const p = await query('outer_position');
    return p.x !== from.x || p.y !== from.y;
  };
  await drag(dx, dy, [[dx - 40, dy + 30], [dx - 80, dy + 60]], moved, 'moving the window');
  const to = await waitFor(async () => {
    const p = await query('outer_position');
    return p.x !== from.x || p.y !== from.y ? p : null;
  }, 10000, 'the window to move');
  assert.deepEqual(to, { x: from.x - 80, y: from.y + 60 });
  assert.equal(await query('is_maximized'), false);
});

test('the frameless window resizes from its edge, down to its minimum', async () => {
  const { x, y } = await query('outer_position');
  const { width, height } = await query('outer_size');
  assert.ok(await js('return document.querySelector(".sidebar").classList.contains("wide")'));
  const edgeX = x + width - 2;
  const midY = y + Math.round(height / 2);
  const resizedFrom = (w) => async () => (await query('outer_size')).width !== w;
  await drag(edgeX, midY, [[edgeX - 100, midY]], resizedFrom(width), 'resizing the window');
  await waitFor(async () => (await query('outer_size')).width === width - 100, 10000, 'a narrower window');
  assert.equal((await query('outer_size')).height, height);
  // Below its minimum width the window stops at 480.
  const edge2 = x + width - 100 - 2;
  await drag(edge2, midY, [[x + 100, midY]], resizedFrom(width - 100), 'resizing the window again');
  await waitFor(async () => (await query('outer_size')).width === 480, 10000, 'the minimum width');
  // Under 900 px the sidebar is narrow.
  await waitFor(() => js('return !document.querySelector(".sidebar").classList.contains("wide")'), 10000, 'the narrow sidebar');
});

test('minimise hides the window until it is brought back', async () => {
  await pressMinimize('.titlebar');
  await waitFor(() => query('is_minimized'), 10000, 'the minimised state');
  assert.equal(await query('is_visible'), true);
  await call('plugin:window|set_focus');
  await waitFor(async () => (await query('is_minimized')) === false, 10000, 'the window back');
  await waitFor(() => query('is_focused'), 10000, 'the focus back');
});

test('the logs window copies its log to the clipboard, takes a pasted filter, minimises and closes', async () => {
  assert.deepEqual(await call('open_logs_window'), { ok: null });
  await switchTo((u) => u.includes('window=logs'), 'the logs window');
  await waitFor(() => js('return !!document.querySelector(".lw-tabs")'), 20000, 'the logs view');
  // The logs window has no maximise button.
  assert.deepEqual(await js('return [...document.querySelectorAll(".lw-title .win-btn")].map((b) => b.getAttribute("aria-label"))'), ['Minimize', 'Close']);
  assert.equal(await js('return document.querySelector(".lw-tools button[aria-label=Copy]").disabled'), true);
  const lines = ['[12:00:00] [main/INFO]: Loading Minecraft', '[12:00:01] [main/WARN]: Missing sound', 'Příliš žluťoučký kůň'];
  await session.executeAsync(
    `const [lines, done] = arguments;
     window.__CV__.event.emit('game-start', 'demo')
       .then(() => lines.reduce((p, line) => p.then(() => window.__CV__.event.emit('game-log', { instance: 'demo', line })), Promise.resolve()))
       .then(() => done(true), (e) => done(e));`,
    [lines],
  );
  await waitFor(async () => (await js(logLinesScript())).length === 3, 10000, 'three log lines');

  // Text copied elsewhere is pasted into the filter.
  setClipboard('Missing sound');
  await js('document.querySelector(".lw-search input").focus(); return true;');
  await session.chord(KEY.control, 'v');
  await waitFor(async () => (await js('return document.querySelector(".lw-search input").value')) === 'Missing sound', 10000, 'the pasted filter');
  await waitFor(async () => (await js(logLinesScript())).length === 1, 10000, 'the filtered log');

  // The copy takes every line of the log, not only the filtered ones.
  await click('.lw-tools button[aria-label="Copy"]');
  await waitFor(() => clipboardText() === lines.join('\n'), 10000, 'the log on the clipboard');

  await pressMinimize('.lw-title');
  await waitFor(() => query('is_minimized'), 10000, 'the minimised logs window');
  // A minimised window is not drawn, so the close button is pressed from the page itself.
  await js('setTimeout(() => document.querySelector(".lw-title .win-btn[aria-label=Close]").click(), 100); return true;');
  await switchTo((u) => u === 'cv://app/index.html', 'the main window');
  await waitFor(async () => (await session.handles()).length === 1, 10000, 'the logs window to close');
  // The main window stays as it was and the launcher keeps running.
  assert.equal(await query('is_minimized'), false);
  assert.equal(await app.exit(500), null);
});

test("the title bar's close button ends the launcher when no game runs", async () => {
  // The window goes away with the page, so the press comes after the script answered.
  await js('setTimeout(() => document.querySelector(".titlebar .win-btn.close").click(), 100); return true;');
  assert.deepEqual(await app.exit(20000), { code: 0, signal: null });
});
