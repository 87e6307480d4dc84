// The clip hotkey cannot take a typing key from the rest of the display: a bare "a" stored in
// clips.json is not grabbed at start-up and is reported, the page cannot set "a", "enter" or
// "space" (the stored hotkey stays, in memory and in the file), and an "a" typed through the X
// server still reaches the focused window.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { spawnSync } from 'node:child_process';
import { startLauncher, waitFor } from './webdriver.mjs';

const binary = process.env.CV_E2E_BINARY;
const driver = process.env.CV_E2E_DRIVER;
const home = mkdtempSync(join(process.env.CV_E2E_WORK ?? '/tmp', 'home-'));
const configDir = join(home, 'config', 'CorvaneClient');
const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, 'config'), XDG_DATA_HOME: join(home, 'data') };
const refusal = (key) =>
  `Cannot register the ${key} key (is the old Corvane Clips app still running?): a key that types text or moves focus needs Ctrl, Alt, Shift or Super`;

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

// Types "a" through the X server into a field of the page: it arrives only when no client holds a
// grab of the bare key on the root window.
async function typedAReachesThePage() {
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
  const windows = xdotool('search', '--onlyvisible', '--pid', String(app.pid)).split('\n').filter(Boolean);
  assert.ok(windows.length > 0, "the launcher's window");
  xdotool('windowfocus', '--sync', windows[0]);
  xdotool('key', 'a');
  await waitFor(() => session.execute("return document.getElementById('hotkey-probe').value === 'a'"), 15000, 'the typed "a" in the page');
}

before(async () => {
  mkdirSync(configDir, { recursive: true });
  writeFileSync(join(configDir, 'settings.json'), JSON.stringify({ language: 'en' }));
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

test('a stored bare key is reported and not grabbed; the page cannot set one', async () => {
  assert.equal((await call('clips_status', {})).ok.hotkeyError, refusal('a'));
  await typedAReachesThePage();

  const settings = (await call('clips_get_settings', {})).ok;
  const f9 = await call('clips_set_settings', { s: { ...settings, hotkey: 'F9' } });
  assert.equal(f9.ok?.hotkey, 'F9', JSON.stringify(f9));
  assert.equal((await call('clips_status', {})).ok.hotkeyError, null, 'F9 is grabbed');

  for (const key of ['a', 'enter', 'space']) {
    assert.deepEqual(await call('clips_set_settings', { s: { ...settings, hotkey: key } }), { err: refusal(key) });
    assert.equal((await call('clips_get_settings', {})).ok.hotkey, 'F9', key);
    assert.equal(storedHotkey(), 'F9', key);
  }
  assert.equal((await call('clips_status', {})).ok.hotkeyError, null, 'F9 stays grabbed');
  await typedAReachesThePage();
});
