// e2e: window manager
// The data folder's move beside jobs on an instance, asked for from the settings page in the real
// window: first while a content install of Survival has its file held on the way (a loopback
// Modrinth), then while a world backup of Survival is held part-way by the test seam
// (CV_TEST_PAUSE_AT=archive-written, let go through CV_TEST_RESUME) with a snapshot of Survival
// waiting behind it. Each move is refused, naming Survival. Once both jobs have ended and 40,000
// small files have joined the data folder, the move runs: the launcher stays up throughout, the
// page reloads on the new folder, and everything is there. Every wait fails at once, saying how the
// launcher ended and what it wrote last, should it end; at the end SIGTERM ends it through its own
// exit, and its log says why it ended.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { createServer } from 'node:http';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { activeWindow, answerFileDialog } from './file-dialog.mjs';
import { startLauncher, waitFor } from './webdriver.mjs';

const binary = process.env.CV_E2E_BINARY;
const driver = process.env.CV_E2E_DRIVER;
const home = mkdtempSync(join(process.env.CV_E2E_WORK ?? '/tmp', 'data-move-jobs-'));
const data = join(home, 'data', 'CorvaneClient');
const dest = join(home, 'CorvaneClient'); // the settings page's name inside the picked folder
const resume = join(home, 'resume-backup');
const REFUSED = 'A job is working on the files of the instance “Survival”. Move the data once it has finished.';

// One Modrinth project in the service's reply shapes; its file comes only once the test lets it.
const JAR = Buffer.from('sodium jar bytes');
const FILE = 'sodium-fabric-0.6.5+mc1.21.1.jar';
const sha = (algo, b) => createHash(algo).update(b).digest('hex');
let base = '';
let letFileGo;
const fileHeld = new Promise((r) => (letFileGo = r));
const requests = [];
const project = {
  id: 'AANobbMI', slug: 'sodium', project_type: 'mod', title: 'Sodium', description: 'Rendering optimization.', icon_url: null,
  downloads: 1000, categories: ['optimization'], game_versions: ['1.21.1'], loaders: ['fabric'], updated: '2026-11-20T10:00:00.000000Z',
};
const version = () => ({
  id: 'AANobbMI-v1', project_id: 'AANobbMI', name: 'Sodium 0.6.5', version_number: 'mc1.21.1-0.6.5-fabric', version_type: 'release',
  date_published: '2026-11-20T10:00:00.000000Z', game_versions: ['1.21.1'], loaders: ['fabric'], featured: true, status: 'listed', dependencies: [],
  files: [{ hashes: { sha1: sha('sha1', JAR), sha512: sha('sha512', JAR) }, url: `${base}/cdn/data/AANobbMI/${FILE}`, filename: FILE, primary: true, size: JAR.length, file_type: null }],
});
const fake = createServer((req, res) => {
  requests.push(req.url);
  const url = new URL(req.url, 'http://x');
  const json = (body) => {
    res.writeHead(200, { 'content-type': 'application/json' });
    res.end(JSON.stringify(body));
  };
  const ids = () => JSON.parse(url.searchParams.get('ids') ?? '[]');
  if (url.pathname === '/v2/projects') return json(ids().includes(project.id) ? [project] : []);
  if (url.pathname === '/v2/versions') return json(ids().includes('AANobbMI-v1') ? [version()] : []);
  if (url.pathname === '/v2/project/AANobbMI/version') return json([version()]);
  if (url.pathname === '/v2/project/AANobbMI') return json(project);
  if (url.pathname === `/cdn/data/AANobbMI/${FILE}`)
    return fileHeld.then(() => {
      res.writeHead(200, { 'content-type': 'application/java-archive' });
      res.end(JAR);
    });
  res.writeHead(404, { 'content-type': 'application/json' });
  res.end(JSON.stringify({ error: 'not_found', description: 'the requested route does not exist' }));
});

let app, wd, session, main;
const js = (body, args = []) => session.execute(body, args);
// A command sent as the page sends it; its answer is kept in the page under `key`.
const send = (key, name, args) =>
  js(
    `const [key, name, args] = arguments;
     window.__answers = window.__answers || {};
     window.__answers[key] = null;
     window.__CV__.invoke(name, args).then((ok) => { window.__answers[key] = { ok }; }, (err) => { window.__answers[key] = { err }; });
     return 1`,
    [key, name, args],
  );
const answer = (key) => js('return (window.__answers || {})[arguments[0]] ?? null', [key]);
// A wait for what the next step needs, given up at once should the launcher end meanwhile.
const until = (fn, ms, what) => app.running(waitFor(fn, ms, what), what);
// The page shows a refusal as an error toast, which it also writes to the launcher's log; the log
// keeps each one, where a toast goes after a while.
const refusals = () => app.output.split(`ERROR ui] ${REFUSED}\n`).length - 1;

// The settings page's "Move data", the folder dialog answered with the home folder: the page then
// asks to move the data into a new folder inside it.
async function moveFromPage() {
  await until(
    () => js('const b = [...document.querySelectorAll(".data-folder button")].find((b) => b.textContent.trim() === "Move data" && !b.disabled); if (!b) return false; b.click(); return true;'),
    20000,
    'the Move data button',
  );
  await app.running(answerFileDialog(main, `${home}/`), 'the folder dialog');
}

async function refusedFromPage(what) {
  const before = refusals();
  await moveFromPage();
  await until(() => refusals() > before, 30000, `the move refused ${what}`);
  assert.equal((await session.invoke('get_settings')).ok.dataDir, data);
}

before(async () => {
  await new Promise((ok) => fake.listen(0, '127.0.0.1', ok));
  base = `http://127.0.0.1:${fake.address().port}`;
  mkdirSync(join(home, 'config', 'CorvaneClient'), { recursive: true });
  writeFileSync(join(home, 'config', 'CorvaneClient', 'settings.json'), JSON.stringify({ onboarded: true, language: 'en' }));
  const env = {
    ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, 'config'), XDG_DATA_HOME: join(home, 'data'),
    CV_ENDPOINT_MODRINTH: base, CV_TEST_PAUSE_AT: 'archive-written', CV_TEST_RESUME: resume,
  };
  ({ app, wd, session } = await startLauncher({ binary, driver, env }));
  await until(async () => (await session.url()).startsWith('cv://app/'), 20000, 'the main page');
  await until(() => js('return !!document.querySelector(".shell") && !document.querySelector(".splash")'), 30000, 'the splash to leave');
  await until(() => session.invoke('plugin:window|is_focused').then((r) => r.ok === true), 10000, 'the focused main window');
  main = activeWindow();
});

after(async () => {
  await session?.close();
  await app?.stop();
  await wd?.stop();
  fake.close();
});

test('the move is refused while jobs hold an instance, then moves 40,000 files with the launcher up', async () => {
  const created = await session.invoke('create_instance', {
    instance: { name: 'Survival', icon: 'mc:grass_block', group: '', mcVersion: '1.21.1', loader: 'fabric', loaderVersion: '0.16.10' },
    packs: [],
    optimize: false,
  });
  assert.equal(created.ok?.id, 'survival', JSON.stringify(created));
  const world = join(data, 'instances', 'survival', 'minecraft', 'saves', 'Base');
  mkdirSync(join(world, 'region'), { recursive: true });
  writeFileSync(join(world, 'level.dat'), 'level of Base');
  writeFileSync(join(world, 'region', 'r.0.0.mca'), 'region');
  await js('document.querySelector(\'.sidebar .navbtn[aria-label="Settings"]\').click(); return 1');

  // A content install whose file is on its way.
  await send('install', 'install_content', { instance: 'survival', source: 'modrinth', project: 'AANobbMI', kind: 'mod', version: null });
  await until(() => requests.some((r) => r.startsWith('/cdn/')), 20000, 'the held download');
  await refusedFromPage('beside the install');
  letFileGo();
  assert.deepEqual(await until(() => answer('install'), 30000, 'the install to end'), { ok: { installed: ['Sodium'], skipped: [], manual: [] } });

  // A world backup held part-way, a snapshot waiting behind it.
  await send('backup', 'backup_world', { instance: 'survival', world: 'Base' });
  await until(() => app.output.includes('paused at archive-written\n'), 30000, 'the backup to be held');
  await send('snapshot', 'snapshot_instance', { instance: 'survival' });
  await until(() => app.output.includes('(snapshot_instance waits for backup_world)'), 30000, 'the snapshot to wait');
  await refusedFromPage('beside the backup');
  await refusedFromPage('again beside the backup');
  writeFileSync(resume, '');
  assert.match((await until(() => answer('backup'), 60000, 'the backup to end')).ok ?? '', /\/backups\/survival\/worlds\/Base__.+\.zip$/);
  assert.match((await until(() => answer('snapshot'), 60000, 'the snapshot to end')).ok ?? '', /\/backups\/survival\/snapshots\/.+\.zip$/);

  // 40,000 small files join the data folder, and the move is asked for again.
  for (let d = 0; d < 40; d++) {
    mkdirSync(join(data, 'pile', `d${d}`), { recursive: true });
    for (let i = 0; i < 1000; i++) writeFileSync(join(data, 'pile', `d${d}`, `f${i}.txt`), `${d}.${i}`);
  }
  await js('window.__beforeMove = true; return 1');
  await moveFromPage();
  // Once moved, the page reloads itself on the new folder.
  await until(() => js('return !window.__beforeMove && !!document.querySelector(".shell") && !document.querySelector(".splash")'), 300000, 'the page reloaded after the move');
  assert.equal((await session.invoke('get_settings')).ok.dataDir, dest);
  let piled = 0;
  for (let d = 0; d < 40; d++) piled += readdirSync(join(dest, 'pile', `d${d}`)).length;
  assert.equal(piled, 40000);
  assert.ok(existsSync(join(dest, 'instances', 'survival', 'minecraft', 'mods', FILE)));
  assert.equal(readdirSync(join(dest, 'backups', 'survival', 'worlds')).length, 1);
  assert.equal(readdirSync(join(dest, 'backups', 'survival', 'snapshots')).length, 1);
  assert.ok(!existsSync(join(data, 'pile')), 'the old folder was emptied');
  assert.equal(refusals(), 3);

  // Ended from outside, the launcher goes through its own exit and says why.
  app.child.kill('SIGTERM');
  assert.deepEqual(await app.exited, { code: 0, signal: null });
  assert.match(app.output, /INFO {2}corvane_client_lib\] ending on SIGTERM\n/);
});
