// Imports, copies and deletions of instances ended by SIGTERM part-way, as a session ending or a
// kill ends them: the process ends with _exit, so nothing of the job's own clean-up runs. The
// launcher's next start removes what they left (the scratch folder of the extracted pack, the
// unfinished instance or copy, the remains of a deleted one), and no half instance is ever listed; a
// launcher starting while an import still runs leaves that import's folders alone.
// The test seam CV_TEST_PAUSE_AT holds the job at a named point so it can be ended exactly there.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { privateHome } from './private-home.mjs';
import { Process, startLauncher, waitFor } from './webdriver.mjs';

const binary = process.env.CV_E2E_BINARY;
const driver = process.env.CV_E2E_DRIVER;

const entries = (folder, prefix = '') =>
  (existsSync(folder) ? readdirSync(folder) : []).filter((n) => n.startsWith(prefix)).sort();

// A Modrinth pack that needs no download, with a few overrides to move.
function makePack(home) {
  const pack = join(home, 'ended.mrpack');
  const made = spawnSync('python3', ['-c', `
import json, sys, zipfile
z = zipfile.ZipFile(sys.argv[1], 'w')
z.writestr('modrinth.index.json', json.dumps({'formatVersion': 1, 'game': 'minecraft', 'versionId': '1',
    'name': 'Ended', 'files': [], 'dependencies': {'minecraft': '1.21.1', 'fabric-loader': '0.16.5'}}))
for name in ['config/a.toml', 'config/b.toml', 'mods/local.jar', 'options.txt']:
    z.writestr('overrides/' + name, name * 1000)
z.close()
`, pack], { encoding: 'utf8' });
  assert.equal(made.status, 0, made.stderr);
  return pack;
}

// "--import" held at `point`; resolves once it is there.
async function importHeldAt(h, pack, point) {
  const run = new Process(binary, ['--import', pack], { env: { ...h.env, CV_TEST_PAUSE_AT: point } });
  await waitFor(() => run.output.includes(`paused at ${point}\n`) || run.child.exitCode !== null, 60000, point);
  assert.ok(run.output.includes(`paused at ${point}\n`), `the import never reached ${point}: ${run.output}`);
  return run;
}

async function endBySigterm(run) {
  run.child.kill('SIGTERM');
  const end = await run.exited;
  assert.equal(end.signal, 'SIGTERM', run.output);
}

// Starts the launcher's window, checks what the page lists, and ends it again. With `command`, the
// page then calls it, the launcher held at `point`, and the launcher is ended by SIGTERM there.
async function listedAfterAStart(h, { point, command } = {}) {
  const env = point ? { ...h.env, CV_TEST_PAUSE_AT: point } : h.env;
  const { app, wd, session } = await startLauncher({ binary, driver, env });
  try {
    await waitFor(() => session.execute('return typeof window.__CV__ === "object"'), 30000, 'the page client');
    const listed = await session.executeAsync(
      `const done = arguments[0];
       window.__CV__.invoke('list_instances', {}).then((ok) => done({ ok }), (err) => done({ err }));`,
    );
    if (command) {
      await session.execute(`window.__CV__.invoke(arguments[0], arguments[1]); return 1`, command);
      await waitFor(() => app.output.includes(`paused at ${point}\n`) || app.child.exitCode !== null, 60000, point);
      assert.ok(app.output.includes(`paused at ${point}\n`), `${command[0]} never reached ${point}: ${app.output}`);
      // The window's launcher takes SIGTERM as a request to quit and ends through its usual exit.
      app.child.kill('SIGTERM');
      await app.exited;
    } else {
      // The sweep of what ended runs left runs beside the window's start.
      await waitFor(() => !entries(h.cache, 'import-').length && !entries(h.instances, '.staging-').length,
        30000, 'the sweep of the leftovers');
    }
    return listed;
  } finally {
    await session.close().catch(() => {});
    await app.stop();
    await wd.stop();
  }
}

test('an import ended during extraction leaves nothing once the launcher starts again', async () => {
  const h = privateHome('import-ended-extract');
  const run = await importHeldAt(h, makePack(h.home), 'import-extracted');
  const [scratch] = entries(h.cache, 'import-');
  assert.ok(scratch, 'the import has its scratch folder');
  assert.deepEqual(entries(join(h.cache, scratch, 'overrides', 'config')), ['a.toml', 'b.toml']);
  await endBySigterm(run);
  assert.deepEqual(entries(h.cache, 'import-'), [scratch], 'the ended import left its folder');

  const listed = await listedAfterAStart(h);
  assert.deepEqual(listed, { ok: [] });
  assert.deepEqual(entries(h.cache, 'import-'), []);
  assert.deepEqual(entries(h.instances), []);
});

test('an import ended during the overrides move leaves no half instance; a start meanwhile spares it', async () => {
  const h = privateHome('import-ended-move');
  const pack = makePack(h.home);
  const run = await importHeldAt(h, pack, 'copied-file');
  const scratch = entries(h.cache, 'import-');
  const staged = entries(h.instances);
  assert.equal(scratch.length, 1);
  assert.equal(staged.length, 1, 'the instance is being built');

  // Another launcher process starts while the import runs: the import's folders are in use.
  const other = spawnSync(binary, ['--import', join(h.home, 'missing.mrpack')], { env: h.env, encoding: 'utf8', timeout: 60000 });
  assert.equal(other.status, 0, other.stderr);
  assert.deepEqual(entries(h.cache, 'import-'), scratch);
  assert.deepEqual(entries(h.instances), staged);

  await endBySigterm(run);
  assert.deepEqual(entries(h.instances), staged, 'the ended import left its unfinished instance');

  const listed = await listedAfterAStart(h);
  assert.deepEqual(listed, { ok: [] });
  assert.deepEqual(entries(h.cache, 'import-'), []);
  assert.deepEqual(entries(h.instances), []);

  // The same pack, imported to its end, is one whole instance.
  const whole = spawnSync(binary, ['--import', pack], { env: h.env, encoding: 'utf8', timeout: 60000 });
  assert.match(whole.stdout, /^imported: ended /m, whole.stdout + whole.stderr);
  assert.deepEqual(entries(h.instances), ['ended']);
  assert.ok(existsSync(join(h.instances, 'ended', 'minecraft', 'config', 'b.toml')));
});

test('a copy or a deletion of an instance ended part-way leaves nothing once the launcher starts again', async () => {
  const h = privateHome('instance-ended');
  const whole = spawnSync(binary, ['--import', makePack(h.home)], { env: h.env, encoding: 'utf8', timeout: 60000 });
  assert.match(whole.stdout, /^imported: ended /m, whole.stdout + whole.stderr);
  const names = (listed) => listed.ok.map((i) => i.id).sort();

  // The copy is made; the launcher ends before it is put in place.
  let listed = await listedAfterAStart(h, { point: 'instance-copied', command: ['duplicate_instance', { id: 'ended' }] });
  assert.deepEqual(names(listed), ['ended']);
  assert.equal(entries(h.instances).length, 2, 'the copy is being made beside the instance');
  assert.deepEqual(entries(h.instances, 'ended'), ['ended'], 'the copy is out of sight');
  listed = await listedAfterAStart(h);
  assert.deepEqual(names(listed), ['ended']);
  assert.deepEqual(entries(h.instances), ['ended']);

  // The deletion has taken the instance away; the launcher ends before its files are removed.
  await listedAfterAStart(h, { point: 'instance-removing', command: ['delete_instance', { id: 'ended' }] });
  assert.equal(entries(h.instances).length, 1);
  assert.deepEqual(entries(h.instances, 'ended'), [], 'the deleted instance is gone from its place at once');
  listed = await listedAfterAStart(h);
  assert.deepEqual(listed, { ok: [] });
  assert.deepEqual(entries(h.instances), []);
});
