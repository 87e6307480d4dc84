// The optimizer and repair dialogs in the real web view against a loopback Modrinth: an instance
// with a few mod jars (an older duplicate, OptiFine next to Sodium to be installed) and heavy
// video options is optimized from its content tab, its files change, and the undo brings every
// file back byte for byte. Once in English with the void theme and once in Czech with the mono
// theme, as pictures of both dialogs.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { createServer } from 'node:http';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import { storedZip } from './fake-services.mjs';
import { clickText as clickTextIn, KEY, startLauncher, waitFor } from './webdriver.mjs';

const binary = process.env.CV_E2E_BINARY;
const driver = process.env.CV_E2E_DRIVER;
const outDir = process.env.CV_E2E_OUT;
const home = mkdtempSync(join(process.env.CV_E2E_WORK ?? '/tmp', 'optimizer-home-'));
const configDir = join(home, 'config', 'CorvaneClient');
const instDir = join(home, 'data', 'CorvaneClient', 'instances', 'tuned');
const game = join(instDir, 'minecraft');
const mods = join(game, 'mods');

const sha = (algo, b) => createHash(algo).update(b).digest('hex');
const fabricJar = (id, version) => storedZip([['fabric.mod.json', Buffer.from(JSON.stringify({ schemaVersion: 1, id, version }))]]);

// The two performance mods the loopback Modrinth offers for Fabric 1.21.1; the rest of the
// catalogue is unknown to it.
const OFFERED = {
  AANobbMI: { slug: 'sodium', title: 'Sodium', file: 'sodium-fabric-0.6.5+mc1.21.1.jar', version: 'mc1.21.1-0.6.5-fabric' },
  gvQqBUqZ: { slug: 'lithium', title: 'Lithium', file: 'lithium-fabric-0.14.3+mc1.21.1.jar', version: 'mc1.21.1-0.14.3-fabric' },
};
const JARS = Object.fromEntries(Object.values(OFFERED).map((p) => [p.file, fabricJar(p.slug, p.version)]));
const byKey = (key) => Object.keys(OFFERED).find((id) => id === key || OFFERED[id].slug === key);
let base = '';
const requests = [];
const project = (id) => ({
  id, slug: OFFERED[id].slug, project_type: 'mod', title: OFFERED[id].title, description: `${OFFERED[id].title} for the optimizer journey.`,
  icon_url: null, downloads: 1000, categories: ['optimization'], game_versions: ['1.21.1'], loaders: ['fabric'], updated: '2026-11-20T10:00:00.000000Z',
});
const version = (id) => {
  const p = OFFERED[id];
  return {
    id: `${id}-v1`, project_id: id, name: p.version, version_number: p.version, version_type: 'release', date_published: '2026-11-20T10:00:00.000000Z',
    game_versions: ['1.21.1'], loaders: ['fabric'], featured: true, status: 'listed', dependencies: [],
    files: [{ hashes: { sha1: sha('sha1', JARS[p.file]), sha512: sha('sha512', JARS[p.file]) }, url: `${base}/cdn/${p.file}`, filename: p.file, primary: true, size: JARS[p.file].length, file_type: null }],
  };
};
const modrinth = createServer((req, res) => {
  requests.push(req.url);
  const url = new URL(req.url, 'http://x');
  const json = (body) => {
    res.writeHead(200, { 'content-type': 'application/json' });
    res.end(JSON.stringify(body));
  };
  let m;
  // Batch lookups take ids or slugs, as the service does; unknown ones are left out.
  if (url.pathname === '/v2/projects') return json(JSON.parse(url.searchParams.get('ids') ?? '[]').map(byKey).filter(Boolean).map(project));
  if ((m = url.pathname.match(/^\/v2\/project\/([^/]+)\/version$/)) && byKey(m[1])) return json([version(byKey(m[1]))]);
  if ((m = url.pathname.match(/^\/v2\/project\/([^/]+)$/)) && byKey(m[1])) return json(project(byKey(m[1])));
  if ((m = url.pathname.match(/^\/cdn\/(.+)$/)) && JARS[decodeURIComponent(m[1])]) {
    res.writeHead(200, { 'content-type': 'application/java-archive' });
    return res.end(JARS[decodeURIComponent(m[1])]);
  }
  res.writeHead(404, { 'content-type': 'application/json' });
  res.end(JSON.stringify({ error: 'not_found', description: 'the requested route does not exist' }));
});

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
const groupTitles = () => js('return [...document.querySelectorAll(".modal .pd-group-title")].map((h) => h.textContent)');
const planShown = () => waitFor(() => js('return !!document.querySelector(".modal .pd-group, .modal .pd-none")'), 30000, 'the plan');

async function start(language, bgStyle, accentColor) {
  await stop();
  mkdirSync(configDir, { recursive: true });
  writeFileSync(join(configDir, 'settings.json'), JSON.stringify({ onboarded: true, language, bgStyle, accentColor, logWindowOnLaunch: false }));
  const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, 'config'), XDG_DATA_HOME: join(home, 'data'), CV_ENDPOINT_MODRINTH: base };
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

// The instance's files (what the optimizer may touch and what it must leave), each with its
// digest. The content record is left out: the installer makes one, and the undo keeps it with the
// entries of the removed jars dropped.
const RECORD = join(game, '.corvane', 'content.json');
function tree(dir = instDir, out = {}) {
  for (const name of readdirSync(dir)) {
    const p = join(dir, name);
    if (statSync(p).isDirectory()) {
      if (name !== 'optimize-backups') tree(p, out);
    } else if (p !== RECORD) out[relative(instDir, p)] = sha('sha256', readFileSync(p));
  }
  return out;
}

// A user's modded instance: an older copy of one mod, OptiFine beside the Sodium about to come,
// the game's last log naming the loaded versions, heavy video options and an untuned Sodium.
function stockInstance() {
  rmSync(mods, { recursive: true, force: true });
  mkdirSync(mods, { recursive: true });
  mkdirSync(join(game, 'config'), { recursive: true });
  mkdirSync(join(game, 'logs'), { recursive: true });
  writeFileSync(join(mods, 'tweaks-1.0.0.jar'), fabricJar('tweaks', '1.0.0'));
  writeFileSync(join(mods, 'tweaks-1.2.0.jar'), fabricJar('tweaks', '1.2.0'));
  writeFileSync(join(mods, 'journeymap-1.21.1-6.0.0.jar'), fabricJar('journeymap', '6.0.0'));
  writeFileSync(join(mods, 'OptiFine_1.21.1_HD_U_J2.jar'), storedZip([['optifine/Config.class', Buffer.from('cafebabe')]]));
  writeFileSync(
    join(game, 'options.txt'),
    'version:3955\nrenderDistance:32\nsimulationDistance:24\ngraphicsMode:2\nbiomeBlendRadius:7\nenableVsync:true\nmaxFps:120\nentityShadows:true\nparticles:0\nrenderClouds:"true"\nsomethingNew:keep me\n',
  );
  writeFileSync(join(game, 'config', 'sodium-options.json'), '{\n  "quality": {\n    "weather_quality": "FANCY"\n  }\n}');
  writeFileSync(join(game, 'logs', 'latest.log'), '[12:00:00] [main/INFO]: Loading 3 mods:\n\t- journeymap 6.0.0\n\t- tweaks 1.2.0\n[12:00:01] [main/INFO]: Done\n');
}

// The instance page through the palette, then its content tab.
async function openContent(name, tab) {
  await run.session.openPalette();
  await run.session.typeText(name);
  await waitFor(() => js('return [...document.querySelectorAll(".cp-item.on .cp-title")].some((e) => e.textContent === arguments[0])', [name]), 10000, 'the instance entry');
  await run.session.press(KEY.enter);
  await waitFor(() => js('return !!document.querySelector(".ibanner-name")'), 15000, 'the instance page');
  await clickText('.tabs .tab', tab);
  await waitFor(() => js('return document.querySelectorAll(".ct-row").length === 4'), 15000, 'the four mods in the list');
}

before(async () => {
  await new Promise((ok) => modrinth.listen(0, '127.0.0.1', ok));
  base = `http://127.0.0.1:${modrinth.address().port}`;
});

after(async () => {
  await stop();
  modrinth.close();
});

const PASSES = [
  {
    language: 'en', bgStyle: 'void', accent: '#e11d38', content: 'Content', optimize: 'Optimize', repair: 'Repair', undo: 'Undo', done: 'Done', cancel: 'Cancel',
    groups: ['Performance mods', 'Conflicts', 'Duplicate mod versions', 'Video settings'], undone: 'The last optimization has been undone', applied: /Changes applied: \d+/,
    installed: 'Installed: Sodium, Lithium',
  },
  {
    language: 'cs', bgStyle: 'mono', accent: '#e5e5e5', content: 'Obsah', optimize: 'Optimalizovat', repair: 'Opravit', undo: 'Vrátit zpět', done: 'Hotovo', cancel: 'Zrušit',
    groups: ['Výkonové mody', 'Konflikty', 'Duplicitní verze modů', 'Nastavení grafiky'], undone: 'Změny z poslední optimalizace jsou vrácené', applied: /Použito změn: \d+/,
    installed: 'Nainstalováno: Sodium, Lithium',
  },
];

for (const pass of PASSES) {
  const tag = `${pass.language}-${pass.bgStyle}`;
  test(`optimize, apply and undo from the content tab; the repair dialog (${tag})`, async () => {
    await start(pass.language, pass.bgStyle, pass.accent);
    if (pass === PASSES[0]) {
      const created = await call('create_instance', {
        instance: { name: 'Tuned', icon: 'mc:grass_block', group: '', mcVersion: '1.21.1', loader: 'fabric', loaderVersion: '0.16.10' },
        packs: [],
        optimize: false,
      });
      assert.equal(created.ok?.id, 'tuned', JSON.stringify(created));
    }
    stockInstance();
    await run.session.reload();
    await openContent('Tuned', pass.content);
    const before = tree();

    await clickText('.ct-toolbar .btn', pass.optimize);
    await planShown();
    // Focus moves into the dialog.
    await run.session.dialogReady('.modal', 'the optimizer');
    const groups = await groupTitles();
    assert.deepEqual(groups.slice(0, 4), pass.groups, JSON.stringify(groups));
    const steps = await js('return [...document.querySelectorAll(".modal .pd-step-title")].map((t) => t.textContent)');
    assert.ok(steps.some((t) => t.includes('OptiFine_1.21.1_HD_U_J2.jar')), JSON.stringify(steps));
    // The backdrop covers the page (the sidebar and the floating player included)...
    assert.ok(await js('return [[20, innerHeight / 2], [innerWidth - 30, innerHeight - 30]].every(([x, y]) => document.elementFromPoint(x, y)?.classList.contains("overlay"))'));
    // ...and the apply button is on top where it is drawn: nothing covers it.
    assert.ok(await js(`const b = document.querySelector(".modal-foot .btn.primary"); const r = b.getBoundingClientRect();
                        return b.contains(document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2));`));
    await shot(`optimizer-plan-${tag}.png`);

    await js('document.querySelector(".modal-foot .btn.primary").click(); return true;');
    await waitFor(() => js('return !!document.querySelector(".modal .pd-report")'), 60000, 'the report');
    const report = await js('return document.querySelector(".modal .pd-report").innerText');
    assert.match(report, pass.applied);
    assert.ok(report.includes(pass.installed), report);
    await shot(`optimizer-report-${tag}.png`);

    // The instance changed as the plan said.
    const after = readdirSync(mods).sort();
    for (const f of ['OptiFine_1.21.1_HD_U_J2.jar.disabled', 'tweaks-1.0.0.jar.disabled', 'tweaks-1.2.0.jar', OFFERED.AANobbMI.file, OFFERED.gvQqBUqZ.file])
      assert.ok(after.includes(f), `${f} in ${after}`);
    const options = readFileSync(join(game, 'options.txt'), 'utf8');
    assert.doesNotMatch(options, /^renderDistance:32$/m);
    assert.match(options, /^enableVsync:false$/m);
    assert.match(options, /^somethingNew:keep me$/m);
    assert.ok(options.startsWith('version:3955\n'));

    await clickText('.modal-foot .btn', pass.undo);
    await toastSaying(pass.undone);
    await planShown();
    assert.deepEqual(tree(), before);
    if (existsSync(RECORD)) assert.deepEqual(Object.keys(JSON.parse(readFileSync(RECORD, 'utf8'))), [], 'the record keeps no removed jar');

    // The list shows the restored mods; the dialog is closed with its own button.
    await clickText('.modal-foot .btn', pass.cancel);
    await waitFor(() => js('return !document.querySelector(".modal")'), 10000, 'the optimizer to close');
    await waitFor(() => js('return document.querySelectorAll(".ct-row.off").length === 0'), 10000, 'every mod on again');

    await clickText('.ct-toolbar .btn', pass.repair);
    await planShown();
    // Focus moves into the dialog, whose keys then work.
    await run.session.dialogReady('.modal', 'the repair dialog');
    await shot(`repair-plan-${tag}.png`);
    await run.session.press(KEY.escape);
    await waitFor(() => js('return !document.querySelector(".modal")'), 10000, 'Escape to close the repair dialog');
    assert.ok(existsSync(join(mods, 'tweaks-1.0.0.jar')));
    await stop();
  });
}
