// A world backed up from the worlds tab and restored from the backups tab in the real web view,
// a snapshot made and a backup deleted; pictures of both tabs and the restore dialog in English
// with the default theme and in Czech with the mono theme.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { png } from './fake-services.mjs';
import { clickText as clickTextIn, KEY, startLauncher, waitFor } from './webdriver.mjs';

const binary = process.env.CV_E2E_BINARY;
const driver = process.env.CV_E2E_DRIVER;
const outDir = process.env.CV_E2E_OUT;
const home = mkdtempSync(join(process.env.CV_E2E_WORK ?? '/tmp', 'backups-home-'));
const configDir = join(home, 'config', 'CorvaneClient');
const data = join(home, 'data', 'CorvaneClient');
const world = join(data, 'instances', 'survival', 'minecraft', 'saves', 'Base');
const worldBackups = join(data, 'backups', 'survival', 'worlds');

let run = null;
const js = (body, args = []) => run.session.execute(body, args);
const call = (name, args) =>
  run.session.executeAsync(
    `const [name, args, done] = arguments;
     window.__CV__.invoke(name, args).then((ok) => done({ ok }), (err) => done({ err }));`,
    [name, args],
  );
const clickText = (css, text) => clickTextIn(run.session, css, text);
const painted = () => run.session.painted();
const shot = async (name) => {
  await painted();
  writeFileSync(join(outDir, name), Buffer.from(await run.session.screenshot(), 'base64'));
};
const toastSaying = (text) =>
  waitFor(() => js('return [...document.querySelectorAll(".toast .toast-text")].some((t) => t.textContent === arguments[0])', [text]), 20000, `the toast "${text}"`);
const rows = () => js('return [...document.querySelectorAll(".tab-body .list-row b")].map((b) => b.textContent)');

async function start(language, bgStyle, accentColor) {
  mkdirSync(configDir, { recursive: true });
  writeFileSync(join(configDir, 'settings.json'), JSON.stringify({ onboarded: true, language, bgStyle, accentColor, logWindowOnLaunch: false }));
  const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, 'config'), XDG_DATA_HOME: join(home, 'data') };
  run = await startLauncher({ binary, driver, env });
  await waitFor(async () => (await run.session.url()).startsWith('cv://app/'), 20000, 'the main page');
  await waitFor(() => js('return typeof window.__CV__ === "object"'), 20000, 'the page client');
}

async function stop() {
  if (!run) return;
  await run.session.close();
  await run.app.stop();
  await run.wd.stop();
  run = null;
}

// The instance page through the palette, then one of its tabs.
async function openTab(label) {
  if (!(await js('return !!document.querySelector(".ibanner-name")'))) {
    await run.session.openPalette();
    await run.session.typeText('Survival');
    await waitFor(() => js('return [...document.querySelectorAll(".cp-item.on .cp-title")].some((e) => e.textContent === "Survival")'), 10000, 'the instance entry');
    await run.session.press(KEY.enter);
    await waitFor(() => js('return !!document.querySelector(".ibanner-name")'), 15000, 'the instance page');
  }
  await clickText('.tabs .tab', label);
}

after(stop);

test('a world is backed up from its tab and restored from the backups tab, with a safety copy first', async () => {
  await start('en', 'void', '#e11d38');
  const created = await call('create_instance', {
    instance: { name: 'Survival', icon: 'mc:grass_block', group: '', mcVersion: '1.21.1', loader: '', loaderVersion: '' },
    packs: [],
    optimize: false,
  });
  assert.equal(created.ok?.id, 'survival', JSON.stringify(created));
  mkdirSync(join(world, 'region'), { recursive: true });
  writeFileSync(join(world, 'level.dat'), 'original level');
  writeFileSync(join(world, 'region', 'r.0.0.mca'), Buffer.alloc(64 * 1024, 7));
  writeFileSync(join(world, 'icon.png'), png(64, 64, (x, y) => [0x30 + x, 0x90, 0x30 + y, 0xff]));
  writeFileSync(join(world, 'session.lock'), 'lock');
  await run.session.reload();

  await openTab('Worlds');
  await waitFor(async () => (await rows()).join() === 'Base', 15000, 'the world Base in the list');
  await shot('backups-worlds-en-void.png');
  await clickText('.tab-body .list-row .btn', 'Back up');
  await toastSaying('World Base backed up');
  const made = readdirSync(worldBackups);
  assert.equal(made.length, 1);
  assert.match(made[0], /^Base__\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.zip$/);

  // Play goes on: the world changes after the backup.
  writeFileSync(join(world, 'level.dat'), 'changed level');
  writeFileSync(join(world, 'stray.dat'), 'made after the backup');

  await openTab('Backups');
  await waitFor(async () => (await rows()).join() === 'World: Base', 15000, 'the backup in the list');
  await clickText('.tab-body .list-row .btn', 'Restore');
  await waitFor(() => js('return !!document.querySelector(".modal")'), 10000, 'the restore dialog');
  assert.match(await js('return document.querySelector(".modal").innerText'), /World Base will be replaced by the backup/);
  await shot('backups-restore-dialog-en-void.png');
  // Restored at once, often within the second the backup names: the safety copy takes a name of
  // its own there, and replaces nothing.
  await clickText('.modal .btn', 'Restore');
  await toastSaying('Restored');
  assert.equal(readFileSync(join(world, 'level.dat'), 'utf8'), 'original level');
  assert.ok(!existsSync(join(world, 'stray.dat')));
  assert.ok(!existsSync(join(world, 'session.lock')));
  await waitFor(async () => (await rows()).length === 2, 15000, 'the safety copy in the list');

  await clickText('.tab-body .btn', 'Create snapshot');
  await toastSaying('Snapshot created');
  await waitFor(async () => (await rows()).includes('Snapshot: rucni'), 15000, 'the snapshot in the list');
  await shot('backups-list-en-void.png');

  // The newest world backup is the safety copy; it is deleted with its row's button.
  const listed = await call('list_backups', { instance: 'survival' });
  const safety = listed.ok.find((b) => b.kind === 'world');
  await js(`const row = [...document.querySelectorAll(".tab-body .list-row")].find((r) => r.querySelector("b").textContent === "World: Base");
            row.querySelector('[aria-label="Delete"]').click(); return true;`);
  await toastSaying('Backup deleted');
  assert.ok(!existsSync(safety.file));
  assert.equal(readdirSync(worldBackups).length, 1);

  // Paths the page never lists are refused.
  const outside = await call('delete_backup', { instance: 'survival', file: join(worldBackups, '..', '..', '..', 'instances', 'survival', 'instance.json') });
  assert.equal(outside.err, "That backup doesn't exist");
  await stop();
});

test('the worlds and backups tabs in Czech with the mono theme', async () => {
  await start('cs', 'mono', '#e5e5e5');
  await openTab('Světy');
  await waitFor(async () => (await rows()).join() === 'Base', 15000, 'the world Base in the list');
  await shot('backups-worlds-cs-mono.png');
  await openTab('Zálohy');
  await waitFor(async () => (await rows()).length === 2, 15000, 'the backups in the list');
  await shot('backups-list-cs-mono.png');
  await clickText('.tab-body .list-row .btn', 'Obnovit');
  await waitFor(() => js('return !!document.querySelector(".modal")'), 10000, 'the restore dialog');
  await shot('backups-restore-dialog-cs-mono.png');
  await clickText('.modal .btn', 'Zrušit');
  await stop();
});
