// Clip recording while a game runs: the stand-in game starts the replay buffer (the stand-in
// recorder, first on PATH), F8 pressed through the X server saves a clip with a desktop
// notification, a second start with "--save-clip" saves another, and a launcher ended by SIGTERM
// leaves no recorder behind.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { prepareStandinGame } from './standin.mjs';
import { Process, startLauncher, waitFor } from './webdriver.mjs';

const binary = process.env.CV_E2E_BINARY;
const driver = process.env.CV_E2E_DRIVER;
const standinJar = process.env.CV_E2E_STANDIN_JAR;
const recorderDir = fileURLToPath(new URL('../support/recorder/', import.meta.url));
const home = mkdtempSync(join(process.env.CV_E2E_WORK ?? '/tmp', 'home-'));
const bin = join(home, 'bin');
const clipsDir = join(home, 'Clips');
const instance = 'e2e-clips';
const env = {
  ...process.env,
  HOME: home,
  XDG_CONFIG_HOME: join(home, 'config'),
  XDG_DATA_HOME: join(home, 'data'),
  PATH: `${bin}:${recorderDir}:${process.env.PATH}`,
};

let app, wd, session;

const call = (name, args) =>
  session.executeAsync(
    `const [name, args, done] = arguments;
     window.__CV__.invoke(name, args).then((ok) => done({ ok }), (err) => done({ err }));`,
    [name, args],
  );
const received = () => session.execute('return window.__events');
const named = async (name) => (await received()).filter((e) => e.name === name).map((e) => e.payload);
const notifications = () => (existsSync(join(home, 'notify')) ? readFileSync(join(home, 'notify'), 'utf8').trim().split('\n') : []);

// Processes this test started (through the launcher) whose command line holds `mark`.
const ours = (mark) =>
  readdirSync('/proc')
    .filter((p) => /^\d+$/.test(p))
    .filter((p) => {
      try {
        return readFileSync(`/proc/${p}/cmdline`, 'utf8').includes(mark);
      } catch {
        return false;
      }
    });
const ourRecorders = () => ours(join(clipsDir, '.replay')).filter((p) => readFileSync(`/proc/${p}/cmdline`, 'utf8').includes('gpu-screen-recorder'));

before(async () => {
  mkdirSync(bin, { recursive: true });
  writeFileSync(join(bin, 'notify-send'), `#!/bin/sh\nprintf '%s\\n' "$*" >> "${home}/notify"\necho 7\n`);
  writeFileSync(join(bin, 'canberra-gtk-play'), '#!/bin/sh\nexit 0\n');
  chmodSync(join(bin, 'notify-send'), 0o755);
  chmodSync(join(bin, 'canberra-gtk-play'), 0o755);
  const { configDir } = prepareStandinGame({ home, jar: standinJar, instance, name: 'Clip Game', jvmArgs: '-Dstandin.wait=true' });
  writeFileSync(join(configDir, 'clips.json'), JSON.stringify({ clipsDir, postSecs: 0, hotkey: 'F8' }));
  ({ app, wd, session } = await startLauncher({ binary, driver, env }));
  await waitFor(async () => (await session.url()).startsWith('cv://app/'), 20000, 'the main page');
  await waitFor(() => session.execute('return typeof window.__CV__ === "object"'), 20000, 'the page client');
});

after(async () => {
  await session?.close();
  await app?.stop();
  await wd?.stop();
  // The stand-in game outlives the launcher by design; it is ended here by its pid.
  for (const pid of ours(join(home, 'data'))) {
    try {
      process.kill(Number(pid), 'SIGKILL');
    } catch {}
  }
});

test('a game starts the replay buffer; F8 and a second start save clips with a notification', async () => {
  assert.deepEqual(await call('add_offline_account', { name: 'Tester' }), { ok: null });
  await session.executeAsync(
    `const done = arguments[0];
     window.__events = [];
     const keep = (name) => window.__CV__.listen(name, (e) => window.__events.push({ name, payload: e.payload, at: Date.now() }));
     Promise.all(['clips-status', 'clips-saving', 'clips-saved', 'clips-toast', 'game-start'].map(keep)).then(() => done(true));`,
  );
  const status = (await call('clips_status', {})).ok;
  assert.equal(status.state, 'paused');
  assert.equal(status.hotkeyError, null, 'F8 is grabbed on the X server');
  assert.equal(status.recorderMissing, false);

  assert.deepEqual(await call('launch_instance', { id: instance, server: null }), { ok: null });
  await waitFor(async () => (await named('clips-status')).some((s) => s.state === 'recording'), 60000, 'the recorder recording');
  assert.deepEqual((await named('clips-status')).map((s) => s.state).slice(0, 2), ['starting', 'recording']);

  execFileSync('xdotool', ['key', 'F8'], { env });
  const [first] = await waitFor(async () => {
    const saved = await named('clips-saved');
    return saved.length ? saved : (await named('clips-toast')).length ? Promise.reject(new Error(JSON.stringify(await named('clips-toast')))) : null;
  }, 30000, 'the clip saved by F8');
  assert.equal((await named('clips-saving')).length, 1);
  assert.ok(first.path.startsWith(join(clipsDir, 'Clip Game') + '/'), first.path);
  assert.match(first.name, /^Clip Game \d{4}-\d\d-\d\d \d\d-\d\d-\d\d$/);
  assert.equal(first.game, 'Clip Game');
  assert.ok(existsSync(first.path));
  assert.ok(first.duration > 1 && first.size > 0, JSON.stringify(first));
  const shown = await waitFor(() => notifications().find((n) => n.includes('Clip saved')), 10000, 'the saved notification');
  assert.match(shown, /-a Corvane Clips .* Clip saved Clip Game · 2 s · 0 MB$/);

  // The second start hands "--save-clip" to this launcher and ends. Requests within 1.2 s of the
  // one F8 made are one request: it comes once that long has passed since the page heard of it.
  const savingAt = (await received()).find((e) => e.name === 'clips-saving').at;
  await waitFor(() => Date.now() >= savingAt + 1250, 5000, 'the save requests of F8 to be told apart from the next');
  const second = new Process(binary, ['--save-clip'], { env });
  assert.equal((await second.exit(30000))?.code, 0, second.output);
  const saved = await waitFor(async () => {
    const s = await named('clips-saved');
    return s.length >= 2 && s;
  }, 30000, 'the clip saved by the second start');
  assert.notEqual(saved[1].path, first.path);
  assert.ok(existsSync(saved[1].path));
  await waitFor(() => notifications().find((n) => n.includes(' -r 7 ')), 10000, 'the second notification replacing the first');
  assert.deepEqual(await named('clips-toast'), []);

  assert.ok(ourRecorders().length > 0);
  const ended = await app.stop(15000);
  assert.equal(ended.signal, null, 'SIGTERM ends the launcher through its own exit');
  await waitFor(() => ourRecorders().length === 0, 10000, 'the recorder stopped with the launcher');
});
