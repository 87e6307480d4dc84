// A modpack from the provider page in the real web view, against a loopback Modrinth: "Create
// instance" on a modpack card starts a background download, the downloads pill shows it, it is
// paused and resumed from the pill's list and ends as a new instance with the pack's files.
// Once in English with the void theme and once in Czech with the mono theme, as pictures.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { createServer } from 'node:http';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { storedZip } from './fake-services.mjs';
import { startLauncher, waitFor } from './webdriver.mjs';

const binary = process.env.CV_E2E_BINARY;
const driver = process.env.CV_E2E_DRIVER;
const outDir = process.env.CV_E2E_OUT;

const sha1 = (b) => createHash('sha1').update(b).digest('hex');
// One modpack on a loopback Modrinth. Its two mods stop after their first piece until the test
// lets them go, so the download is still running when the test pauses it.
const FILES = { 'mods/cozy-core.jar': Buffer.alloc(1536 * 1024, 0x61), 'mods/cozy-extra.jar': Buffer.alloc(1024 * 1024, 0x62) };
let base = '';
const index = () => ({
  formatVersion: 1,
  game: 'minecraft',
  versionId: '2.0.0',
  name: 'Cozy Pack',
  files: Object.entries(FILES).map(([path, b]) => ({
    path,
    hashes: { sha1: sha1(b) },
    env: { client: 'required', server: 'required' },
    downloads: [`${base}/cdn/files/${path}`],
    fileSize: b.length,
  })),
  dependencies: { minecraft: '1.21.1', 'fabric-loader': '0.16.10' },
});
const pack = () => storedZip([['modrinth.index.json', Buffer.from(JSON.stringify(index()))], ['overrides/config/cozy.txt', Buffer.from('cozy')]]);
const hit = {
  project_id: 'cozyPack', project_type: 'modpack', slug: 'cozy-pack', author: 'someone', title: 'Cozy Pack',
  description: 'A calm pack for the modpack journey.', categories: ['adventure', 'fabric'], display_categories: ['adventure'],
  versions: ['1.21.1'], downloads: 4321, follows: 10, icon_url: '', date_created: '2024-01-01T00:00:00Z',
  date_modified: '2026-11-20T10:00:00Z', latest_version: '1.21.1', license: 'MIT', client_side: 'required', server_side: 'optional', gallery: [],
};
const requests = [];
const hold = () => {
  const h = {};
  h.promise = new Promise((r) => (h.release = r));
  return h;
};
let held = hold();
const modrinth = createServer((req, res) => {
  requests.push(req.url);
  const url = new URL(req.url, 'http://x');
  const p = url.pathname;
  const json = (status, body) => {
    res.writeHead(status, { 'content-type': 'application/json' });
    res.end(JSON.stringify(body));
  };
  if (p === '/v2/search') return json(200, { hits: [hit], offset: 0, limit: 20, total_hits: 1 });
  if (p === '/v2/project/cozyPack/version') {
    const b = pack();
    return json(200, [{
      id: 'cozy-v2', project_id: 'cozyPack', name: 'Cozy Pack 2.0.0', version_number: '2.0.0', version_type: 'release',
      date_published: '2026-11-20T10:00:00.000000Z', game_versions: ['1.21.1'], loaders: ['fabric'], featured: true, status: 'listed', dependencies: [],
      files: [{ hashes: { sha1: sha1(b) }, url: `${base}/cdn/Cozy%20Pack%202.0.0.mrpack`, filename: 'Cozy Pack 2.0.0.mrpack', primary: true, size: b.length, file_type: null }],
    }]);
  }
  if (p === '/cdn/Cozy%20Pack%202.0.0.mrpack' || p === '/cdn/Cozy Pack 2.0.0.mrpack') {
    res.writeHead(200, { 'content-type': 'application/zip' });
    return res.end(pack());
  }
  const file = p.startsWith('/cdn/files/') && FILES[p.slice('/cdn/files/'.length)];
  if (file) {
    res.writeHead(200, { 'content-type': 'application/java-archive', 'content-length': file.length });
    let at = 0;
    const next = () => {
      if (res.destroyed) return;
      if (at >= file.length) return res.end();
      res.write(file.subarray(at, at + 64 * 1024));
      at += 64 * 1024;
      // After its first piece a file waits until the test has seen the download running.
      (at === 64 * 1024 ? held.promise : Promise.resolve()).then(() => setTimeout(next, 10));
    };
    return next();
  }
  if (req.method === 'POST' && p === '/v2/version_files') return json(200, {});
  json(404, { error: 'not_found', description: 'the requested route does not exist' });
});

let run = null;
const js = (body, args = []) => run.session.execute(body, args);
const until = (body, what, ms = 20000) => waitFor(() => js(body), ms, what);
const call = (name, args) =>
  run.session.executeAsync(
    `const [name, args, done] = arguments;
     window.__CV__.invoke(name, args).then((ok) => done({ ok }), (err) => done({ err }));`,
    [name, args],
  );
const clickIn = (css, text) =>
  until(`const el = [...document.querySelectorAll(${JSON.stringify(css)})].find((e) => e.textContent.trim() === ${JSON.stringify(text)});
         if (!el) return false; el.click(); return true;`, `"${text}" in ${css}`);
const shot = async (name) => {
  await run.session.executeAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));');
  writeFileSync(join(outDir, name), Buffer.from(await run.session.screenshot(), 'base64'));
};

after(async () => {
  if (run) {
    await run.session.close();
    await run.app.stop();
    await run.wd.stop();
  }
  modrinth.close();
});

test('a modpack downloads from the provider page into a new instance, paused and resumed from the pill', async () => {
  await new Promise((ok) => modrinth.listen(0, '127.0.0.1', ok));
  base = `http://127.0.0.1:${modrinth.address().port}`;
  const words = {
    en: { mods: 'Mods', modpacks: 'Modpacks', create: 'Create instance', pill: 'Downloads', pause: 'Pause', resume: 'Resume', done: 'Done' },
    cs: { mods: 'Mody', modpacks: 'Modpacky', create: 'Vytvořit instanci', pill: 'Stahování', pause: 'Pozastavit', resume: 'Pokračovat', done: 'Hotovo' },
  };
  for (const [language, bgStyle, accentColor] of [['en', 'void', '#e11d38'], ['cs', 'mono', '#e5e5e5']]) {
    const w = words[language];
    held = hold();
    const home = mkdtempSync(join(process.env.CV_E2E_WORK ?? '/tmp', 'modpack-home-'));
    const config = join(home, 'config', 'CorvaneClient');
    mkdirSync(config, { recursive: true });
    writeFileSync(join(config, 'settings.json'), JSON.stringify({ onboarded: true, language, bgStyle, accentColor, logWindowOnLaunch: false }));
    const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, 'config'), XDG_DATA_HOME: join(home, 'data'), CV_ENDPOINT_MODRINTH: base };
    run = await startLauncher({ binary, driver, env });
    await waitFor(async () => (await run.session.url()).startsWith('cv://app/'), 20000, 'the main page');
    await until('return !!document.querySelector(".shell") && !document.querySelector(".splash")', 'the splash to leave', 30000);
    // The provider page searches for the game version and loader of an instance.
    const created = await call('create_instance', {
      instance: { name: 'Survival', icon: 'mc:grass_block', group: '', mcVersion: '1.21.1', loader: 'fabric', loaderVersion: '0.16.10' },
      packs: [],
      optimize: false,
    });
    assert.equal(created.ok?.id, 'survival', JSON.stringify(created));
    await run.session.reload();

    await until(`const b = document.querySelector('.navbtn[aria-label="${w.mods}"]'); if (!b) return false; b.click(); return true;`, 'the Mods button');
    await clickIn('.tabs [role=tab]', w.modpacks);
    await until('return [...document.querySelectorAll(".cb-card .cb-title")].map((e) => e.textContent).join() === "Cozy Pack"', 'the modpack hit');
    await clickIn('.cb-card .btn', w.create);

    // The pill appears with the running entry; its list pauses it.
    await until('return !!document.querySelector(".dl-pill")', 'the downloads pill');
    await clickIn('.dl-pill span', w.pill);
    await until('return !!document.querySelector(".dl-row.running")', 'the running entry', 30000);
    await until(`const b = document.querySelector('.dl-row.running [aria-label="${w.pause}"]'); if (!b) return false; b.click(); return true;`, 'the pause button');
    await until('return !!document.querySelector(".dl-row.paused")', 'the paused entry');
    held.release();
    assert.match(await js('return document.querySelector(".dl-row .dl-name").textContent'), /Cozy Pack/);
    const list = await call('download_list', {});
    assert.equal(list.ok?.[0]?.status, 'paused', JSON.stringify(list));
    assert.equal(list.ok[0].speed, 0);
    await shot(`modpack-pill-paused-${language}-${bgStyle}.png`);

    await until(`const b = document.querySelector('.dl-row.paused [aria-label="${w.resume}"]'); if (!b) return false; b.click(); return true;`, 'the resume button');
    await until('return !!document.querySelector(".dl-row.done")', 'the finished entry', 60000);
    assert.match(await js('return document.querySelector(".dl-row.done .dl-meta").textContent'), new RegExp(w.done));
    await shot(`modpack-pill-done-${language}-${bgStyle}.png`);

    const instances = join(home, 'data', 'CorvaneClient', 'instances');
    const made = readdirSync(instances).filter((d) => d !== 'survival');
    assert.deepEqual(made, ['cozy-pack']);
    const game = join(instances, 'cozy-pack', 'minecraft');
    assert.equal(readFileSync(join(game, 'mods', 'cozy-core.jar')).length, FILES['mods/cozy-core.jar'].length);
    assert.equal(readFileSync(join(game, 'config', 'cozy.txt'), 'utf8'), 'cozy');
    assert.deepEqual(readdirSync(join(home, 'data', 'CorvaneClient', 'cache', 'modpack-download')), []);
    assert.ok(!existsSync(join(game, 'mods', 'cozy-core.jar.part')));

    await run.session.close();
    await run.app.stop();
    await run.wd.stop();
    run = null;
  }
  assert.ok(requests.some((r) => r.startsWith('/cdn/files/')));
});
