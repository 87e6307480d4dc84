// The clip hotkey cannot take a typing key from the rest of the display, with no modifier or with
// Shift alone: a bare "a" stored in clips.json is not grabbed at start-up and is reported with that
// rule as its cause, the page cannot set "a", "enter", "Shift+A" and the like (the stored hotkey
// stays, in memory and in the file), its key capture refuses Shift+A pressed through the X server
// and stores Super+K, a Super press whose release went to another window is not held with the
// next key, every key the capture can store is grabbed for real, a key with no key code is
// reported with that cause, and "a" and "A" typed through the X server still reach the focused
// window.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { spawn, spawnSync } from 'node:child_process';
import { startLauncher, waitFor } from './webdriver.mjs';

const binary = process.env.CV_E2E_BINARY;
const driver = process.env.CV_E2E_DRIVER;
const home = mkdtempSync(join(process.env.CV_E2E_WORK ?? '/tmp', 'home-'));
const configDir = join(home, 'config', 'CorvaneClient');
const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, 'config'), XDG_DATA_HOME: join(home, 'data') };
const refusal = (key) =>
  `Cannot register the ${key} key: a key that types text or moves focus needs Ctrl, Alt or Super (Shift may join them)`;

let app, wd, session;

const call = (name, args) =>
  session.executeAsync(
    `const [name, args, done] = arguments;
     window.__CV__.invoke(name, args).then((ok) => done({ ok }), (err) => done({ err }));`,
    [name, args],
  );
const storedHotkey = () => JSON.parse(readFileSync(join(configDir, 'clips.json'), 'utf8')).hotkey;
const xdotool = (...args) => {
  const r = spawnSync('xdotool', args, { encoding: 'utf8', timeout: 20000 });
  assert.equal(r.status, 0, `xdotool ${args.join(' ')}: ${r.stderr}`);
  return r.stdout.trim();
};

// Types `keys` (xdotool's names) through the X server into a field of the page: `text` arrives only
// when no client holds a grab of those keys on the root window.
async function typedReachesThePage(keys, text) {
  await session.execute(`
    let field = document.getElementById('hotkey-probe');
    if (!field) {
      field = document.createElement('input');
      field.id = 'hotkey-probe';
      field.style.cssText = 'position:fixed;left:0;top:0;z-index:2147483647';
      document.body.append(field);
    }
    field.value = '';
    field.focus();
    return 1;`);
  focusLauncher();
  xdotool('key', keys);
  await waitFor(
    () => session.execute("return document.getElementById('hotkey-probe').value === arguments[0]", [text]),
    15000,
    `the typed "${text}" in the page`,
  );
}

function focusLauncher() {
  const windows = xdotool('search', '--onlyvisible', '--pid', String(app.pid)).split('\n').filter(Boolean);
  assert.ok(windows.length > 0, "the launcher's window");
  xdotool('windowfocus', '--sync', windows[0]);
}

before(async () => {
  mkdirSync(configDir, { recursive: true });
  // No onboarding dialog: it would take the focus from the typing probe.
  writeFileSync(join(configDir, 'settings.json'), JSON.stringify({ language: 'en', onboarded: true }));
  // As an older launcher could have stored it.
  writeFileSync(join(configDir, 'clips.json'), JSON.stringify({ hotkey: 'a' }));
  ({ app, wd, session } = await startLauncher({ binary, driver, env }));
  await waitFor(async () => (await session.url()).startsWith('cv://app/'), 20000, 'the main page');
  await waitFor(() => session.execute('return typeof window.__CV__ === "object"'), 20000, 'the page client');
});

after(async () => {
  await session?.close();
  await app?.stop();
  await wd?.stop();
});

test('a stored bare key is reported and not grabbed; the page cannot set a typing key without Ctrl, Alt or Super', async () => {
  assert.equal((await call('clips_status', {})).ok.hotkeyError, refusal('a'));
  await typedReachesThePage('a', 'a');

  const settings = (await call('clips_get_settings', {})).ok;
  const f9 = await call('clips_set_settings', { s: { ...settings, hotkey: 'F9' } });
  assert.equal(f9.ok?.hotkey, 'F9', JSON.stringify(f9));
  assert.equal((await call('clips_status', {})).ok.hotkeyError, null, 'F9 is grabbed');

  for (const key of ['a', 'enter', 'space', 'Shift+A', 'Shift+1', 'Shift+Space', 'Shift+Tab', 'Shift+Enter']) {
    assert.deepEqual(await call('clips_set_settings', { s: { ...settings, hotkey: key } }), { err: refusal(key) });
    assert.equal((await call('clips_get_settings', {})).ok.hotkey, 'F9', key);
    assert.equal(storedHotkey(), 'F9', key);
  }
  assert.equal((await call('clips_status', {})).ok.hotkeyError, null, 'F9 stays grabbed');
  await typedReachesThePage('a', 'a');
  await typedReachesThePage('shift+a', 'A');
});

test("the page's key capture refuses Shift+A and stores Ctrl+ArrowUp and Super+K, which are grabbed", async () => {
  await session.execute('document.getElementById("hotkey-probe")?.remove(); return 1');
  await session.execute('[...document.querySelectorAll(".sidebar .navbtn")].find((b) => b.getAttribute("aria-label") === "Clips").click(); return 1');
  await waitFor(() => session.execute('return !!document.querySelector(".clips-page .page-head")'), 20000, 'the clips page');
  // The settings button stays disabled until the settings have loaded: clicked once it is enabled.
  await waitFor(
    () =>
      session.execute(`if (document.querySelector(".clip-settings .hotkey-btn")) return true;
        const b = [...document.querySelectorAll(".clips-page .page-head .btn")].at(-1);
        if (b && !b.disabled) b.click();
        return false`),
    20000,
    'the clip settings',
  );
  const note = () =>
    session.execute('return document.querySelector(".clip-settings .hotkey-btn").closest(".set-row").querySelector(".muted").textContent');
  await session.execute('document.querySelector(".clip-settings .hotkey-btn").click(); return 1');
  await waitFor(() => session.execute('return document.querySelector(".hotkey-btn").textContent === "Press a key…"'), 10000, 'the capture listening');
  focusLauncher();
  xdotool('key', 'shift+a');
  await waitFor(async () => (await note()) === refusal('Shift+A'), 10000, 'the refusal of Shift+A');
  writeFileSync(join(process.env.CV_E2E_OUT, 'clips-hotkey-refused.png'), Buffer.from(await session.screenshot(), 'base64'));
  assert.equal(await session.execute('return document.querySelector(".hotkey-btn").textContent'), 'Press a key…', 'still listening');
  assert.equal(storedHotkey(), 'F9');

  xdotool('key', 'ctrl+Up');
  await waitFor(() => storedHotkey() === 'Ctrl+ArrowUp', 10000, 'Ctrl+ArrowUp stored');
  assert.equal((await call('clips_status', {})).ok.hotkeyError, null, 'Ctrl+ArrowUp is grabbed');

  // Super is a modifier as the shortcut service names it.
  await session.execute('document.querySelector(".clip-settings .hotkey-btn").click(); return 1');
  await waitFor(() => session.execute('return document.querySelector(".hotkey-btn").textContent === "Press a key…"'), 10000, 'the capture listening');
  focusLauncher();
  xdotool('key', 'super+k');
  await waitFor(() => storedHotkey() === 'Super+K', 10000, 'Super+K stored');
  assert.equal((await call('clips_status', {})).ok.hotkeyError, null, 'Super+K is grabbed');
});

// A Super tap that opens the desktop's overview: the overview takes the focus and the release goes
// to it. Here another program's window plays the overview.
test('a Super press released in another window is not held with the next key; a real chord still is', async () => {
  await session.execute('document.querySelector(".clip-settings .hotkey-btn").click(); return 1');
  await waitFor(() => session.execute('return document.querySelector(".hotkey-btn").textContent === "Press a key…"'), 10000, 'the capture listening');
  await session.execute('window.__blurs = 0; window.addEventListener("blur", () => { window.__blurs += 1; }); return 1');
  focusLauncher();
  xdotool('keydown', 'super');
  const other = spawn('xmessage', ['-geometry', '+0+0', 'overview'], { stdio: 'ignore' });
  try {
    const id = xdotool('search', '--sync', '--onlyvisible', '--class', 'Xmessage').split('\n')[0];
    xdotool('windowfocus', '--sync', id);
    await waitFor(() => session.execute('return window.__blurs > 0'), 10000, 'the launcher losing the focus');
    xdotool('keyup', 'super');
  } finally {
    other.kill();
  }
  focusLauncher();
  xdotool('key', 'k');
  const note = () =>
    session.execute('return document.querySelector(".clip-settings .hotkey-btn").closest(".set-row").querySelector(".muted").textContent');
  await waitFor(async () => (await note()) === refusal('K'), 10000, 'the refusal of a bare K');
  writeFileSync(join(process.env.CV_E2E_OUT, 'clips-hotkey-super-away.png'), Buffer.from(await session.screenshot(), 'base64'));
  assert.equal(storedHotkey(), 'Super+K');
  assert.equal(await session.execute('return document.querySelector(".hotkey-btn").textContent'), 'Press a key…', 'still listening');

  xdotool('key', 'super+j');
  await waitFor(() => storedHotkey() === 'Super+J', 10000, 'Super+J stored');
});

// Each kind of key code the capture can store (see the page's capture rules), under the name the
// page stores it, is one the X server grab knows.
test('every key the capture can store is grabbed', async () => {
  const settings = (await call('clips_get_settings', {})).ok;
  const keys = ['ArrowDown', 'ArrowLeft', 'ArrowRight', 'BracketLeft', 'BracketRight', 'Semicolon', 'Quote', 'Backquote',
    'Backslash', 'Comma', 'Period', 'Slash', 'Minus', 'Equal', 'Numpad0', 'Numpad1', 'Numpad9', 'NumpadAdd',
    'NumpadSubtract', 'NumpadMultiply', 'NumpadDivide', 'NumpadDecimal', 'NumpadEnter', 'Enter', 'Space', 'Tab',
    'Backspace', 'Delete', 'Home', 'End', 'PageUp', 'PageDown', 'A', '7', 'F12'].map((k) => `Ctrl+${k}`);
  for (const key of [...keys, 'ScrollLock', 'PrintScreen', 'Insert', 'Pause', 'Shift+F8', 'Super+K']) {
    const r = await call('clips_set_settings', { s: { ...settings, hotkey: key } });
    assert.equal(r.ok?.hotkey, key, JSON.stringify(r));
    assert.equal((await call('clips_status', {})).ok.hotkeyError, null, key);
  }
});

// A key this keyboard has no key code for is reported with that cause, not as another program
// holding it.
test('a key with no key code is reported as such', async () => {
  const settings = (await call('clips_get_settings', {})).ok;
  const message = 'Cannot register the F35 key: shortcut F35 has no key on this keyboard';
  assert.deepEqual(await call('clips_set_settings', { s: { ...settings, hotkey: 'F35' } }), { err: message });
  assert.equal((await call('clips_status', {})).ok.hotkeyError, message);
});
