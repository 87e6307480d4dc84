// Content in the real web view against a loopback Modrinth: search in the browser, install a
// mod with its dependency into an instance, see both in the instance's content tab, switch one
// off and remove it; then, in both languages, a switch clicked while another mod's file is held
// on its way changes at once; screenshots of both pages.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { createServer } from 'node:http';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { clickText as clickTextIn, KEY, startLauncher, waitFor } from './webdriver.mjs';

const binary = process.env.CV_E2E_BINARY;
const driver = process.env.CV_E2E_DRIVER;
const outDir = process.env.CV_E2E_OUT;
const home = mkdtempSync(join(process.env.CV_E2E_WORK ?? '/tmp', 'content-home-'));

// Two projects in Modrinth's reply shapes: Sodium needs the Fabric API.
const JARS = {
  'sodium-fabric-0.6.5+mc1.21.1.jar': Buffer.from('sodium jar bytes'),
  'fabric-api-0.116.0+1.21.1.jar': Buffer.from('fabric api jar bytes'),
  'lithium-fabric-0.15.0+mc1.21.1.jar': Buffer.from('lithium jar bytes'),
  'iris-fabric-1.8.8+mc1.21.1.jar': Buffer.from('iris jar bytes'),
};
const sha = (algo, b) => createHash(algo).update(b).digest('hex');
const PROJECTS = {
  AANobbMI: { slug: 'sodium', title: 'Sodium', description: 'The fastest rendering optimization mod for Minecraft.', author: 'jellysquid3', downloads: 61234567, file: 'sodium-fabric-0.6.5+mc1.21.1.jar', version: 'mc1.21.1-0.6.5-fabric', deps: ['P7dR8mSH'] },
  P7dR8mSH: { slug: 'fabric-api', title: 'Fabric API', description: 'Lightweight and modular API providing common hooks.', author: 'modmuss50', downloads: 98765432, file: 'fabric-api-0.116.0+1.21.1.jar', version: '0.116.0+1.21.1', deps: [] },
  gvQqBUqZ: { slug: 'lithium', title: 'Lithium', description: 'No-compromises game logic optimization mod.', author: 'jellysquid3', downloads: 45678901, file: 'lithium-fabric-0.15.0+mc1.21.1.jar', version: 'mc1.21.1-0.15.0-fabric', deps: [] },
  YL57xq9U: { slug: 'iris', title: 'Iris Shaders', description: 'A modern shaders mod for Minecraft.', author: 'coderbot', downloads: 34567890, file: 'iris-fabric-1.8.8+mc1.21.1.jar', version: '1.8.8+1.21.1-fabric', deps: [] },
};
// Files held back until the test lets them go: name -> { gate, release }.
const held = {};
const holdFile = (name) => {
  let release;
  held[name] = { gate: new Promise((r) => (release = r)), release: () => release() };
  return held[name];
};
let base = '';
const requests = [];
const project = (id) => {
  const p = PROJECTS[id];
  return { id, slug: p.slug, project_type: 'mod', title: p.title, description: p.description, icon_url: null, downloads: p.downloads, categories: ['optimization'], game_versions: ['1.21.1'], loaders: ['fabric'], updated: '2026-11-20T10:00:00.000000Z' };
};
const version = (id) => {
  const p = PROJECTS[id];
  return {
    id: `${id}-v1`, project_id: id, name: p.version, version_number: p.version, version_type: 'release', date_published: '2026-11-20T10:00:00.000000Z', game_versions: ['1.21.1'], loaders: ['fabric'], featured: true, status: 'listed',
    dependencies: p.deps.map((d) => ({ version_id: null, project_id: d, file_name: null, dependency_type: 'required' })),
    files: [{ hashes: { sha1: sha('sha1', JARS[p.file]), sha512: sha('sha512', JARS[p.file]) }, url: `${base}/cdn/data/${id}/${p.file}`, filename: p.file, primary: true, size: JARS[p.file].length, file_type: null }],
  };
};
const hit = (id) => {
  const p = PROJECTS[id];
  return { project_id: id, project_type: 'mod', slug: p.slug, author: p.author, title: p.title, description: p.description, categories: ['optimization', 'fabric'], display_categories: ['optimization'], versions: ['1.21.1'], downloads: p.downloads, follows: 1000, icon_url: '', date_created: '2020-01-01T00:00:00Z', date_modified: '2026-11-20T10:00:00Z', latest_version: '1.21.1', license: 'LGPL-3.0-only', client_side: 'required', server_side: 'unsupported', gallery: [] };
};
const fake = createServer((req, res) => {
  requests.push(req.url);
  const url = new URL(req.url, 'http://x');
  const json = (body) => {
    res.writeHead(200, { 'content-type': 'application/json' });
    res.end(JSON.stringify(body));
  };
  let m;
  if (url.pathname === '/v2/search') {
    const q = (url.searchParams.get('query') ?? '').toLowerCase();
    const ids = Object.keys(PROJECTS).filter((id) => PROJECTS[id].title.toLowerCase().includes(q));
    return json({ hits: ids.map(hit), offset: 0, limit: 20, total_hits: ids.length });
  }
  // Batch lookups, as the service answers them: a JSON array of ids, unknown ones left out.
  const ids = () => JSON.parse(url.searchParams.get('ids') ?? '[]');
  if (url.pathname === '/v2/projects') return json(ids().filter((id) => PROJECTS[id]).map(project));
  if (url.pathname === '/v2/versions') return json(ids().map((v) => v.replace(/-v1$/, '')).filter((id) => PROJECTS[id]).map(version));
  if ((m = url.pathname.match(/^\/v2\/project\/([^/]+)\/version$/)) && PROJECTS[m[1]]) return json([version(m[1])]);
  if ((m = url.pathname.match(/^\/v2\/project\/([^/]+)$/)) && PROJECTS[m[1]]) return json(project(m[1]));
  if ((m = url.pathname.match(/^\/cdn\/data\/[^/]+\/(.+)$/)) && JARS[decodeURIComponent(m[1])]) {
    const name = decodeURIComponent(m[1]);
    return (held[name]?.gate ?? Promise.resolve()).then(() => {
      res.writeHead(200, { 'content-type': 'application/java-archive' });
      res.end(JARS[name]);
    });
  }
  res.writeHead(404, { 'content-type': 'application/json' });
  res.end(JSON.stringify({ error: 'not_found', description: 'the requested route does not exist' }));
});

const W3C_ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
let app, wd, session;
const js = (body, args = []) => session.execute(body, args);
const call = (name, args) =>
  session.executeAsync(
    `const [name, args, done] = arguments;
     window.__CV__.invoke(name, args).then((ok) => done({ ok }), (err) => done({ err }));`,
    [name, args],
  );
const clickText = (css, text) => clickTextIn(session, css, text);
// The web view paints after the DOM settles: two animation frames before each picture.
const painted = () => session.painted();
const shot = async (name) => {
  await painted();
  writeFileSync(join(outDir, name), Buffer.from(await session.screenshot(), 'base64'));
};
const mods = join(home, 'data', 'CorvaneClient', 'instances', 'survival', 'minecraft', 'mods');
const rowTitles = () => js('return [...document.querySelectorAll(".ct-row .ct-title b")].map((b) => b.textContent)');

before(async () => {
  await new Promise((ok) => fake.listen(0, '127.0.0.1', ok));
  base = `http://127.0.0.1:${fake.address().port}`;
  // A user past the first start, in English.
  mkdirSync(join(home, 'config', 'CorvaneClient'), { recursive: true });
  writeFileSync(join(home, 'config', 'CorvaneClient', 'settings.json'), JSON.stringify({ onboarded: true, language: 'en' }));
  const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, 'config'), XDG_DATA_HOME: join(home, 'data'), CV_ENDPOINT_MODRINTH: base };
  ({ app, wd, session } = await startLauncher({ binary, driver, env }));
  await waitFor(async () => (await session.url()).startsWith('cv://app/'), 20000, 'the main page');
  await waitFor(() => js('return typeof window.__CV__ === "object"'), 20000, 'the page client');
  const created = await call('create_instance', {
    instance: { name: 'Survival', icon: 'mc:grass_block', group: '', mcVersion: '1.21.1', loader: 'fabric', loaderVersion: '0.16.10' },
    packs: [],
    optimize: false,
  });
  assert.equal(created.ok?.id, 'survival', JSON.stringify(created));
  await session.reload();
});

after(async () => {
  await session?.close();
  await app?.stop();
  await wd?.stop();
  fake.close();
});

test('a mod found in the browser installs with its dependency and is switched off and removed in the content tab', async () => {
  await waitFor(() => js('const b = document.querySelector(\'.navbtn[aria-label="Mods"]\'); if (!b) return false; b.click(); return true;'), 10000, 'the Mods button');
  await waitFor(() => js('return !!document.querySelector(".cb-search")'), 10000, 'the browser');
  assert.match(await js('return document.querySelector(".browse-page").innerText'), /For Fabric 1\.21\.1/);
  await js('document.querySelector(".cb-search").focus(); return true;');
  await session.typeText('sodium');
  await waitFor(() => js('return [...document.querySelectorAll(".cb-card .cb-title")].map((e) => e.textContent).join() === "Sodium"'), 10000, 'the Sodium hit');
  const search = requests.filter((r) => r.startsWith('/v2/search')).at(-1);
  const facets = JSON.parse(new URL(search, 'http://x').searchParams.get('facets'));
  assert.deepEqual(facets.slice(0, 2), [['project_type:mod'], ['versions:1.21.1']]);
  assert.ok(JSON.stringify(facets).includes('categories:fabric'), search);

  await clickText('.cb-card .btn', 'Install');
  await waitFor(() => js('return [...document.querySelectorAll(".cb-card .btn")].some((b) => b.textContent.trim() === "Installed")'), 20000, 'the card to show Installed');
  assert.deepEqual(readdirSync(mods).sort(), ['fabric-api-0.116.0+1.21.1.jar', 'sodium-fabric-0.6.5+mc1.21.1.jar']);
  await shot('content-browser.png');

  // To the instance through the palette.
  await session.openPalette();
  await session.typeText('Survival');
  await waitFor(() => js('return [...document.querySelectorAll(".cp-item.on .cp-title")].some((e) => e.textContent === "Survival")'), 10000, 'the instance entry');
  await session.press(KEY.enter);
  await waitFor(async () => (await rowTitles()).length === 2, 15000, 'the content list');
  assert.deepEqual((await rowTitles()).sort(), ['Fabric API', 'Sodium']);
  await shot('content-tab.png');

  await js(`const row = [...document.querySelectorAll(".ct-row")].find((r) => r.querySelector("b").textContent === "Sodium");
            row.querySelector(".switch, [role=switch], input[type=checkbox]").click(); return true;`);
  await waitFor(() => js('return document.querySelectorAll(".ct-row.off").length === 1'), 10000, 'Sodium to show as off');
  assert.ok(existsSync(join(mods, 'sodium-fabric-0.6.5+mc1.21.1.jar.disabled')));
  await shot('content-tab-disabled.png');

  await js(`const row = [...document.querySelectorAll(".ct-row")].find((r) => r.querySelector("b").textContent === "Sodium");
            row.querySelector('[aria-label="Delete"]').click(); return true;`);
  await waitFor(async () => (await rowTitles()).join() === 'Fabric API', 10000, 'Sodium to leave the list');
  assert.deepEqual(readdirSync(mods), ['fabric-api-0.116.0+1.21.1.jar']);
});

test('a switch clicked while another mod downloads changes at once, in both languages', async () => {
  const openContent = async (name) => {
    await session.openPalette();
    await session.typeText(name);
    await waitFor(() => js('const [n] = arguments; return [...document.querySelectorAll(".cp-item.on .cp-title")].some((e) => e.textContent === n)', [name]), 10000, 'the instance entry');
    await session.press(KEY.enter);
    await waitFor(async () => (await rowTitles()).includes('Fabric API'), 15000, 'the content list');
  };
  const apiRow = (css) => `[...document.querySelectorAll(".ct-row")].find((r) => r.querySelector("b").textContent === "Fabric API")${css}`;
  const cases = [
    { language: 'en', project: 'gvQqBUqZ', title: 'Lithium', label: 'Installing content…', enabled: false, switchTitle: 'Enable' },
    { language: 'cs', project: 'YL57xq9U', title: 'Iris Shaders', label: 'Instaluji obsah…', enabled: true, switchTitle: 'Vypnout' },
  ];
  for (const c of cases) {
    const settings = (await call('get_settings', {})).ok;
    assert.ok(settings, 'the settings');
    assert.deepEqual(await call('save_settings', { settings: { ...settings, language: c.language } }), { ok: null });
    await session.reload();
    await waitFor(() => js('return typeof window.__CV__ === "object"'), 20000, 'the page client');
    await openContent('Survival');

    // The mod's file is held on its way while the install runs.
    const file = PROJECTS[c.project].file;
    const hold = holdFile(file);
    await session.executeAsync(
      `const [args, done] = arguments; window.__install = null;
       window.__CV__.invoke('install_content', args).then((ok) => (window.__install = { ok }), (err) => (window.__install = { err }));
       done(true);`,
      [{ instance: 'survival', source: 'modrinth', project: c.project, kind: 'mod', version: null }],
    );
    await waitFor(() => requests.some((r) => r.endsWith(`/${encodeURIComponent(file)}`) || r.endsWith(`/${file}`)), 10000, 'the held download');
    await waitFor(() => js('const [l] = arguments; return [...document.querySelectorAll(".task-progress")].some((e) => e.textContent.startsWith(l))', [c.label]), 10000, `"${c.label}"`);

    // The switch of another mod changes at once, on the page and on disk.
    await js(`${apiRow('.querySelector(".switch").click()')}; return true;`);
    await waitFor(() => js(`const [on] = arguments; const row = ${apiRow('')}; return row.classList.contains("off") === !on;`, [c.enabled]), 5000, `Fabric API to show as ${c.enabled ? 'on' : 'off'} during the download`);
    assert.equal(await js(`return ${apiRow('.querySelector(".switch").title')}`), c.switchTitle);
    const apiFile = 'fabric-api-0.116.0+1.21.1.jar' + (c.enabled ? '' : '.disabled');
    await waitFor(() => existsSync(join(mods, apiFile)), 5000, `${apiFile} on disk`);
    assert.equal(await js('return window.__install'), null, 'the install ended before its file came');
    await shot(`content-held-download-${c.language}.png`);

    // Let go, the install ends whole beside the change.
    hold.release();
    const done = await waitFor(() => js('return window.__install'), 20000, 'the install to end');
    assert.deepEqual(done, { ok: { installed: [c.title], skipped: [], manual: [] } });
    await waitFor(async () => (await rowTitles()).includes(c.title), 10000, `${c.title} in the list`);
    assert.ok(existsSync(join(mods, file)));
    assert.ok(existsSync(join(mods, apiFile)));
  }
});
