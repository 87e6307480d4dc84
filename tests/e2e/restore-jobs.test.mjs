// One job changes an instance's files at a time. An earlier run left a restore half done (a
// snapshot marked ready to swap in; a world standing only aside, the backup's copy beside it); the
// next start's sweep is held by the test seam CV_TEST_PAUSE_AT while it finishes that restore, and
// the user restores a backup of the same instance meanwhile. The user's restore waits for the sweep
// rather than running beside it, and nothing is mixed or lost: once the sweep has finished, the
// restore brings the backup back whole, and its safety copy holds what the earlier restore left.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { privateHome } from './private-home.mjs';
import { tree } from './tree.mjs';
import { killLauncher, startLauncher, waitFor } from './webdriver.mjs';

const binary = process.env.CV_E2E_BINARY;
const driver = process.env.CV_E2E_DRIVER;

const snapshotParts = ['mods', 'config', '.corvane'];

function writeSnapshotParts(folder, state) {
  for (const part of snapshotParts) rmSync(join(folder, part), { recursive: true, force: true });
  mkdirSync(join(folder, 'mods'), { recursive: true });
  mkdirSync(join(folder, 'config'), { recursive: true });
  mkdirSync(join(folder, '.corvane'), { recursive: true });
  for (let i = 1; i <= 5; i++) writeFileSync(join(folder, 'mods', `mod-${i}-${state.replace(/ /g, '-')}.jar`), state);
  writeFileSync(join(folder, 'config', 'iris.properties'), `state=${state}\n`);
  writeFileSync(join(folder, '.corvane', 'content.json'), JSON.stringify({ state }));
}

function writeWorld(folder, state) {
  rmSync(folder, { recursive: true, force: true });
  mkdirSync(join(folder, 'region'), { recursive: true });
  writeFileSync(join(folder, 'level.dat'), `level ${state}`);
  for (let i = 0; i < 4; i++) writeFileSync(join(folder, 'region', `r.0.${i}.mca`), `region ${i} ${state}`);
}

// Each kind of restore: what it restores (written as `state`), its backup, and the half-done
// restore an earlier run leaves, as the launcher records it: the record beside instance.json, the
// folder aside of the same suffix.
const kinds = [
  {
    what: 'a snapshot restore',
    parts: snapshotParts,
    write: (game, state) => writeSnapshotParts(game, state),
    backup: ['snapshot_instance', { instance: 'survival' }],
    leaveHalfDone(inst, game) {
      mkdirSync(join(inst, '.restore-snapshot-e2eAAA'));
      writeSnapshotParts(join(game, '.corvane-restore-e2eAAA', 'new'), 'left half done');
      writeFileSync(join(inst, '.restore-snapshot-e2eAAA', 'ready'), '');
    },
    // The sweep finishes it: the earlier restore's snapshot stands.
    afterSweep: 'left half done',
  },
  {
    what: 'a world restore',
    parts: ['saves'],
    write: (game, state) => writeWorld(join(game, 'saves', 'Base'), state),
    backup: ['backup_world', { instance: 'survival', world: 'Base' }],
    leaveHalfDone(inst, game) {
      mkdirSync(join(inst, '.restore-world-e2eAAA'));
      const aside = join(game, 'saves', '.corvane-restore-e2eAAA');
      mkdirSync(join(aside, 'old'), { recursive: true });
      renameSync(join(game, 'saves', 'Base'), join(aside, 'old', 'Base'));
      writeWorld(join(aside, 'new', 'Base'), 'left half done');
    },
    // The sweep puts the world as it stood back.
    afterSweep: 'current',
  },
];

for (const kind of kinds) {
  test(`${kind.what} asked for while the start finishes an earlier one waits for it`, async () => {
    const h = privateHome(`restore-jobs-${kind.parts[0]}`);
    const inst = join(h.instances, 'survival');
    const game = join(inst, 'minecraft');
    const parts = () => Object.fromEntries(kind.parts.map((p) => [p, tree(join(game, p))]));
    const asides = () => [
      ...readdirSync(game).filter((n) => n.startsWith('.corvane-restore-')),
      ...(existsSync(join(game, 'saves')) ? readdirSync(join(game, 'saves')) : []).filter((n) => n.startsWith('.corvane-restore-')),
      ...readdirSync(inst).filter((n) => n.startsWith('.restore-')),
    ];
    const states = {};
    let file;
    const page = (run) => waitFor(() => run.session.execute('return typeof window.__CV__ === "object"'), 30000, 'the page client');

    // The backup is made, the instance changes, and the launcher closes with a restore left half done.
    let run = await startLauncher({ binary, driver, env: h.env });
    try {
      await page(run);
      const created = await run.session.invoke('create_instance', {
        instance: { name: 'Survival', icon: 'mc:grass_block', group: '', mcVersion: '1.21.1', loader: '', loaderVersion: '' },
        packs: [],
        optimize: false,
      });
      assert.equal(created.ok?.id, 'survival', JSON.stringify(created));
      kind.write(game, 'backed up');
      states['backed up'] = parts();
      const made = await run.session.invoke(...kind.backup);
      assert.ok(made.ok, JSON.stringify(made));
      file = made.ok;
      kind.write(game, 'current');
      states.current = parts();
      const elsewhere = join(h.home, 'left');
      kind.write(elsewhere, 'left half done');
      states['left half done'] = Object.fromEntries(kind.parts.map((p) => [p, tree(join(elsewhere, p))]));
    } finally {
      await run.session.close().catch(() => {});
      await run.app.stop();
      await run.wd.stop();
    }
    kind.leaveHalfDone(inst, game);
    const halfDone = parts();

    // The next start's sweep is held while it finishes that restore, and the user restores meanwhile.
    run = await startLauncher({ binary, driver, env: { ...h.env, CV_TEST_PAUSE_AT: 'restore-settle' } });
    try {
      await page(run);
      const paused = 'paused at restore-settle\n';
      await waitFor(() => run.app.output.includes(paused) || run.app.child.exitCode !== null, 60000, 'the sweep');
      assert.ok(run.app.output.includes(paused), `the sweep never reached the restore: ${run.app.output}`);
      await run.session.execute(
        `window.__restored = null;
         window.__CV__.invoke('restore_backup', arguments[0]).then((ok) => { window.__restored = { ok }; },
                                                                  (err) => { window.__restored = { err }; });
         return 1`,
        [{ instance: 'survival', file }],
      );
      const waiting = 'waiting for another job that changes the files of survival';
      const answered = () => run.session.execute('return window.__restored');
      await waitFor(async () => run.app.output.includes(waiting) || (await answered()), 60000, 'the restore to wait or answer');
      assert.equal(await answered(), null, 'the restore ran beside the sweep');
      assert.ok(run.app.output.includes(waiting), run.app.output);
      assert.deepEqual(parts(), halfDone, 'something changed while the sweep was held');
      await killLauncher(run.app);
    } finally {
      await run.session.close().catch(() => {});
      await run.app.stop();
      await run.wd.stop();
    }

    // The start after finishes the earlier restore whole; the user's restore then brings the backup
    // back whole, its safety copy holding what the earlier restore left.
    run = await startLauncher({ binary, driver, env: h.env });
    try {
      await page(run);
      await waitFor(() => !asides().length, 30000, 'the sweep of the earlier restore');
      const swept = parts();
      assert.deepEqual(swept, states[kind.afterSweep]);
      const restored = await run.session.invoke('restore_backup', { instance: 'survival', file });
      assert.deepEqual(restored, { ok: null });
      assert.deepEqual(parts(), states['backed up']);
      const listed = await run.session.invoke('list_backups', { instance: 'survival' });
      assert.equal(listed.ok?.length, 2, JSON.stringify(listed));
      const safety = listed.ok.find((b) => b.file !== file);
      const back = await run.session.invoke('restore_backup', { instance: 'survival', file: safety.file });
      assert.deepEqual(back, { ok: null });
      assert.deepEqual(parts(), swept);
    } finally {
      await run.session.close().catch(() => {});
      await run.app.stop();
      await run.wd.stop();
    }
  });
}
