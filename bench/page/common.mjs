// What the page benches share: a sandbox home and instances in it, the launcher's processes and
// their CPU time, waiting for the launcher to go idle, a frame recorder for a window and the figures
// printed for its frames.
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { waitFor } from '../../tests/e2e/webdriver.mjs';

const TICKS = 100; // USER_HZ on Linux

// A fresh home folder and the launcher's environment pointing every user folder into it.
export function benchHome(prefix) {
  const home = mkdtempSync(join(tmpdir(), prefix));
  const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, 'config'), XDG_DATA_HOME: join(home, 'data') };
  return { home, env };
}

// `count` instances "bench-0"… written as a user's data folder holds them, varied in icon, loader,
// version and play time; `groups` group names (every third instance has none), `mods` fake jars
// each, and `extra(i)` any further instance.json fields.
export function writeBenchInstances(home, count, { groups, mods = 0, extra = () => ({}) }) {
  const loaders = ['fabric', 'quilt', 'forge', 'neoforge', 'vanilla'];
  for (let i = 0; i < count; i++) {
    const dir = join(home, 'data', 'CorvaneClient', 'instances', `bench-${i}`);
    mkdirSync(join(dir, 'minecraft', 'mods'), { recursive: true });
    for (let m = 0; m < mods; m++) writeFileSync(join(dir, 'minecraft', 'mods', `mod-${m}.jar`), 'not a real jar');
    writeFileSync(
      join(dir, 'instance.json'),
      JSON.stringify({
        name: `Bench ${i}`,
        icon: ['box', 'mc:diamond', 'film@#3b82f6', 'sword'][i % 4],
        group: i % 3 ? `Group ${i % groups}` : '',
        mcVersion: `1.21.${i % 12}`,
        loader: loaders[i % loaders.length],
        created: 1700000000 + i,
        lastPlayed: i % 2 ? 1700500000 + i : 0,
        ...extra(i),
      }),
    );
  }
}

export const stat = (pid, tid = pid) => {
  const s = readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8');
  const f = s.slice(s.lastIndexOf(')') + 2).split(' ');
  return { cpu: (Number(f[11]) + Number(f[12])) / TICKS, start: Number(f[19]) };
};

export const children = (root) => {
  const parent = new Map();
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const s = readFileSync(`/proc/${d}/stat`, 'utf8');
      parent.set(Number(d), Number(s.slice(s.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {
      // gone
    }
  }
  const out = [root];
  for (let i = 0; i < out.length; i++) for (const [p, pp] of parent) if (pp === out[i]) out.push(p);
  return out;
};

export const webProcesses = (root) =>
  children(root).filter((p) => {
    try {
      return readFileSync(`/proc/${p}/comm`, 'utf8').trim().startsWith('WebKitWebProces');
    } catch {
      return false;
    }
  });

// CPU seconds of the launcher and everything it started, drawing threads included; a game it
// started (a java process) is left out when `withGame` is false.
export const cpuSeconds = (root, withGame = true) =>
  children(root).reduce((sum, p) => {
    try {
      if (!withGame && readFileSync(`/proc/${p}/comm`, 'utf8').trim() === 'java') return sum;
      const f = readFileSync(`/proc/${p}/stat`, 'utf8').split(') ')[1].split(' ');
      return sum + (Number(f[11]) + Number(f[12])) / TICKS;
    } catch {
      return sum;
    }
  }, 0);

// Waits until the launcher's processes are idle (start-up drawing and data loading over), so that
// a flood does not share the cores with them.
export async function settle(root, what) {
  const settled = await waitFor(
    async () => {
      const c0 = cpuSeconds(root);
      await new Promise((r) => setTimeout(r, 500));
      return cpuSeconds(root) - c0 < 0.05 ? true : null;
    },
    30000,
    what,
  ).catch(() => false);
  if (!settled) console.log(`note: ${what} was still busy when the measure began`);
}

// A page script that records every frame's length in `window.__bench.frames` as [ms, lines], where
// lines counts the `game-log` lines seen so far (of `instance`, or of any when it is null) and
// `window.__bench.end` is set once the line `last` came. Run it with executeAsync.
export const recorderScript = `const [instance, last, done] = arguments;
  window.__bench = { frames: [], got: 0, first: 0, end: 0, run: true };
  window.__CV__.listen('game-log', (e) => {
    const b = window.__bench;
    if (instance && e.payload.instance !== instance) return;
    b.got++;
    if (!b.first) b.first = performance.now();
    if (e.payload.line === last && !b.end) b.end = performance.now();
  }).then(() => window.__CV__.listen('game-exit', () => { window.__bench.exited = true; })).then(() => {
    let prev = performance.now();
    const tick = (t) => { window.__bench.frames.push([t - prev, window.__bench.got]); prev = t; if (window.__bench.run) requestAnimationFrame(tick); };
    requestAnimationFrame(tick);
    done(1);
  });`;

// The figures of a list of frame lengths. The "figure" line is what run.sh's comparison reads.
export function frameFigures(key, what, frames) {
  const long = frames.filter((f) => f > 50);
  const worst = Math.max(0, ...frames);
  const sorted = [...frames].sort((a, b) => a - b);
  const pct = (q) => (sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))] : 0).toFixed(1);
  console.log(
    `${what}: ${frames.length} frames, longer than 50 ms: ${long.length}, longest ${worst.toFixed(1)} ms (median ${pct(0.5)}, 95th percentile ${pct(0.95)}, 99th ${pct(0.99)})`,
  );
  console.log(`figure ${key} ${frames.length} ${long.length} ${worst.toFixed(1)}`);
}

// The screen's repainted area, counted by damage.c (started by run.sh): `startDamage()` begins a
// count and `damageFigures(key, what, frames)` prints it, per frame too. Without the counter both
// do nothing. The "damage" line is what run.sh's comparison reads.
const damagePid = Number(process.env.CV_BENCH_DAMAGE_PID) || 0;
const damageLines = () => readFileSync(process.env.CV_BENCH_DAMAGE_OUT, 'utf8').split('\n').filter(Boolean);
export const startDamage = () => damagePid && process.kill(damagePid, 'SIGUSR1');
export async function damageFigures(key, what, frames) {
  if (!damagePid) return;
  const seen = damageLines().length;
  process.kill(damagePid, 'SIGUSR2');
  const line = await waitFor(() => damageLines()[seen], 10000, 'the damage count');
  const [, updates, pixels, largest] = line.split(' ').map(Number);
  console.log(
    `${what}: ${updates} screen updates, ${(pixels / 1e6).toFixed(1)} Mpx repainted, ${Math.round(pixels / Math.max(1, frames))} px a frame, the largest update ${largest} px`,
  );
  console.log(`damage ${key} ${frames} ${updates} ${pixels} ${largest}`);
}
