// Jobs that wait for one instance hold up nothing else, cost few threads, and the window shows each
// wait where the waiting job's progress would show. A world restore of the instance "Survival" is
// held part-way by the test seam (CV_TEST_PAUSE_AT=extracted-file), so it holds that instance for as
// long as the launcher runs. In the real window: Play on Survival's card waits, and the overlay and
// then the card say for what, not "Starting"; a content install from a loopback Modrinth fetches its
// file and comes to wait, and the card and the content tab show the wait, not its progress; a mod
// switched off waits, its switch showing so, and the page's note counts the jobs and names the next
// in line; then more of Survival's jobs than the launcher has blocking workers wait too, while
// another instance's worlds, a snapshot of it and the music player's state are answered. Then far
// more of Survival's jobs than may wait are sent at once: those beyond are refused with their text,
// and the threads of the launcher stay few. At 480x520 the card's wait line shows in the first view
// above the player, in both languages.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { createServer } from 'node:http';
import { mkdirSync, readdirSync, writeFileSync } from 'node:fs';
import { availableParallelism } from 'node:os';
import { join } from 'node:path';
import { privateHome } from './private-home.mjs';
import { KEY, killLauncher, startLauncher, waitFor } from './webdriver.mjs';

const binary = process.env.CV_E2E_BINARY;
const driver = process.env.CV_E2E_DRIVER;
const outDir = process.env.CV_E2E_OUT;

// Modrinth on the loopback, in its reply shapes: one mod with one file.
const JAR = Buffer.from('lithium jar bytes');
const FILE = 'lithium-fabric-0.15.0+mc1.21.1.jar';
const PROJECT = 'gvQqBUqZ';
const sha = (algo) => createHash(algo).update(JAR).digest('hex');
const modrinth = createServer((req, res) => {
  const url = new URL(req.url, 'http://x');
  const json = (body) => {
    res.writeHead(200, { 'content-type': 'application/json' });
    res.end(JSON.stringify(body));
  };
  const project = {
    id: PROJECT, slug: 'lithium', project_type: 'mod', title: 'Lithium', description: 'No-compromises game logic optimization mod.', icon_url: null,
    downloads: 45678901, categories: ['optimization'], game_versions: ['1.21.1'], loaders: ['fabric'], updated: '2026-11-20T10:00:00.000000Z',
  };
  const version = {
    id: `${PROJECT}-v1`, project_id: PROJECT, name: 'mc1.21.1-0.15.0-fabric', version_number: 'mc1.21.1-0.15.0-fabric', version_type: 'release',
    date_published: '2026-11-20T10:00:00.000000Z', game_versions: ['1.21.1'], loaders: ['fabric'], featured: true, status: 'listed', dependencies: [],
    files: [{ hashes: { sha1: sha('sha1'), sha512: sha('sha512') }, url: `http://127.0.0.1:${modrinth.address().port}/cdn/data/${PROJECT}/${FILE}`, filename: FILE, primary: true, size: JAR.length, file_type: null }],
  };
  const ids = () => JSON.parse(url.searchParams.get('ids') ?? '[]');
  if (url.pathname === '/v2/projects') return json(ids().includes(PROJECT) ? [project] : []);
  if (url.pathname === '/v2/versions') return json(ids().includes(version.id) ? [version] : []);
  if (url.pathname === `/v2/project/${PROJECT}/version`) return json([version]);
  if (url.pathname === `/v2/project/${PROJECT}`) return json(project);
  if (url.pathname === `/cdn/data/${PROJECT}/${FILE}`) {
    res.writeHead(200, { 'content-type': 'application/java-archive' });
    return res.end(JAR);
  }
  res.writeHead(404, { 'content-type': 'application/json' });
  res.end(JSON.stringify({ error: 'not_found', description: 'the requested route does not exist' }));
});

test('jobs waiting for a held instance hold up no other, cost few threads, and the window shows each wait where its progress would show', async () => {
  await new Promise((ok) => modrinth.listen(0, '127.0.0.1', ok));
  const h = privateHome('instance-waits');
  mkdirSync(join(h.home, 'config', 'CorvaneClient'), { recursive: true });
  writeFileSync(join(h.home, 'config', 'CorvaneClient', 'settings.json'), JSON.stringify({ onboarded: true }));
  const run = await startLauncher({
    binary,
    driver,
    env: { ...h.env, CV_TEST_PAUSE_AT: 'extracted-file', CV_ENDPOINT_MODRINTH: `http://127.0.0.1:${modrinth.address().port}` },
  });
  const { session } = run;
  const js = (script, args) => session.execute(script, args);
  const shot = async (name) => {
    await session.painted();
    writeFileSync(join(outDir, name), Buffer.from(await session.screenshot(), 'base64'));
  };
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
  const logged = (line) => waitFor(() => run.app.output.includes(line), 30000, `the log line "${line}"`);
  // The sidebar's entry to the instances page, and Survival's card there: its info line.
  const toInstances = async () => {
    await js('document.querySelector(".navbtn[aria-label=Instance], .navbtn[aria-label=Instances]").click(); return 1');
    await waitFor(() => js('return !!document.querySelector(".icard .icard-name")'), 10000, 'the instance cards');
  };
  const card = () =>
    js('const c = [...document.querySelectorAll(".icard")].find((e) => e.querySelector(".icard-name")?.textContent === "Survival"); return c?.querySelector(".icard-meta").textContent ?? null');
  const toSurvival = async () => {
    await session.openPalette();
    await session.typeText('Survival');
    await waitFor(() => js('return [...document.querySelectorAll(".cp-item.on .cp-title")].some((e) => e.textContent === "Survival")'), 10000, 'the instance entry');
    await session.press(KEY.enter);
    await waitFor(() => js('return document.querySelectorAll(".ct-row").length === 1'), 15000, 'the content list');
  };
  const note = () => js('return document.querySelector(".wait-note")?.textContent ?? null');
  const placeOfProgress = () => js('return document.querySelector(".ct .task-progress")?.textContent ?? null');
  // The mod's switch: whether it is busy, its position, its visible mark and whether that names it.
  const switchState = () =>
    js(`const row = document.querySelector(".ct-row"), input = row.querySelector("input[type=checkbox]"), mark = row.querySelector(".ct-pending");
        return { busy: input.getAttribute("aria-busy"), checked: input.checked, mark: mark?.textContent ?? null, named: !!mark && input.getAttribute("aria-describedby") === mark.id };`);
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
    assert.deepEqual(await session.invoke('add_offline_account', { name: 'Tester' }), { ok: null });
    const backup = await session.invoke('backup_world', { instance: 'survival', world: 'Base' });
    assert.ok(backup.ok, JSON.stringify(backup));
    await session.reload();
    await waitFor(() => js('return typeof window.__CV__ === "object"'), 30000, 'the page client again');

    // The restore holds Survival from here on.
    await send('restore', 'restore_backup', { instance: 'survival', file: backup.ok });
    await waitFor(() => run.app.output.includes('paused at extracted-file\n'), 60000, 'the restore to be held');

    // Play on Survival's card: the start waits, and the overlay says for what, then the card.
    await toInstances();
    await js('[...document.querySelectorAll(".icard")].find((e) => e.querySelector(".icard-name")?.textContent === "Survival").querySelector(".icard-play").click(); return 1');
    await logged('waiting for another job that changes the files of survival (launch_instance waits for restore_backup)');
    await waitFor(async () => (await js('return document.querySelector(".launch-step")?.textContent ?? null')) === 'Čekám, až skončí obnova zálohy…', 10000, 'the overlay to say what the start waits for');
    await shot('instance-waits-overlay.png');
    await js('document.querySelector(".launch-overlay .btn").click(); return 1');
    await waitFor(async () => (await card()) === 'Čeká, až skončí obnova zálohy…', 10000, 'the card to say what the start waits for');

    // A content install fetches its file, reporting its progress, and comes to wait: the card shows the wait.
    await send('install', 'install_content', { instance: 'survival', source: 'modrinth', project: PROJECT, kind: 'mod', version: null });
    await logged('waiting for another job that changes the files of survival (install_content waits for restore_backup)');
    await waitFor(async () => (await card()) === 'Čeká, až skončí obnova zálohy…', 10000, `the card to show the wait, not the install's progress (${await card()})`);
    await shot('instance-waits-card.png');

    // On Survival's page the note counts the jobs and names the next in line, and the content tab
    // shows the wait where the install's progress would show.
    await toSurvival();
    const twoWait = '2 úlohy čekají, až skončí obnova zálohy. Další na řadě: spuštění hry.';
    await waitFor(async () => (await note()) === twoWait, 10000, 'the note of two jobs waiting');
    assert.equal(await placeOfProgress(), 'Čeká, až skončí obnova zálohy…');

    // A mod switched off waits: the switch shows that, named for a screen reader, and the note counts it.
    await js('document.querySelector(".ct-row").querySelector(".switch, [role=switch], input[type=checkbox]").click(); return 1');
    await waitFor(async () => (await note()) === '3 úlohy čekají, až skončí obnova zálohy. Další na řadě: spuštění hry.', 15000, 'the note that the switch waits');
    assert.deepEqual(await switchState(), { busy: 'true', checked: false, mark: 'Čeká', named: true });
    await shot('instance-waits.png');

    // More of Survival's jobs than the blocking pool has workers, max(2, CPUs), each as the page sends it.
    const jobs = [
      ['snapshot_instance', { instance: 'survival' }],
      ['backup_world', { instance: 'survival', world: 'Base' }],
      ['duplicate_instance', { id: 'survival' }],
    ];
    const waiting = Math.max(2, availableParallelism()) + 2;
    for (let i = 0; i < waiting; i++) await send(`survival-${i}`, ...jobs[i % jobs.length]);
    await waitFor(() => waitsLogged() === waiting + 3, 60000, `${waiting} more jobs of Survival to wait (${waitsLogged() - 3} do)`);
    const manyWait = `${waiting + 3} úloh čeká, až skončí obnova zálohy. Další na řadě: spuštění hry.`;
    await waitFor(async () => (await note()) === manyWait, 15000, 'the note to count them');

    // What does not need Survival is answered meanwhile.
    await send('worlds', 'list_worlds', { instance: 'other' });
    await send('media', 'media_state', {});
    await send('snapshot', 'snapshot_instance', { instance: 'other' });
    await waitFor(async () => (await answer('worlds')) && (await answer('media')) && (await answer('snapshot')), 30000,
      'the other instance and the music player to be answered');
    assert.deepEqual((await answer('worlds')).ok?.map((w) => w.name), ['Elsewhere']);
    assert.deepEqual(await answer('media'), { ok: null });
    assert.ok((await answer('snapshot')).ok, JSON.stringify(await answer('snapshot')));
    for (const key of ['restore', 'install', ...Array.from({ length: waiting }, (_, i) => `survival-${i}`)])
      assert.equal(await answer(key), null, `${key} was answered while the restore held Survival`);
    assert.equal(await note(), manyWait);

    // Far more of Survival's jobs, sent at once: those beyond the 32 that may wait are refused at
    // once with their text; the threads of the refused ones go once they have answered, and each
    // change of the waits the page hears of stays small.
    await js(`window.__many = { ok: 0, refused: [], sizes: [] };
       window.__CV__.listen('instance-waits', (e) => window.__many.sizes.push(JSON.stringify(e.payload).length));
       for (let i = 0; i < 300; i++)
         window.__CV__.invoke('snapshot_instance', { instance: 'survival' }).then(() => window.__many.ok++, (e) => window.__many.refused.push(e));
       return 1`);
    const refused = 300 - (32 - (waiting + 3));
    await waitFor(() => js('return window.__many.refused.length === arguments[0]', [refused]), 60000, `${refused} jobs beyond the 32 to be refused`);
    assert.deepEqual(
      [...new Set(await js('return window.__many.refused'))],
      ['Na instanci „Survival“ už čeká 32 úloh, víc jich čekat nemůže. Zkus to znovu, až některé skončí.'],
    );
    assert.equal(await js('return window.__many.ok'), 0);
    const threads = () => readdirSync(`/proc/${run.app.pid}/task`).length;
    await waitFor(() => threads() < 150, 30000, `the launcher's threads under 150 while 32 jobs wait (${threads()})`);
    assert.ok((await js('return Math.max(...window.__many.sizes)')) < 200, 'a change of the waits the page heard of is small');
    await waitFor(async () => (await note()) === '32 úloh čeká, až skončí obnova zálohy. Další na řadě: spuštění hry.', 10000, 'the note to count 32');

    // In a small window, the card's wait line shows in the page's first view, clear of the player.
    resize(run.app.pid, 480, 520);
    await waitFor(() => js('return innerWidth === 480 && innerHeight === 520'), 15000, 'a 480x520 window');
    for (const language of ['cs', 'en']) {
      // Survival's card found by its name, so that it is the first card of the page's first view.
      await toInstances();
      await js('document.querySelector(".instances-page .search-field input").focus(); return 1');
      await session.typeText('Survival');
      await waitFor(() => js('return document.querySelectorAll(".icard .icard-name").length === 1'), 10000, "Survival's card alone");
      await js('document.querySelector(".page-wrap").scrollTop = 0; return 1');
      await session.settled(`the instances page in ${language}`);
      assert.equal(await card(), language === 'cs' ? 'Čeká, až skončí obnova zálohy…' : 'Waiting for a backup restore…');
      await shot(`instance-waits-480-${language}.png`);
      assert.deepEqual(await js(WAIT_LINE_SEEN), { inView: true, underPlayer: false });
      if (language === 'cs') {
        await js('document.querySelector(".navbtn[aria-label=Nastavení]").click(); return 1');
        await waitFor(() => js('const b = [...document.querySelectorAll(".chip")].find((c) => c.textContent === "English"); if (b) b.click(); return !!b'), 10000, 'the language choice');
        await waitFor(() => js('return !!document.querySelector(".navbtn[aria-label=Instances]")'), 10000, 'the page in English');
      }
    }
    await toSurvival();
    assert.equal(await note(), '32 jobs are waiting for a backup restore to finish. Next in line: the game start.');
    assert.equal(await placeOfProgress(), 'Waiting for a backup restore…');
    assert.deepEqual(await switchState(), { busy: 'true', checked: false, mark: 'Waiting', named: true });
    await shot('instance-waits-480-en-instance.png');
    await killLauncher(run.app);
  } finally {
    await session.close().catch(() => {});
    await run.app.stop();
    await run.wd.stop();
    modrinth.close();
  }
});

// The window resized through the X server (bare Xvfb grants a client's own resize).
function resize(pid, width, height) {
  const found = spawnSync('xdotool', ['search', '--onlyvisible', '--pid', String(pid)], { encoding: 'utf8', timeout: 10000 });
  const ids = found.stdout.trim().split('\n').filter(Boolean);
  assert.ok(ids.length > 0, `the launcher's window: ${found.stderr}`);
  for (const id of ids) assert.equal(spawnSync('xdotool', ['windowsize', id, String(width), String(height)], { timeout: 10000 }).status, 0);
}

// Whether Survival's card's wait line lies whole in the page area's view, and whether the floating
// player lies over any of it.
const WAIT_LINE_SEEN = `
  const c = [...document.querySelectorAll('.icard')].find((e) => e.querySelector('.icard-name')?.textContent === 'Survival');
  const line = c.querySelector('.icard-wait');
  const r = line.getBoundingClientRect(), w = document.querySelector('.page-wrap').getBoundingClientRect();
  const inView = r.height > 0 && r.top >= w.top && r.bottom <= Math.min(w.bottom, innerHeight) && r.left >= w.left && r.right <= w.right;
  const p = document.querySelector('.mplayer')?.getBoundingClientRect();
  const underPlayer = !!p && r.left < p.right && r.right > p.left && r.top < p.bottom && r.bottom > p.top;
  return { inView, underPlayer };`;
