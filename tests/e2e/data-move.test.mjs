// e2e: window manager
// What a page script reaches through the data folder, in the real launcher: it cannot move the data
// folder to the home folder it names itself, nor to the home folder the user picked in the
// data-move dialog (a folder that already holds the user's files), and a picture in the home
// folder stays out of the page's file scope throughout. The folder the user picked for the data
// is no clips folder either; the data moves to a new folder inside the pick, as the settings page
// sends it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { activeWindow, answerFileDialog } from './file-dialog.mjs';
import { startLauncher, waitFor } from './webdriver.mjs';

const binary = process.env.CV_E2E_BINARY;
const driver = process.env.CV_E2E_DRIVER;
const home = mkdtempSync(join(process.env.CV_E2E_WORK ?? '/tmp', 'data-move-home-'));
const data = join(home, 'data', 'CorvaneClient');
const picture = join(home, 'Pictures', 'private.png');
// A 1x1 PNG: the file scope serves pictures, so only the scope's rules keep this one out.
const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==',
  'base64',
);

let app, wd, session;
const js = (body, args = []) => session.execute(body, args);
const call = (name, args = {}) =>
  session.executeAsync(
    `const [name, args, done] = arguments;
     window.__CV__.invoke(name, args).then((ok) => done({ ok }), (err) => done({ err }));`,
    [name, args],
  );
// Reads a local file through the page's local-file protocol: "ok" when it is served.
const readFile = (path) =>
  js(
    `return fetch(window.__CV__.convertFileSrc(arguments[0])).then((r) => (r.ok ? 'ok' : 'refused ' + r.status), () => 'refused');`,
    [path],
  );
const xdotool = (...args) => {
  const r = spawnSync('xdotool', args.map(String), { encoding: 'utf8', timeout: 20000 });
  assert.equal(r.status, 0, `xdotool ${args.join(' ')}: ${r.stderr}`);
  return r.stdout.trim();
};

before(async () => {
  mkdirSync(join(home, 'Pictures'), { recursive: true });
  writeFileSync(picture, PNG);
  writeFileSync(join(home, 'notes.txt'), 'the user keeps this here');
  mkdirSync(join(data, 'instances', 'alpha'), { recursive: true });
  writeFileSync(join(data, 'instances', 'alpha', 'instance.json'), JSON.stringify({ id: 'alpha', name: 'Alpha' }));
  writeFileSync(join(data, 'shot.png'), PNG);
  mkdirSync(join(home, 'config', 'CorvaneClient'), { recursive: true });
  writeFileSync(join(home, 'config', 'CorvaneClient', 'settings.json'), JSON.stringify({ onboarded: true, language: 'en' }));
  const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, 'config'), XDG_DATA_HOME: join(home, 'data') };
  ({ app, wd, session } = await startLauncher({ binary, driver, env }));
  await waitFor(async () => (await session.url()).startsWith('cv://app/'), 20000, 'the main page');
  await waitFor(() => js('return !!document.querySelector(".shell") && !document.querySelector(".splash")'), 30000, 'the splash to leave');
  await waitFor(() => call('plugin:window|is_focused').then((r) => r.ok === true), 10000, 'the focused main window');
});

after(async () => {
  await session?.close();
  await app?.stop();
  await wd?.stop();
});

test('the page cannot make the home folder its data folder, and a picture there stays unreadable', async () => {
  const main = activeWindow();
  assert.equal(await readFile(join(data, 'shot.png')), 'ok', 'the data folder is served');
  assert.equal(await readFile(picture), 'refused');

  // Named by the page alone: refused, in the page's language, and nothing moves.
  const named = await call('move_data_dir', { dest: home });
  assert.equal(named.err, `The data can only be moved to a folder chosen in the folder dialog: ${home}`);
  assert.equal((await call('get_settings')).ok.dataDir, data);
  assert.equal(await readFile(picture), 'refused');
  // Nor can the page open a dialog whose purpose the user is not shown.
  assert.match(String((await call('plugin:dialog|open', { directory: true })).err), /purpose/);
  assert.match(String((await call('plugin:dialog|open', { purpose: 'anything' })).err), /purpose anything/);

  // The user picks the home folder in the data-move dialog, whose title says what it is for.
  const picked = call('plugin:dialog|open', { purpose: 'dataFolder', title: 'Choose a wallpaper', defaultPath: data });
  await waitFor(() => {
    const w = activeWindow();
    return w && w !== main;
  }, 15000, 'the folder dialog to take the focus');
  assert.equal(xdotool('getactivewindow', 'getwindowname'), "Where to move the launcher's data");
  // A folder typed with its closing slash is chosen by Return itself; without it, Return would open
  // the folder first, once the dialog had read it, and a second Return choose whichever folder was
  // open by then.
  await answerFileDialog(main, `${home}/`);
  assert.equal((await picked).ok, home);

  // The home folder holds the user's files: it never becomes the data folder, picked or not.
  const full = await call('move_data_dir', { dest: home });
  assert.match(String(full.err), /^The new folder already holds “.+”, so nothing was moved\. Pick an empty folder\.$/);
  assert.equal((await call('get_settings')).ok.dataDir, data);
  assert.equal(await readFile(picture), 'refused');
  // A pick for the data is no clips folder.
  const clips = (await call('clips_get_settings')).ok;
  const moved = await call('clips_set_settings', { s: { ...clips, clipsDir: home } });
  assert.equal(moved.err, `The clips folder was not changed: ${home} was not chosen in the folder dialog`);
  assert.equal((await call('clips_get_settings')).ok.clipsDir, clips.clipsDir);
  assert.equal(await readFile(picture), 'refused');

  // A new folder inside the pick, as the settings page sends it, takes the data.
  const dest = join(home, 'CorvaneClient');
  assert.deepEqual(await call('move_data_dir', { dest }), { ok: null });
  assert.equal((await call('get_settings')).ok.dataDir, dest);
  assert.ok(existsSync(join(dest, 'instances', 'alpha', 'instance.json')));
  assert.equal(readFileSync(join(home, 'notes.txt'), 'utf8'), 'the user keeps this here');
  assert.equal(await readFile(join(dest, 'shot.png')), 'ok');
  assert.equal(await readFile(picture), 'refused');
  assert.equal(await readFile(join(home, 'notes.txt')), 'refused');
});
