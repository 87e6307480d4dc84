// The companion music app in the real web view: a fake Ombresca on a Unix socket (its discovery
// file in the run's private XDG_RUNTIME_DIR) is linked at start-up with a saved token, takes the
// mini-player over, shows its queue in the companion panel and receives player.toggle; a
// screenshot of the window is kept.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { join } from 'node:path';
import { startLauncher, waitFor } from './webdriver.mjs';

const binary = process.env.CV_E2E_BINARY;
const driver = process.env.CV_E2E_DRIVER;
const outDir = process.env.CV_E2E_OUT;
const home = mkdtempSync(join(process.env.CV_E2E_WORK ?? '/tmp', 'companion-home-'));
const runtime = join(home, 'run');
mkdirSync(join(runtime, 'ombresca'), { recursive: true });
chmodSync(runtime, 0o700);
const env = {
  ...process.env,
  HOME: home,
  XDG_CONFIG_HOME: join(home, 'config'),
  XDG_DATA_HOME: join(home, 'data'),
  XDG_RUNTIME_DIR: runtime,
};

const track = (id, title, artist) => ({ id, type: 'song', title, artists: [{ name: artist }], album: { title: 'Night Lines' } });
const queue = [
  track('s1', 'Lanterns', 'Vesna Hollow'),
  track('s2', 'Paper Moons', 'The Quiet Arcade'),
  track('s3', 'Northbound', 'Vesna Hollow'),
];

// The companion: one JSON-RPC object per line. Ids are echoed as the exact text they arrived in
// (the subscription's id does not fit a JavaScript number).
const received = [];
const sockets = new Set();
const server = createServer((sock) => {
  sockets.add(sock);
  sock.on('close', () => sockets.delete(sock));
  let buf = '';
  sock.on('data', (d) => {
    buf += d.toString();
    let nl;
    while ((nl = buf.indexOf('\n')) >= 0) {
      const line = buf.slice(0, nl);
      buf = buf.slice(nl + 1);
      if (!line.trim()) continue;
      const msg = JSON.parse(line);
      received.push(msg.method);
      const id = /"id"\s*:\s*(\d+)/.exec(line)?.[1];
      if (id === undefined) continue;
      const reply = (result) => sock.write(`{"jsonrpc":"2.0","id":${id},"result":${JSON.stringify(result)}}\n`);
      switch (msg.method) {
        case 'session.hello':
          reply({ grantedScopes: ['player:read', 'player:control', 'queue:read', 'search', 'lyrics:read'], signedIn: true, appVersion: '2.4.1' });
          break;
        case 'player.getState':
          reply({ item: queue[0], status: 'playing', positionMs: 61000, durationMs: 204000, canGoNext: true, canGoPrevious: true, queueIndex: 0 });
          break;
        case 'queue.get':
          reply({ items: queue.map((item, index) => ({ entryId: `e${index}`, index, item })) });
          break;
        default:
          reply({});
      }
    }
  });
});
const socketPath = join(runtime, 'ombresca', 'api.sock');
await new Promise((resolve) => server.listen(socketPath, resolve));
writeFileSync(join(runtime, 'ombresca', 'discovery.json'), JSON.stringify({ path: socketPath, pid: process.pid }));

let run = null;
after(async () => {
  if (run) {
    await run.session.close();
    await run.app.stop();
    await run.wd.stop();
  }
  for (const s of sockets) s.destroy();
  server.close();
});

const js = (body, args = []) => run.session.execute(body, args);

test('a linked companion app takes the mini-player over and shows its queue', async () => {
  const configDir = join(home, 'config', 'CorvaneClient');
  mkdirSync(configDir, { recursive: true });
  writeFileSync(join(configDir, 'settings.json'), JSON.stringify({ language: 'en', onboarded: true }));
  writeFileSync(join(configDir, 'ombresca.token'), 'e2e-token', { mode: 0o600 });
  run = await startLauncher({ binary, driver, env });
  await waitFor(async () => (await run.session.url()).startsWith('cv://app/'), 20000, 'the main page');
  await waitFor(() => js('return !!document.querySelector(".shell") && !document.querySelector(".splash")'), 30000, 'the splash to leave');
  await waitFor(() => received.includes('session.hello'), 20000, 'the greeting');

  // The companion's track is shown, with its artist and album.
  await waitFor(
    () => js('const t = document.querySelector(".mplayer .mp-track b"); return t && t.textContent === "Lanterns"'),
    30000,
    "the companion's track in the mini-player",
  );
  assert.equal(await js('return document.querySelector(".mplayer .mp-track small").textContent'), 'Vesna Hollow · Night Lines');

  // Play/pause goes to the companion, not to the desktop players.
  await js('document.querySelector(".mplayer .pp").click()');
  await waitFor(() => received.includes('player.toggle'), 10000, 'player.toggle at the companion');

  // "Pick a song" opens the companion panel; its queue tab lists the queue.
  await js('[...document.querySelectorAll(".mp-tabs button")].find((b) => /Pick a song/.test(b.textContent)).click()');
  await waitFor(() => js('return document.querySelectorAll(".obk .obk-row").length === 3'), 15000, 'the queue in the panel');
  assert.match(await js('return document.querySelector(".obk-body").textContent'), /Paper Moons/);
  assert.ok(received.includes('queue.get'));

  // The picture waits for the panel's opening animation to end.
  await waitFor(() => js('return !document.querySelector(".mplayer").classList.contains("popping")'), 10000, 'the panel to settle');
  writeFileSync(join(outDir, 'music-companion.png'), Buffer.from(await run.session.screenshot(), 'base64'));
});
