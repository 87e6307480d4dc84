// Restores ended by SIGKILL during their copy, or between the two renames that put a world in place
// where the file system cannot exchange two folders, as a crash or a power cut ends them: nothing
// of the job's own clean-up runs. Once the launcher starts again, the instance is as it was before
// the restore or as restored, never part of each, and nothing the restore built aside is left.
// The test seam CV_TEST_PAUSE_AT holds the restore at a named point so it can be ended exactly
// there; its switch CV_TEST_SWITCH=no-exchange stands for a file system that cannot exchange.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { isDeepStrictEqual } from 'node:util';
import { privateHome } from './private-home.mjs';
import { tree } from './tree.mjs';
import { killLauncher, startLauncher, waitFor } from './webdriver.mjs';

const binary = process.env.CV_E2E_BINARY;
const driver = process.env.CV_E2E_DRIVER;

const snapshotParts = ['mods', 'config', '.corvane'];
const mods = Array.from({ length: 30 }, (_, i) => `mod-${String(i + 1).padStart(2, '0')}.jar`);

const worldRestore = {
  what: 'a world restore',
  point: 'extracted-file',
  parts: ['saves'],
  write(game, state) {
    const world = join(game, 'saves', 'Base');
    rmSync(world, { recursive: true, force: true });
    mkdirSync(join(world, 'region'), { recursive: true });
    writeFileSync(join(world, 'level.dat'), `level ${state}`);
    for (let i = 0; i < 8; i++) writeFileSync(join(world, 'region', `r.0.${i}.mca`), `region ${i} ${state}`);
    if (state === 'current') writeFileSync(join(world, 'stray.dat'), 'made after the backup');
  },
  backup: ['backup_world', { instance: 'survival', world: 'Base' }],
  async listed(session) {
    const r = await session.invoke('list_worlds', { instance: 'survival' });
    return r.ok?.map((w) => w.name) ?? r;
  },
  listing: () => ['Base'],
};

// Each restore with what it puts back, written as `state` (the backup is made of 'backed up', then
// the instance becomes 'current'), what the launcher lists of it, and where it is ended.
const restores = [
  {
    what: 'a snapshot restore',
    point: 'copied-file',
    parts: snapshotParts,
    write(game, state) {
      for (const part of snapshotParts) rmSync(join(game, part), { recursive: true, force: true });
      mkdirSync(join(game, 'mods'));
      mkdirSync(join(game, 'config', 'sodium'), { recursive: true });
      mkdirSync(join(game, '.corvane'));
      const record = {};
      for (const mod of mods) {
        writeFileSync(join(game, 'mods', mod), `${mod} ${state}`);
        record[`mods/${mod}`] = { title: mod, versionNumber: state };
      }
      writeFileSync(join(game, '.corvane', 'content.json'), JSON.stringify(record));
      writeFileSync(join(game, 'config', 'sodium', 'options.json'), JSON.stringify({ state }));
      writeFileSync(join(game, 'config', 'iris.properties'), `state=${state}\n`);
    },
    backup: ['snapshot_instance', { instance: 'survival' }],
    async listed(session) {
      const r = await session.invoke('list_content', { instance: 'survival' });
      return r.ok?.filter((i) => i.kind === 'mod').map((i) => `${i.file} ${i.version}`) ?? r;
    },
    listing: (state) => mods.map((mod) => `${mod} ${state}`),
  },
  worldRestore,
  {
    ...worldRestore,
    when: 'between its two renames on a file system that cannot exchange two folders',
    point: 'world-aside',
    env: { CV_TEST_SWITCH: 'no-exchange' },
  },
];

for (const restore of restores) {
  test(`${restore.what} ended ${restore.when ?? 'during its copy'} leaves the instance as it was or as restored`, async () => {
    const h = privateHome(`restore-ended-${restore.point}`);
    const game = join(h.instances, 'survival', 'minecraft');
    const asides = () => [
      ...readdirSync(game).filter((n) => n.startsWith('.corvane-restore-')),
      ...(existsSync(join(game, 'saves')) ? readdirSync(join(game, 'saves')) : []).filter((n) => n.startsWith('.corvane-restore-')),
      ...(existsSync(h.cache) ? readdirSync(h.cache) : []).filter((n) => n.startsWith('restore-')),
      ...readdirSync(join(h.instances, 'survival')).filter((n) => n.startsWith('.restore-')),
    ];
    const states = {};
    let file;

    // The backup is made, the instance changes, and the restore is ended at its point.
    let run = await startLauncher({ binary, driver, env: { ...h.env, ...restore.env, CV_TEST_PAUSE_AT: restore.point } });
    try {
      await waitFor(() => run.session.execute('return typeof window.__CV__ === "object"'), 30000, 'the page client');
      const created = await run.session.invoke('create_instance', {
        instance: { name: 'Survival', icon: 'mc:grass_block', group: '', mcVersion: '1.21.1', loader: '', loaderVersion: '' },
        packs: [],
        optimize: false,
      });
      assert.equal(created.ok?.id, 'survival', JSON.stringify(created));
      for (const state of ['backed up', 'current']) {
        restore.write(game, state);
        states[state] = Object.fromEntries(restore.parts.map((p) => [p, tree(join(game, p))]));
        if (state === 'backed up') {
          const made = await run.session.invoke(...restore.backup);
          assert.ok(made.ok, JSON.stringify(made));
          file = made.ok;
        }
      }
      await run.session.execute(`window.__CV__.invoke('restore_backup', arguments[0]); return 1`, [
        { instance: 'survival', file },
      ]);
      const paused = `paused at ${restore.point}\n`;
      await waitFor(() => run.app.output.includes(paused) || run.app.child.exitCode !== null, 60000, restore.point);
      assert.ok(run.app.output.includes(paused), `the restore never reached ${restore.point}: ${run.app.output}`);
      await killLauncher(run.app);
    } finally {
      await run.session.close().catch(() => {});
      await run.app.stop();
      await run.wd.stop();
    }

    // The next start sweeps what the ended restore left, and the instance is one of its two states.
    run = await startLauncher({ binary, driver, env: { ...h.env, ...restore.env } });
    try {
      await waitFor(() => run.session.execute('return typeof window.__CV__ === "object"'), 30000, 'the page client');
      await waitFor(() => !asides().length, 30000, 'the sweep of what the restore built aside');
      const now = Object.fromEntries(restore.parts.map((p) => [p, tree(join(game, p))]));
      const state = ['current', 'backed up'].find((s) => isDeepStrictEqual(now, states[s]));
      assert.ok(state, `neither as it was nor as restored: ${JSON.stringify(now)}`);
      assert.deepEqual(await restore.listed(run.session), restore.listing(state));
    } finally {
      await run.session.close().catch(() => {});
      await run.app.stop();
      await run.wd.stop();
    }
  });
}
