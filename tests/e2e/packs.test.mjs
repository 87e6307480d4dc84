// e2e: window manager
// Packs in the real web view: a Modrinth pack chosen in the native file dialog ("From a file")
// becomes a new instance with its mod from a loopback Modrinth and its overrides; the instance is
// exported again through the native save dialog, and the pack holds its manifest and overrides
// but not the bridge's secret. Screenshots in both languages and two themes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { createServer } from 'node:http';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startFakeServices } from './fake-services.mjs';
import { activeWindow, answerFileDialog } from './file-dialog.mjs';
import { clickText as clickTextIn, startLauncher, waitFor } from './webdriver.mjs';

const binary = process.env.CV_E2E_BINARY;
const driver = process.env.CV_E2E_DRIVER;
const outDir = process.env.CV_E2E_OUT;
const home = mkdtempSync(join(process.env.CV_E2E_WORK ?? '/tmp', 'packs-home-'));
const data = join(home, 'data', 'CorvaneClient');

const JAR = Buffer.from('sodium jar bytes for the pack');
const sha = (algo, b) => createHash(algo).update(b).digest('hex');
const fake = createServer((req, res) => {
  if (req.url === '/cdn/data/AANobbMI/versions/v1/sodium.jar') {
    res.writeHead(200, { 'content-type': 'application/java-archive' });
    return res.end(JAR);
  }
  res.writeHead(404, { 'content-type': 'application/json' });
  res.end(JSON.stringify({ error: 'not_found', description: 'the requested route does not exist' }));
});

let app, wd, session, vendor;
const js = (body, args = []) => session.execute(body, args);
const clickText = (css, text) => clickTextIn(session, css, text);
const painted = () => session.executeAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));');
const shot = async (name) => {
  await painted();
  writeFileSync(join(outDir, name), Buffer.from(await session.screenshot(), 'base64'));
};
const call = (name, args = {}) =>
  session.executeAsync(
    `const [name, args, done] = arguments;
     window.__CV__.invoke(name, args).then((ok) => done({ ok }), (err) => done({ err }));`,
    [name, args],
  );
const run = (cmd, args, opts = {}) => {
  const r = spawnSync(cmd, args.map(String), { encoding: 'utf8', timeout: 20000, ...opts });
  assert.equal(r.status, 0, `${cmd} ${args.join(' ')}: ${r.stderr}`);
  return r.stdout;
};

// A .mrpack made with the zip tool: one mod from the fake Modrinth and an override.
function makePack(dir) {
  const tree = join(dir, 'tree');
  mkdirSync(join(tree, 'overrides', 'config'), { recursive: true });
  writeFileSync(join(tree, 'overrides', 'config', 'pack.toml'), 'fromPack = true\n');
  writeFileSync(join(tree, 'overrides', 'options.txt'), 'fov:90\n');
  writeFileSync(
    join(tree, 'modrinth.index.json'),
    JSON.stringify({
      formatVersion: 1,
      game: 'minecraft',
      versionId: '1.0.0',
      name: 'Friends Pack',
      files: [
        {
          path: 'mods/sodium.jar',
          hashes: { sha1: sha('sha1', JAR), sha512: sha('sha512', JAR) },
          env: { client: 'required', server: 'optional' },
          downloads: [`http://127.0.0.1:${fake.address().port}/cdn/data/AANobbMI/versions/v1/sodium.jar`],
          fileSize: JAR.length,
        },
      ],
      dependencies: { minecraft: '1.21.1', 'fabric-loader': '0.16.10' },
    }),
  );
  const pack = join(dir, 'friends.mrpack');
  run('zip', ['-q', '-r', pack, 'modrinth.index.json', 'overrides'], { cwd: tree });
  return pack;
}

async function start(settings) {
  await stop();
  mkdirSync(join(home, 'config', 'CorvaneClient'), { recursive: true });
  writeFileSync(join(home, 'config', 'CorvaneClient', 'settings.json'), JSON.stringify({ onboarded: true, ...settings }));
  const env = {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: join(home, 'config'),
    XDG_DATA_HOME: join(home, 'data'),
    CV_ENDPOINT_MODRINTH: `http://127.0.0.1:${fake.address().port}`,
    CV_ENDPOINT_AVATARS: 'https://127.0.0.1:9',
  };
  // The game vendor and sign-in services on the shared loopback fakes (the dialog lists versions).
  for (const name of ['MS_LOGIN', 'XBL_AUTH', 'XSTS_AUTH', 'MC_SERVICES', 'SESSION_SERVER', 'MOJANG_API', 'SITE', 'SKINS', 'VERSION_MANIFEST', 'FABRIC_META', 'LAUNCHER_CONTENT'])
    env['CV_ENDPOINT_' + name] = vendor.base;
  ({ app, wd, session } = await startLauncher({ binary, driver, env }));
  await waitFor(async () => (await session.url()).startsWith('cv://app/'), 20000, 'the main page');
  await waitFor(() => js('return !!document.querySelector(".shell") && !document.querySelector(".splash")'), 30000, 'the splash to leave');
  await waitFor(() => call('plugin:window|is_focused').then((r) => r.ok === true), 10000, 'the focused main window');
}

async function stop() {
  if (!app) return;
  await session?.close();
  await app?.stop();
  await wd?.stop();
  session = app = wd = undefined;
}

const openInstances = () =>
  waitFor(() => js('const b = document.querySelector(\'.navbtn[aria-label="Instances"], .navbtn[aria-label="Instance"]\'); if (!b) return false; b.click(); return true;'), 10000, 'the Instances button');

before(async () => {
  await new Promise((ok) => fake.listen(0, '127.0.0.1', ok));
  vendor = await startFakeServices();
});

after(async () => {
  await stop();
  fake.close();
  await vendor?.close();
});

test('a .mrpack chosen in the file dialog becomes an instance, and exports again as a pack', async () => {
  const pack = makePack(home);
  await start({ language: 'en' });
  const main = activeWindow();
  await openInstances();
  await clickText('.btn', 'New instance');
  await waitFor(() => js('return !!document.querySelector(".newinst")'), 10000, 'the dialog');
  await clickText('.ni-tabs button', 'Import');
  await waitFor(() => js('return !!document.querySelector(".ni-import")'), 10000, 'the import tab');
  await shot('packs-import-tab-en.png');
  await clickText('.ni-import .btn', 'Choose file');
  await answerFileDialog(main, pack);

  const game = join(data, 'instances', 'friends-pack', 'minecraft');
  await waitFor(() => existsSync(join(game, 'config', 'pack.toml')), 30000, 'the imported instance');
  // The overrides move in one by one: the rest is read once the import has ended, as the dialog
  // closes on its answer.
  await waitFor(() => js('return !document.querySelector(".newinst")'), 15000, 'the dialog to close');
  assert.deepEqual(readFileSync(join(game, 'mods', 'sodium.jar')), JAR);
  assert.equal(readFileSync(join(game, 'options.txt'), 'utf8'), 'fov:90\n');
  await waitFor(() => js('return document.body.innerText.includes("Friends Pack")'), 10000, 'the instance page');
  await shot('packs-imported-en.png');

  // The bridge's secret stays home when the instance travels.
  writeFileSync(join(game, 'config', 'corvanemod-bridge.json'), '{"port":1,"secret":"s3cret"}');
  await clickText('.tabs button, .itabs button, [role=tab]', 'Settings');
  await waitFor(() => js('return [...document.querySelectorAll(".btn")].some((b) => b.textContent.includes("Export with configs"))'), 10000, 'the export button');
  const dest = join(home, 'exported.corvane.zip');
  await clickText('.btn', 'Export with configs');
  await answerFileDialog(main, dest, { save: true });
  await waitFor(() => existsSync(dest), 30000, 'the exported pack');
  await waitFor(() => js('return document.body.innerText.includes("Exported")'), 10000, 'the success toast');
  await shot('packs-exported-en.png');
  const names = run('unzip', ['-Z1', dest]).trim().split('\n').sort();
  // The pack's mod is no Modrinth project the content record knows here, so it travels as a file.
  assert.deepEqual(names, ['corvane.json', 'overrides/config/pack.toml', 'overrides/mods/sodium.jar', 'overrides/options.txt']);
  const manifest = JSON.parse(run('unzip', ['-p', dest, 'corvane.json']));
  assert.equal(manifest.n, 'Friends Pack');
  assert.equal(manifest.v, '1.21.1');
  assert.equal(manifest.l, 'fabric');
  assert.ok(Array.isArray(manifest.c));
  run('unzip', ['-tq', dest]);

  // The page cannot choose the place itself: a file the user keeps, or one under new folders,
  // is no name confirmed in the save dialog, and nothing is written there.
  const kept = join(home, 'notes.txt');
  writeFileSync(kept, 'the user\'s own file');
  for (const other of [kept, join(home, 'new', 'folders', 'pack.zip')]) {
    const r = await call('export_pack', { instance: 'friends-pack', dest: other });
    assert.match(String(r.err), /save dialog/, other);
  }
  assert.equal(readFileSync(kept, 'utf8'), "the user's own file");
  assert.ok(!existsSync(join(home, 'new')));
  await stop();
});

test('the import tab and a failed import read well in Czech and the light theme', async () => {
  await start({ language: 'cs', bgStyle: 'mono', accentColor: '#e5e5e5' });
  const main = activeWindow();
  await openInstances();
  await clickText('.btn', 'Nová instance');
  await waitFor(() => js('return !!document.querySelector(".newinst")'), 10000, 'the dialog');
  await clickText('.ni-tabs button', 'Importovat');
  await waitFor(() => js('return !!document.querySelector(".ni-import")'), 10000, 'the import tab');
  await shot('packs-import-tab-cs-mono.png');
  const broken = join(home, 'broken.zip');
  writeFileSync(broken, 'this is no zip');
  await clickText('.ni-import .btn', 'Vybrat soubor');
  await answerFileDialog(main, broken);
  await waitFor(() => js('return document.body.innerText.includes("Import se nepovedl") || document.body.innerText.includes("Soubor není platný modpack")'), 15000, 'the failure toast');
  await shot('packs-import-failed-cs-mono.png');
  await stop();
});
