// Page bench for jobs that wait for one instance: while a world backup of a large world holds the
// instance, the page sends many snapshots of it at once (300, then 1,000, each round in a fresh
// launcher), as a user's clicks or a script would. Prints, for each round: how long until every job
// was answered (refused) or in line, and until every one ended once the backup was done; the
// launcher's threads at most (sampled every 5 ms) and a second after all were placed; its memory at
// peak over its resident size before the burst; the page's frames longer than 50 ms and its longest
// frame while the jobs were placed; and what the changes of the waits the page heard weigh.
// usage (under X and a session bus, see run.sh): node waits.mjs <launcher binary> [world megabytes]
import { mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import { randomFillSync } from 'node:crypto';
import { join } from 'node:path';
import { startLauncher, waitFor } from '../../tests/e2e/webdriver.mjs';
import { benchHome, frameFigures, settle, writeBenchInstances } from './common.mjs';

const [binary, megabytesArg] = process.argv.slice(2);
const MEGABYTES = Number(megabytesArg ?? 512);
const driver = process.env.CV_E2E_DRIVER ?? 'WebKitWebDriver';
const INSTANCE = 'bench-0';

const statusKb = (pid, field) => Number(readFileSync(`/proc/${pid}/status`, 'utf8').match(new RegExp(`^${field}:\\s+(\\d+)`, 'm'))?.[1] ?? -1);
const threadsOf = (pid) => {
  try {
    return readdirSync(`/proc/${pid}/task`).length;
  } catch {
    return 0;
  }
};

async function round(jobs) {
  const { home, env } = benchHome('cv-waits-bench-');
  mkdirSync(join(home, 'config', 'CorvaneClient'), { recursive: true });
  writeFileSync(join(home, 'config', 'CorvaneClient', 'settings.json'), JSON.stringify({ onboarded: true }));
  writeBenchInstances(home, 1, { groups: 1, mods: 20 });
  // A world of incompressible region files: its backup holds the instance for a while.
  const data = join(home, 'data', 'CorvaneClient');
  const region = join(data, 'instances', INSTANCE, 'minecraft', 'saves', 'World', 'region');
  mkdirSync(region, { recursive: true });
  writeFileSync(join(region, '..', 'level.dat'), 'level');
  const chunk = Buffer.alloc(8 << 20);
  for (let i = 0; i < Math.ceil(MEGABYTES / 8); i++) writeFileSync(join(region, `r.${i}.0.mca`), randomFillSync(chunk));

  const { app, wd, session } = await startLauncher({ binary, driver, env });
  const js = (body, args = []) => session.execute(body, args);
  try {
    await waitFor(async () => (await session.url()).startsWith('cv://app/'), 30000, 'the main page');
    await waitFor(() => js('return !!document.querySelector(".shell") && !document.querySelector(".splash")'), 60000, 'the shell');
    await settle(app.pid, 'the launcher');
    // Every change of the waits the page hears, and every frame's length from the burst on.
    await session.executeAsync(`const done = arguments[0];
      window.__w = { sizes: [], frames: [], answered: 0, refused: 0, ok: 0, backup: null, run: false };
      window.__CV__.listen('instance-waits', (e) => window.__w.sizes.push([JSON.stringify(e.payload).length, e.payload.count ?? e.payload.waiting?.length ?? 0])).then(() => done(1));`);

    await js(`window.__CV__.invoke('backup_world', { instance: arguments[0], world: 'World' }).then((ok) => (window.__w.backup = { ok }), (err) => (window.__w.backup = { err }));
      return 1`, [INSTANCE]);
    // The backup holds the instance once its folder is made.
    await waitFor(() => existsSync(join(data, 'backups', INSTANCE, 'worlds')), 30000, 'the backup to begin');
    const threadsBefore = threadsOf(app.pid);
    writeFileSync(`/proc/${app.pid}/clear_refs`, '5'); // resets the high-water mark
    const rssBefore = statusKb(app.pid, 'VmRSS');
    let most = threadsBefore;
    const sampler = setInterval(() => (most = Math.max(most, threadsOf(app.pid))), 5);
    const t0 = Date.now();
    await js(`const [jobs, instance] = arguments, w = window.__w;
      w.run = true;
      let prev = performance.now();
      const tick = (t) => { w.frames.push(t - prev); prev = t; if (w.run) requestAnimationFrame(tick); };
      requestAnimationFrame(tick);
      for (let i = 0; i < jobs; i++)
        window.__CV__.invoke('snapshot_instance', { instance }).then(() => { w.answered++; w.ok++; }, () => { w.answered++; w.refused++; });
      return 1`, [jobs, INSTANCE]);
    // Placed: each job answered or counted in line by the last change of the waits.
    const placed = () => js('const w = window.__w; const last = w.sizes.at(-1); return w.answered + (last ? last[1] : 0) >= arguments[0] || !!w.backup', [jobs]);
    await waitFor(placed, 300000, 'every job answered or in line');
    const placedMs = Date.now() - t0;
    const frames = await js('window.__w.run = false; return window.__w.frames');
    const heldStill = !(await js('return window.__w.backup'));
    await new Promise((r) => setTimeout(r, 1000));
    const threadsAfter = threadsOf(app.pid);
    await waitFor(() => js('return !!window.__w.backup'), 600000, 'the backup to end');
    const t1 = Date.now();
    await waitFor(() => js('return window.__w.answered === arguments[0]', [jobs]), 600000, 'every job to end');
    const endedMs = Date.now() - t1;
    clearInterval(sampler);
    const peakMb = (statusKb(app.pid, 'VmHWM') - rssBefore) / 1024;
    const w = await js('const w = window.__w; return { refused: w.refused, ok: w.ok, changes: w.sizes.length, bytes: w.sizes.reduce((a, [s]) => a + s, 0), largest: Math.max(0, ...w.sizes.map(([s]) => s)), backup: w.backup }');
    if (!w.backup?.ok) console.log(`note: the backup failed: ${JSON.stringify(w.backup)}`);
    if (!heldStill) console.log('note: the backup ended before every job was placed; make the world larger');
    console.log(`${jobs} snapshots at once while a backup of ${MEGABYTES} MB holds the instance:`);
    console.log(`  every job answered or in line after ${placedMs} ms (${w.refused} refused, ${w.ok} done); the waiting ones ended ${endedMs} ms after the backup`);
    console.log(`  launcher threads: ${threadsBefore} before, ${most} at most, ${threadsAfter} a second after all were placed`);
    console.log(`  launcher memory at peak: ${peakMb.toFixed(1)} MB over its ${(rssBefore / 1024).toFixed(0)} MB resident before`);
    console.log(`  changes of the waits the page heard: ${w.changes}, ${(w.bytes / 1024).toFixed(1)} kB in all, the largest ${w.largest} bytes`);
    frameFigures(`waits-${jobs}`, '  the page while the jobs were placed', frames);
  } finally {
    await session.close();
    await app.stop();
    await wd.stop();
    rmSync(home, { recursive: true, force: true });
  }
}

for (const jobs of [300, 1000]) await round(jobs);
