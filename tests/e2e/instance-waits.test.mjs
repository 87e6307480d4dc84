// Jobs that wait for one instance hold up nothing else, and the page says at once what waits and for
// what. A world restore of the instance "Survival" is held part-way by the test seam
// (CV_TEST_PAUSE_AT=extracted-file), so it holds that instance for as long as the launcher runs. In
// the real window a mod switched off in Survival's content tab waits, and the page says so at once,
// naming the restore; then more of Survival's jobs than the launcher has blocking workers wait too.
// Meanwhile another instance's worlds, a snapshot of it and the music player's state are answered.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { availableParallelism } from 'node:os';
import { join } from 'node:path';
import { privateHome } from './private-home.mjs';
import { KEY, killLauncher, startLauncher, waitFor } from './webdriver.mjs';

const binary = process.env.CV_E2E_BINARY;
const driver = process.env.CV_E2E_DRIVER;
const outDir = process.env.CV_E2E_OUT;

test('jobs waiting for a held instance hold up no other, and the window says what waits and for what', async () => {
  const h = privateHome('instance-waits');
  mkdirSync(join(h.home, 'config', 'CorvaneClient'), { recursive: true });
  writeFileSync(join(h.home, 'config', 'CorvaneClient', 'settings.json'), JSON.stringify({ onboarded: true }));
  const run = await startLauncher({ binary, driver, env: { ...h.env, CV_TEST_PAUSE_AT: 'extracted-file' } });
  const { session } = run;
  const js = (script, args) => session.execute(script, args);
  // A command sent as the page sends it; its answer is kept in the page under `key`.
  const send = (key, name, args) =>
    js(
      `const [key, name, args] = arguments;
       window.__answers = window.__answers || {};
       window.__answers[key] = null;
       window.__CV__.invoke(name, args).then((ok) => { window.__answers[key] = { ok }; },
                                             (err) => { window.__answers[key] = { err }; });
       return 1`,
      [key, name, args],
    );
  const answer = (key) => js('return (window.__answers || {})[arguments[0]] ?? null', [key]);
  const waitsLogged = () => run.app.output.split('waiting for another job that changes the files of survival').length - 1;
  try {
    await waitFor(() => js('return typeof window.__CV__ === "object"'), 30000, 'the page client');
    for (const [id, name, world] of [['survival', 'Survival', 'Base'], ['other', 'Other', 'Elsewhere']]) {
      const created = await session.invoke('create_instance', {
        instance: { name, icon: 'mc:grass_block', group: '', mcVersion: '1.21.1', loader: 'fabric', loaderVersion: '0.16.10' },
        packs: [],
        optimize: false,
      });
      assert.equal(created.ok?.id, id, JSON.stringify(created));
      const game = join(h.instances, id, 'minecraft');
      mkdirSync(join(game, 'saves', world, 'region'), { recursive: true });
      writeFileSync(join(game, 'saves', world, 'level.dat'), `level of ${world}`);
      writeFileSync(join(game, 'saves', world, 'region', 'r.0.0.mca'), 'region');
    }
    mkdirSync(join(h.instances, 'survival', 'minecraft', 'mods'), { recursive: true });
    writeFileSync(join(h.instances, 'survival', 'minecraft', 'mods', 'sodium.jar'), 'sodium jar bytes');
    const backup = await session.invoke('backup_world', { instance: 'survival', world: 'Base' });
    assert.ok(backup.ok, JSON.stringify(backup));
    await session.reload();
    await waitFor(() => js('return typeof window.__CV__ === "object"'), 30000, 'the page client again');

    // The restore holds Survival from here on.
    await send('restore', 'restore_backup', { instance: 'survival', file: backup.ok });
    await waitFor(() => run.app.output.includes('paused at extracted-file\n'), 60000, 'the restore to be held');

    // To Survival through the palette; its content tab lists the mod, and switching it off waits.
    await session.openPalette();
    await session.typeText('Survival');
    await waitFor(() => js('return [...document.querySelectorAll(".cp-item.on .cp-title")].some((e) => e.textContent === "Survival")'), 10000, 'the instance entry');
    await session.press(KEY.enter);
    await waitFor(() => js('return document.querySelectorAll(".ct-row").length === 1'), 15000, 'the content list');
    await js('document.querySelector(".ct-row").querySelector(".switch, [role=switch], input[type=checkbox]").click(); return 1');
    const note = () => js('return document.querySelector(".wait-note")?.textContent ?? null');
    await waitFor(async () => (await note()) === 'Změna obsahu čeká, až skončí obnova zálohy.', 15000, 'the note that the switch waits');
    await session.painted();
    writeFileSync(join(outDir, 'instance-waits.png'), Buffer.from(await session.screenshot(), 'base64'));

    // More of Survival's jobs than the blocking pool has workers, max(2, CPUs), each as the page sends it.
    const jobs = [
      ['snapshot_instance', { instance: 'survival' }],
      ['backup_world', { instance: 'survival', world: 'Base' }],
      ['duplicate_instance', { id: 'survival' }],
    ];
    const waiting = Math.max(2, availableParallelism()) + 2;
    for (let i = 0; i < waiting; i++) await send(`survival-${i}`, ...jobs[i % jobs.length]);
    await waitFor(() => waitsLogged() === waiting + 1, 60000, `${waiting} more jobs of Survival to wait (${waitsLogged() - 1} do)`);
    await waitFor(async () => (await note()) === `${waiting + 1} úloh čeká, až skončí obnova zálohy.`, 15000, 'the note to count them');

    // What does not need Survival is answered meanwhile.
    await send('worlds', 'list_worlds', { instance: 'other' });
    await send('media', 'media_state', {});
    await send('snapshot', 'snapshot_instance', { instance: 'other' });
    await waitFor(async () => (await answer('worlds')) && (await answer('media')) && (await answer('snapshot')), 30000,
      'the other instance and the music player to be answered');
    assert.deepEqual((await answer('worlds')).ok?.map((w) => w.name), ['Elsewhere']);
    assert.deepEqual(await answer('media'), { ok: null });
    assert.ok((await answer('snapshot')).ok, JSON.stringify(await answer('snapshot')));
    for (const key of ['restore', ...Array.from({ length: waiting }, (_, i) => `survival-${i}`)])
      assert.equal(await answer(key), null, `${key} was answered while the restore held Survival`);
    assert.equal(await note(), `${waiting + 1} úloh čeká, až skončí obnova zálohy.`);
    await killLauncher(run.app);
  } finally {
    await session.close().catch(() => {});
    await run.app.stop();
    await run.wd.stop();
  }
});
