// Launching a game from the page: the data folder is prepared offline with a stand-in game jar, the
// page starts the instance, receives the game's start and its log lines live, kills it and is told
// of its end.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { prepareStandinGame } from './standin.mjs';
import { startLauncher, waitFor } from './webdriver.mjs';

const binary = process.env.CV_E2E_BINARY;
const driver = process.env.CV_E2E_DRIVER;
const standinJar = process.env.CV_E2E_STANDIN_JAR;
const home = mkdtempSync(join(process.env.CV_E2E_WORK ?? '/tmp', 'home-'));
const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, 'config'), XDG_DATA_HOME: join(home, 'data') };
const instance = 'e2e-game';

let app, wd, session;

const call = (name, args) =>
  session.executeAsync(
    `const [name, args, done] = arguments;
     window.__CV__.invoke(name, args).then((ok) => done({ ok }), (err) => done({ err }));`,
    [name, args],
  );

const received = () => session.execute('return window.__events');

let configDir, dataDir;

before(async () => {
  // Everything a launch needs is already in place, so nothing is fetched.
  ({ configDir, dataDir } = prepareStandinGame({ home, jar: standinJar, instance, name: 'E2E game', jvmArgs: '-Dstandin.wait=true' }));
  ({ app, wd, session } = await startLauncher({ binary, driver, env }));
  await waitFor(async () => (await session.url()).startsWith('cv://app/'), 20000, 'the main page');
  await waitFor(() => session.execute('return typeof window.__CV__ === "object"'), 20000, 'the page client');
});

after(async () => {
  await session?.close();
  await app?.stop();
  await wd?.stop();
});

test('a launched game streams its log, is killed on request and reports its end', async () => {
  assert.deepEqual(await call('add_offline_account', { name: 'Tester' }), { ok: null });
  await session.executeAsync(
    `const done = arguments[0];
     window.__events = [];
     const keys = (p) => (p && typeof p === 'object' ? Object.keys(p).join(',') : null);
     const keep = (name) =>
       window.__CV__.listen(name, (e) => window.__events.push({ name, payload: e.payload, keys: keys(e.payload) }));
     Promise.all(['game-start', 'game-log', 'game-exit'].map(keep)).then(() => done(true));`,
  );

  const launched = await call('launch_instance', { id: instance, server: null });
  assert.deepEqual(launched, { ok: null });
  const events = await waitFor(
    async () => {
      const got = await received();
      return got.some((e) => e.name === 'game-log' && e.payload.line === 'waiting to be killed') && got;
    },
    30000,
    'the game log',
  );
  assert.deepEqual(events[0], { name: 'game-start', payload: instance, keys: null });
  const lines = events.filter((e) => e.name === 'game-log').map((e) => e.payload.line);
  assert.ok(lines.includes('[main/INFO]: Setting user: Tester'), lines.join('\n'));
  assert.ok(lines.some((l) => /^\[\d\d:\d\d:\d\d\] \[Render thread\/INFO\] Sound engine started$/.test(l)), lines.join('\n'));
  assert.deepEqual((await call('running_games', {})).ok, [instance]);
  assert.deepEqual((await call('launch_instance', { id: instance, server: null })).err, 'This instance is already running');

  assert.deepEqual(await call('kill_game', { id: instance }), { ok: null });
  const exit = await waitFor(async () => (await received()).find((e) => e.name === 'game-exit'), 20000, 'game-exit');
  assert.equal(exit.payload.instance, instance);
  assert.equal(exit.payload.code, null);
  assert.equal(exit.payload.crash, null);
  assert.equal(exit.keys, 'instance,code,seconds,crash');
  assert.equal(events.find((e) => e.name === 'game-log').keys, 'instance,line');
  assert.deepEqual((await call('running_games', {})).ok, []);
  const kept = (await call('game_logs', { id: instance })).ok;
  assert.ok(kept.includes('waiting to be killed'));

  const log = readFileSync(join(configDir, 'launcher.log'), 'utf8');
  assert.match(log, new RegExp(`game ${instance} exited: code None, \\d+s, killed by launcher: true`));
  const stored = JSON.parse(readFileSync(join(dataDir, 'instances', instance, 'instance.json'), 'utf8'));
  assert.ok(stored.lastPlayed > 0);
});
