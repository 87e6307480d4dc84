// Instances through the page's commands in the real web view: create, list, rename, duplicate,
// delete, and the refusals a stray id meets.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startLauncher, waitFor } from './webdriver.mjs';

const binary = process.env.CV_E2E_BINARY;
const driver = process.env.CV_E2E_DRIVER;
const home = mkdtempSync(join(process.env.CV_E2E_WORK ?? '/tmp', 'home-'));
const env = {
  ...process.env,
  HOME: home,
  XDG_CONFIG_HOME: join(home, 'config'),
  XDG_DATA_HOME: join(home, 'data'),
};
const instances = join(home, 'data', 'CorvaneClient', 'instances');

let app, wd, session;

const call = (name, args) =>
  session.executeAsync(
    `const [name, args, done] = arguments;
     window.__CV__.invoke(name, args).then((ok) => done({ ok }), (err) => done({ err }));`,
    [name, args],
  );

// The key order of an answer as the page sees it (WebDriver's transport does not keep it).
const keysOf = (name, args) =>
  session.executeAsync(
    `const [name, args, done] = arguments;
     window.__CV__.invoke(name, args).then((v) => done(Object.keys(v).join(',')), (e) => done(String(e)));`,
    [name, args],
  );

before(async () => {
  ({ app, wd, session } = await startLauncher({ binary, driver, env }));
  await waitFor(async () => (await session.url()).startsWith('cv://app/'), 20000, 'the main page');
  await waitFor(() => session.execute('return typeof window.__CV__ === "object"'), 20000, 'the page client');
});

after(async () => {
  await session?.close();
  await app?.stop();
  await wd?.stop();
});

test('an instance is created, listed, renamed, duplicated and deleted from the page', async () => {
  const created = await call('create_instance', {
    instance: { name: 'Moje Instance', icon: 'mc:grass_block', group: '', mcVersion: '1.21.1', loader: '', loaderVersion: '' },
    packs: [],
    optimize: false,
  });
  assert.equal(created.ok.id, 'moje-instance');
  assert.equal(created.ok.loader, 'vanilla');
  assert.ok(existsSync(join(instances, 'moje-instance', 'minecraft', 'mods')));
  assert.equal(
    await keysOf('get_instance', { id: 'moje-instance' }),
    'id,name,icon,group,mcVersion,loader,loaderVersion,installedId,ramMb,javaPath,jvmArgs,width,height,' +
      'created,lastPlayed,playtimeSecs,template,modProfile,modProfiles,recordingMode,lightMode,noCorvaneMod',
  );

  const listed = await call('list_instances', {});
  assert.deepEqual(listed.ok.map((i) => i.id), ['moje-instance']);

  const renamed = await call('update_instance', { instance: { ...created.ok, name: 'Survival', ramMb: 4096 } });
  assert.equal(renamed.ok.name, 'Survival');
  assert.equal(renamed.ok.ramMb, 4096);
  const stored = JSON.parse(readFileSync(join(instances, 'moje-instance', 'instance.json'), 'utf8'));
  assert.equal(stored.name, 'Survival');

  const copy = await call('duplicate_instance', { id: 'moje-instance' });
  assert.equal(copy.ok.id, 'survival--kopie');
  assert.equal(copy.ok.name, 'Survival (kopie)');
  assert.equal(copy.ok.playtimeSecs, 0);
  const both = await call('list_instances', {});
  assert.deepEqual(both.ok.map((i) => i.id).sort(), ['moje-instance', 'survival--kopie']);

  assert.deepEqual(await call('delete_instance', { id: 'moje-instance' }), { ok: null });
  assert.ok(!existsSync(join(instances, 'moje-instance')));
  const left = await call('list_instances', {});
  assert.deepEqual(left.ok.map((i) => i.id), ['survival--kopie']);
  assert.deepEqual(await call('instance_last_place', { id: 'survival--kopie' }), { ok: null });
});

test('ids that are no plain folder name are refused without touching anything', async () => {
  await call('create_instance', { instance: { name: 'Keep' }, packs: [], optimize: false });
  for (const id of ['', '.', '..']) {
    const r = await call('delete_instance', { id });
    assert.match(r.err ?? '', /^Neplatné id instance/, `delete ${JSON.stringify(id)}`);
  }
  assert.ok(existsSync(join(instances, 'keep', 'instance.json')));
  const bad = await call('instance_path', { id: 'keep', sub: '../..' });
  assert.match(bad.err ?? '', /^Neplatná cesta v instanci/);
  assert.deepEqual(await call('get_instance', { id: 'nope' }), { err: 'Instance nope neexistuje' });
});
