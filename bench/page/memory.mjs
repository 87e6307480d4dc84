// Page bench for memory over a session: the launcher with a sandbox data folder (instances, two
// offline accounts, loopback fakes for every outside service) visits every page in rounds, coming
// back home after each. Prints the resident and proportional memory of the UI process and of each
// web-engine process after start, after the first round and after the last, with the ratio of the
// last to the first round, plus the page's own counts (DOM nodes, canvases, the JS heap when the
// engine reports it), so a leak in page logic can be told from one in the engine.
// Each sample is taken twice: as the session leaves it, and after a full JavaScript collection (a
// web-process extension that run.sh builds, loaded only under automation), so that
// garbage not yet collected is told from memory the page keeps. Then each page alone is visited in a
// few more rounds, home between them, and its growth per round after a collection is printed, so the
// page that keeps something shows. CV_MEMORY_GC=0 leaves the collections out; CV_MEMORY_PAGE_ROUNDS
// (default 4, 0 for none) sets the rounds per page.
// usage (under X and a session bus, see run.sh): node memory.mjs <launcher binary> [rounds] [idle seconds]
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { startLauncher, waitFor } from '../../tests/e2e/webdriver.mjs';
import { startFakeServices } from '../../tests/e2e/fake-services.mjs';
import { benchHome, children, writeBenchInstances } from './common.mjs';

const [binary, roundsArg, idleArg] = process.argv.slice(2);
const ROUNDS = Number(roundsArg ?? 10);
const IDLE_MS = Number(idleArg ?? 5) * 1000;
const INSTANCES = 12;
const driver = process.env.CV_E2E_DRIVER ?? 'WebKitWebDriver';
const { home, env: base } = benchHome('cv-memory-bench-');

// A loopback Modrinth answering searches with a page of mods, so the browse page fills.
const hit = (i) => ({
  project_id: `p${i}`, project_type: 'mod', slug: `mod-${i}`, author: 'someone', title: `Mod ${i}`,
  description: `Mod number ${i} of the memory bench.`, categories: ['optimization'], display_categories: ['optimization'],
  versions: ['1.21.1'], downloads: 1000 + i, follows: i, icon_url: '', date_created: '2024-01-01T00:00:00Z',
  date_modified: '2026-11-20T10:00:00Z', latest_version: '1.21.1', license: 'MIT', client_side: 'required',
  server_side: 'optional', gallery: [],
});
const modrinth = createServer((req, res) => {
  const url = new URL(req.url, 'http://x');
  res.writeHead(url.pathname === '/v2/search' ? 200 : 404, { 'content-type': 'application/json' });
  if (url.pathname !== '/v2/search') return res.end('{"error":"not_found","description":"no such route"}');
  res.end(JSON.stringify({ hits: Array.from({ length: 20 }, (_, i) => hit(i)), offset: 0, limit: 20, total_hits: 20 }));
});
await new Promise((ok) => modrinth.listen(0, '127.0.0.1', ok));
const fakes = await startFakeServices({});

const env = { ...base, CV_ENDPOINT_AVATARS: 'https://127.0.0.1:9' };
// run.sh builds a web-process extension (collect.c) that gives the page `__cvCollectGarbage()`, a
// full synchronous collection; the launcher loads it only under automation.
const GC = process.env.CV_MEMORY_GC !== '0' && !!process.env.CV_AUTOMATION_WEB_EXTENSIONS;
const PAGE_ROUNDS = Number(process.env.CV_MEMORY_PAGE_ROUNDS ?? 4);
for (const name of ['MS_LOGIN', 'XBL_AUTH', 'XSTS_AUTH', 'MC_SERVICES', 'SESSION_SERVER', 'MOJANG_API', 'SITE', 'SKINS', 'VERSION_MANIFEST', 'FABRIC_META', 'LAUNCHER_CONTENT'])
  env['CV_ENDPOINT_' + name] = fakes.base;
env.CV_ENDPOINT_MODRINTH = `http://127.0.0.1:${modrinth.address().port}`;

mkdirSync(join(home, 'config', 'CorvaneClient'), { recursive: true });
writeFileSync(join(home, 'config', 'CorvaneClient', 'settings.json'), JSON.stringify({ onboarded: true, logWindowOnLaunch: false }));
writeBenchInstances(home, INSTANCES, { groups: 4, mods: 5 });

const readText = (p) => {
  try {
    return readFileSync(p, 'utf8');
  } catch {
    return '';
  }
};
const smaps = (pid) => {
  const text = readText(`/proc/${pid}/smaps_rollup`);
  const kib = (key) => Number(text.match(new RegExp(`^${key}:\\s+(\\d+)`, 'm'))?.[1] ?? 0);
  return { rss: kib('Rss') / 1024, pss: kib('Pss') / 1024 };
};
// Memory by role: the launcher's own process ("ui") and the engine's processes by their name.
function memory(root) {
  const roles = {};
  for (const pid of children(root)) {
    const comm = readText(`/proc/${pid}/comm`).trim();
    // Command names are cut at 15 characters (WebKitWebProces, WebKitNetworkPr).
    const role = pid === root ? 'ui' : /^WebKitWeb/.test(comm) ? 'web' : /^WebKitNet/.test(comm) ? 'network' : /^WebKitGPU/.test(comm) ? 'gpu' : null;
    if (!role) continue;
    const m = smaps(pid);
    const r = (roles[role] ??= { rss: 0, pss: 0 });
    r.rss += m.rss;
    r.pss += m.pss;
  }
  return roles;
}

const { app, wd, session } = await startLauncher({ binary, driver, env });
const js = (body, args = []) => session.execute(body, args);
const until = (body, what, ms = 20000, args = []) => waitFor(() => js(body, args), ms, what);
const pause = (ms = 600) => sleep(ms);

// The page's own view of what it holds.
const pageCounts = () =>
  js(`return {
    nodes: document.getElementsByTagName('*').length,
    canvases: document.getElementsByTagName('canvas').length,
    images: document.images.length,
    heap: performance.memory ? performance.memory.usedJSHeapSize / 1048576 : null,
  }`);

const visitHome = async () => {
  await js('document.querySelector(\'.sidebar .navbtn[aria-label="Domů"]\').click(); return 1');
  await until('return !!document.querySelector(".page-inner.home")', 'the home page');
};

// One round: every sidebar page, an instance page with each of its tabs, the accounts page and
// every settings section, then home again. CV_MEMORY_PAGES (a comma list of sidebar, instance,
// accounts, settings) narrows a round, to find which page keeps what.
const STEPS = {
  async sidebar() {
    const count = await js('return document.querySelectorAll(".sidebar .nav-scroll .navbtn:not(.music-nav)").length');
    for (let i = 0; i < count; i++) {
      await js('document.querySelectorAll(".sidebar .nav-scroll .navbtn:not(.music-nav)")[arguments[0]].click(); return 1', [i]);
      await pause();
    }
  },
  async instance() {
    await js('document.querySelectorAll(".sidebar .nav-scroll .navbtn:not(.music-nav)")[1].click(); return 1');
    await until('return !!document.querySelector(".icard-name")', 'an instance card');
    await js('document.querySelector(".icard-name").click(); return 1');
    await until('return !!document.querySelector(".tabs")', 'the instance page');
    const tabs = await js('return document.querySelectorAll(".tabs .tab").length');
    for (let t = 0; t < tabs; t++) {
      await js('document.querySelectorAll(".tabs .tab")[arguments[0]].click(); return 1', [t]);
      await pause(400);
    }
  },
  async accounts() {
    await js('document.querySelector(".account-card").click(); return 1');
    await until('return !!document.querySelector(".page-title")', 'the accounts page');
    await pause(1200); // the 3D figure loads its library and the skin
  },
  async settings() {
    for (const label of ['Nastavení', 'Vzhled']) {
      await js('[...document.querySelectorAll(".sidebar .navbtn")].find((x) => x.getAttribute("aria-label") === arguments[0]).click(); return 1', [label]);
      await pause();
    }
  },
};
const steps = (process.env.CV_MEMORY_PAGES ?? Object.keys(STEPS).join(',')).split(',');
// "nav3" visits only the fourth sidebar page.
const navOnly = async (i) => {
  await js('document.querySelectorAll(".sidebar .nav-scroll .navbtn:not(.music-nav)")[arguments[0]].click(); return 1', [i]);
  await pause();
};
async function round() {
  for (const step of steps) await (STEPS[step] ?? (() => navOnly(Number(step.slice(3)))))();
  await visitHome();
}

// A full collection; false when the extension is not loaded. Twice, so that what the first one's
// finalizers let go is collected too; the pause lets the allocator hand freed pages back.
let collects = null;
const collect = async () => {
  if (!GC || collects === false) return false;
  collects = await js('if (typeof __cvCollectGarbage !== "function") return false; __cvCollectGarbage(); __cvCollectGarbage(); return true');
  if (collects) await pause(1500);
  return collects;
};

const sample = async (what) => {
  await pause(IDLE_MS);
  const out = [{ what, mem: memory(app.pid), page: await pageCounts() }];
  if (await collect()) out.push({ what: `${what} +gc`, mem: memory(app.pid), page: await pageCounts() });
  return out;
};
const webRss = () => memory(app.pid).web?.rss ?? 0;

const fmt = (n) => (n == null ? '-' : n.toFixed(1));
try {
  await waitFor(async () => (await session.url()).startsWith('cv://app/'), 30000, 'the main page');
  await until('return !!document.querySelector(".shell") && !document.querySelector(".splash")', 'the shell', 60000);
  for (const name of ['Alex', 'Steve']) {
    const err = await session.executeAsync(
      `const [name, done] = arguments;
       window.__CV__.invoke('add_offline_account', { name }).then(() => done(null), (e) => done(String(e)));`,
      [name],
    );
    if (err !== null) throw new Error(`offline account ${name}: ${err}`);
  }
  await js('location.reload(); return 1');
  await until('return !!document.querySelector(".shell") && !document.querySelector(".splash")', 'the shell after the reload', 60000);
  // Each sample is [as left, after a collection] (the second only where the extension is loaded).
  const samples = [await sample('after start')];
  for (let r = 1; r <= ROUNDS; r++) {
    await round();
    if (r === 1 || r === ROUNDS) samples.push(await sample(`after round ${r}`));
    else process.stderr.write(`round ${r} of ${ROUNDS}\n`);
  }
  const roles = ['ui', 'web', 'network', 'gpu'].filter((role) => samples.flat().some((s) => s.mem[role]));
  console.log(`memory bench: ${INSTANCES} instances, ${ROUNDS} rounds of ${steps.join(', ')}, sampled after ${IDLE_MS / 1000} s idle on the home page (MiB)`);
  console.log(['', ...roles.flatMap((r) => [`${r} rss`, `${r} pss`]), 'total pss', 'dom nodes', 'canvases', 'js heap'].map((c, i) => (i ? c.padStart(12) : c.padEnd(16))).join(''));
  for (const s of samples.flat()) {
    const total = roles.reduce((a, r) => a + (s.mem[r]?.pss ?? 0), 0);
    const cells = [...roles.flatMap((r) => [fmt(s.mem[r]?.rss), fmt(s.mem[r]?.pss)]), fmt(total), String(s.page.nodes), String(s.page.canvases), fmt(s.page.heap)];
    console.log([s.what.padEnd(16), ...cells.map((c) => c.padStart(12))].join(''));
  }
  // Both measures: PSS splits pages shared with other processes on the machine (other web views
  // share the engine's libraries), so it moves with them; RSS does not.
  for (const [k, kind] of [[0, 'as left'], [1, 'after a collection']]) {
    const first = samples[1][k];
    const last = samples.at(-1)[k];
    if (!first || !last) continue;
    for (const key of ['pss', 'rss']) {
      const totalOf = (s) => roles.reduce((a, r) => a + (s.mem[r]?.[key] ?? 0), 0);
      const ratios = roles.map((r) => `${r} ${((last.mem[r]?.[key] ?? 0) / (first.mem[r]?.[key] || 1)).toFixed(3)}`);
      console.log(`ratio round ${ROUNDS} / round 1 (${key}, ${kind}): total ${(totalOf(last) / totalOf(first)).toFixed(3)}, ${ratios.join(', ')} (aim: at most 1.15)`);
    }
  }
  if (!collects)
    console.log(`note: no forced collection (${GC ? 'the extension did not build or load' : 'CV_MEMORY_GC=0'}); every sample is as left`);
  // Each page alone, home between visits: the web process's growth per round after a collection.
  if (PAGE_ROUNDS > 0) {
    console.log(`web process rss growth per round of one page alone, ${PAGE_ROUNDS} rounds after a first visit${collects ? ', each after a collection' : ''} (MiB; then each round's)`);
    const navCount = await js('return document.querySelectorAll(".sidebar .nav-scroll .navbtn:not(.music-nav)").length');
    const labels = await js('return [...document.querySelectorAll(".sidebar .nav-scroll .navbtn:not(.music-nav)")].map((b) => b.getAttribute("aria-label"))');
    const pages = [...Array.from({ length: navCount }, (_, i) => [`nav${i}`, labels[i] ?? `nav${i}`]), ['instance', 'instance page'], ['accounts', 'accounts']];
    for (const [step, label] of pages) {
      const run = STEPS[step] ?? (() => navOnly(Number(step.slice(3))));
      const at = [];
      // The first visit fills what a first visit fills; the rounds after it are what is kept.
      for (let r = 0; r <= PAGE_ROUNDS; r++) {
        await run();
        await visitHome();
        await pause(IDLE_MS / 5);
        await collect();
        at.push(webRss());
      }
      const steps = at.slice(1).map((v, i) => v - at[i]);
      console.log(`  ${label.padEnd(16)}${fmt((at.at(-1) - at[0]) / PAGE_ROUNDS).padStart(8)}   ${steps.map(fmt).join(' ')}`);
    }
  }
} finally {
  await session.close();
  await app.stop();
  await wd.stop();
  await fakes.close();
  modrinth.close();
  rmSync(home, { recursive: true, force: true });
}
