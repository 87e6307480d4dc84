// The bridge's covers on the real launcher: an instance is launched (the stand-in game, with the
// in-game mod's jar beside the launcher, so that the launch writes the bridge's port and secret
// into the game folder), then for each picture a player on the session bus publishes it as its
// art and three GET /media polls ask at once. Prints each poll's time and whether it carried a
// thumbnail, how long the page's music state (media_state, on the blocking pool) and a media
// command through the bridge (also on that pool) waited meanwhile, the launcher's threads before
// and at most, and its memory at peak over its resident size before.
// usage (under X and a session bus, see run.sh):
//   node launcher.mjs <launcher> <fake player> <pictures folder> <stand-in game jar>
import { spawn } from 'node:child_process';
import { chmodSync, copyFileSync, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import { join } from 'node:path';
import { prepareStandinGame } from '../../tests/e2e/standin.mjs';
import { startLauncher, waitFor } from '../../tests/e2e/webdriver.mjs';
import { benchHome } from '../page/common.mjs';

const [binary, playerBinary, pictures, standinJar] = process.argv.slice(2);
const driver = process.env.CV_E2E_DRIVER ?? 'WebKitWebDriver';
const PICTURES = [
  ['cover.jpg', 'ordinary cover, 1200x1200 progressive JPEG'],
  ['huge.png', 'PNG declaring 160000x160000 over rows of zeros'],
  ['scans.jpg', '5000x5000 JPEG of 1000 scans'],
  ['scans64.jpg', '5000x5000 JPEG of 64 scans'],
];

const { home, env } = benchHome('cv-cover-bench-');
for (const service of ['ADOPTIUM', 'AVATARS', 'CURSEFORGE', 'DOH', 'FABRIC_META', 'FORGE_FILES', 'FORGE_MAVEN',
  'LAUNCHER_CONTENT', 'LIBRARIES', 'MAVEN_CENTRAL', 'MC_SERVICES', 'MODRINTH', 'MOJANG_API', 'MS_LOGIN',
  'NEOFORGE_MAVEN', 'QUILT_META', 'RESOURCES', 'SESSION_SERVER', 'SKINS', 'SOCIAL', 'VERSION_MANIFEST', 'XBL_AUTH',
  'XSTS_AUTH'])
  env['CV_ENDPOINT_' + service] = 'http://127.0.0.1:9';

// An empty zip: enough for a jar that is only looked for by name.
const emptyJar = Buffer.concat([Buffer.from('PK\x05\x06'), Buffer.alloc(18)]);
// The launcher runs from a folder of its own, where it finds the in-game mod's jar.
const app = join(home, 'app');
mkdirSync(join(app, 'resources'), { recursive: true });
copyFileSync(binary, join(app, 'corvane-client'));
chmodSync(join(app, 'corvane-client'), 0o755);
writeFileSync(join(app, 'resources', 'corvane-mod-1.21.10.jar'), emptyJar);

const instance = 'cover-bench';
const { configDir, dataDir } = prepareStandinGame({ home, jar: standinJar, instance, name: 'Cover bench', jvmArgs: '-Dstandin.wait=true' });
const settingsFile = join(configDir, 'settings.json');
writeFileSync(settingsFile, JSON.stringify({ ...JSON.parse(readFileSync(settingsFile, 'utf8')), onboarded: true }));
const instanceFile = join(dataDir, 'instances', instance, 'instance.json');
writeFileSync(instanceFile, JSON.stringify({ ...JSON.parse(readFileSync(instanceFile, 'utf8')), loader: 'fabric', mcVersion: '1.21.10' }));
const game = join(dataDir, 'instances', instance, 'minecraft');
mkdirSync(join(game, 'mods'), { recursive: true });
writeFileSync(join(game, 'mods', 'fabric-api-bench.jar'), emptyJar);

const status = (pid, key) => Number(readFileSync(`/proc/${pid}/status`, 'utf8').match(new RegExp(`^${key}:\\s+(\\d+)`, 'm'))?.[1] ?? 0);

// One request to the bridge: its time in seconds and its JSON reply.
const ask = (bridge, method, path, body) =>
  new Promise((resolve, reject) => {
    const start = performance.now();
    const data = body === undefined ? '' : JSON.stringify(body);
    const req = http.request(
      { host: '127.0.0.1', port: bridge.port, method, path, agent: false, headers: { 'x-corvane-secret': bridge.secret, 'content-length': Buffer.byteLength(data) } },
      (res) => {
        let text = '';
        res.on('data', (d) => (text += d));
        res.on('end', () => resolve({ seconds: (performance.now() - start) / 1000, reply: JSON.parse(text) }));
      },
    );
    req.on('error', (e) => reject(new Error(`${method} ${path} after ${((performance.now() - start) / 1000).toFixed(3)} s: ${e.message}`)));
    req.end(data);
  });

// A player publishing `file` as its art, until the returned stop.
async function player(name, file) {
  const p = spawn(playerBinary, [name, file], { stdio: ['pipe', 'pipe', 'inherit'] });
  let out = '';
  p.stdout.on('data', (d) => (out += d));
  await waitFor(() => out.includes('ready') || null, 15000, 'the player');
  return () => new Promise((resolve) => { p.on('exit', resolve); p.stdin.end(); });
}

const { app: launcher, wd, session } = await startLauncher({ binary: join(app, 'corvane-client'), driver, env });
const call = (name, args = {}) =>
  session.executeAsync(
    `const [name, args, done] = arguments;
     window.__CV__.invoke(name, args).then((ok) => done({ ok }), (err) => done({ err: String(err?.message ?? err) }));`,
    [name, args],
  );
const must = async (name, args) => {
  const r = await call(name, args);
  if ('err' in r) throw new Error(`${name}: ${r.err}`);
  return r.ok;
};
try {
  await waitFor(async () => (await session.url()).startsWith('cv://app/'), 30000, 'the main page');
  await waitFor(() => session.execute('return typeof window.__CV__ === "object"'), 60000, 'the page client');
  await must('add_offline_account', { name: 'Bench' });
  await must('launch_instance', { id: instance, server: null });
  const bridgeFile = join(game, 'config', 'corvanemod-bridge.json');
  const bridge = await waitFor(() => (existsSync(bridgeFile) ? JSON.parse(readFileSync(bridgeFile, 'utf8')) : null), 60000, 'the bridge file');
  const pid = launcher.pid;
  console.log(`launcher ${pid}, bridge on port ${bridge.port}; machine load ${readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')}`);

  for (const [i, [file, what]] of PICTURES.entries()) {
    const stop = await player(`benchcover${i}`, join(pictures, file));
    // The player is seen before the polls begin (a reading without its art, so nothing is made yet).
    const id = `org.mpris.MediaPlayer2.benchcover${i}`;
    await waitFor(async () => (await must('media_state', { knownThumb: '*' }))?.id === id || null, 15000, 'the player');
    const threadsBefore = status(pid, 'Threads');
    writeFileSync(`/proc/${pid}/clear_refs`, '5');
    const rssBefore = status(pid, 'VmRSS');
    let threadsMost = threadsBefore;
    const sampler = setInterval(() => (threadsMost = Math.max(threadsMost, status(pid, 'Threads'))), 5);
    const polls = [0, 1, 2].map(() => ask(bridge, 'GET', '/media'));
    await new Promise((r) => setTimeout(r, 200));
    // The page's music state, timed in the page: a WebDriver command gives up after 30 s.
    await session.execute(`window.__stateWait = null; const t = performance.now();
      const end = () => (window.__stateWait = (performance.now() - t) / 1000);
      window.__CV__.invoke('media_state', {}).then(end, end); return 1;`);
    const command = ask(bridge, 'POST', '/media/command', { command: 'playPause' });
    const done = await Promise.all(polls);
    const stateWait = await waitFor(() => session.execute('return window.__stateWait'), 900000, 'the music state');
    const commandWait = (await command).seconds;
    clearInterval(sampler);
    const peakMb = Math.max(0, status(pid, 'VmHWM') - rssBefore) / 1024;
    const kinds = done.map((d) => (typeof d.reply.thumb === 'string' ? 'thumbnail' : 'none'));
    console.log(`${what}`);
    console.log(`  three polls at once: ${done.map((d) => d.seconds.toFixed(3)).join(' / ')} s (${kinds.join(', ')})`);
    console.log(`  meanwhile: the page's music state ${stateWait.toFixed(3)} s, a media command through the bridge ${commandWait.toFixed(3)} s`);
    console.log(`  launcher threads ${threadsBefore} before, ${threadsMost} at most; ${peakMb.toFixed(1)} MB at peak over ${(rssBefore / 1024).toFixed(0)} MB resident`);
    await stop();
  }
} catch (e) {
  console.error(`${e.stack ?? e}\nthe launcher's last output:\n${launcher.output.slice(-3000)}`);
  process.exitCode = 1;
} finally {
  // The game outlives a closed launcher: it is ended here, whatever happened before.
  await call('kill_game', { id: instance }).catch(() => {});
  await session.close();
  await launcher.stop();
  await wd.stop();
  rmSync(home, { recursive: true, force: true });
}
