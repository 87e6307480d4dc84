// The companion music app in the real web view: a fake Ombresca on a Unix socket (its discovery
// file in the run's private XDG_RUNTIME_DIR) is linked at start-up with a saved token, takes the
// mini-player over, shows its queue in the companion panel and receives player.toggle; then the
// settings page's connection card unlinks it and links it again (the fake approves when told),
// in both languages. Screenshots of the window are kept.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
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
// Registration connections waiting for the user's answer in the app.
const registrations = [];
const approve = (token) => {
  const sock = registrations.shift();
  sock.end(`${JSON.stringify({ jsonrpc: '2.0', method: 'registration.resolved', params: { status: 'approved', token } })}\n`);
};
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
        case 'app.register':
          registrations.push(sock);
          break;
        case 'app.unregister':
          // The app forgets the launcher and ends its session.
          reply({});
          sock.end();
          break;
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

const count = (method) => received.filter((m) => m === method).length;
const card = (query) => js(`const c = document.querySelector(".set-content .obk-card"); return c && (${query})(c)`);
const cardState = () =>
  card(`(c) => ({
    status: c.querySelector(".obk-status").textContent,
    dot: c.querySelector(".obk-dot").className,
    scopes: [...c.querySelectorAll(".obk-scopes .chip")].map((s) => s.textContent),
    buttons: [...c.querySelectorAll(".obk-actions .btn")].map((b) => [b.textContent, b.disabled]),
  })`);
const clickInCard = (label) => card(`(c) => { [...c.querySelectorAll(".obk-actions .btn")].find((b) => b.textContent === ${JSON.stringify(label)}).click(); return 1; }`);
const toastShown = (text) => js('return [...document.querySelectorAll(".toast")].some((t) => t.textContent.includes(arguments[0]))', [text]);
const shot = async (name) => {
  await js('document.querySelector(".set-content .obk-card").scrollIntoView({ block: "center" }); return 1');
  await run.session.executeAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));');
  writeFileSync(join(outDir, name), Buffer.from(await run.session.screenshot(), 'base64'));
};

const TEXTS = {
  en: {
    connected: 'Connected · Ombresca 2.4.1',
    notConnected: 'Not connected',
    confirm: 'Confirm the connection in Ombresca…',
    scopes: ["What's playing", 'Control', 'Queue', 'Search', 'Lyrics'],
    connect: 'Connect Ombresca',
    waiting: 'Waiting for Ombresca…',
    disconnect: 'Disconnect from Ombresca',
    open: 'Open Ombresca',
    connectedToast: 'Ombresca is connected',
    disconnectedToast: 'Disconnected from Ombresca',
  },
  cs: {
    connected: 'Připojeno · Ombresca 2.4.1',
    notConnected: 'Nepřipojeno',
    confirm: 'Potvrď připojení v Ombrescau…',
    scopes: ['Co hraje', 'Ovládání', 'Fronta', 'Hledání', 'Texty písní'],
    connect: 'Připojit Ombresca',
    waiting: 'Čekám na potvrzení v Ombrescau…',
    disconnect: 'Odpojit od Ombrescau',
    open: 'Otevřít Ombresca',
    connectedToast: 'Ombresca je připojený',
    disconnectedToast: 'Odpojeno od Ombrescau',
  },
};

test("the settings page's connection card unlinks the app and links it again, in both languages", async () => {
  const tokenFile = join(home, 'config', 'CorvaneClient', 'ombresca.token');
  // The panel of the first journey is closed; the settings page opens at its Music section.
  await js('[...document.querySelectorAll(".mp-tabs button")].find((b) => /Pick a song/.test(b.textContent)).click(); return 1');
  await js('document.querySelector(\'.sidebar .navbtn[aria-label="Settings"]\').click(); return 1');
  await waitFor(() => js('return !!document.querySelector(".settings-page .set-content .obk-card")'), 15000, 'the connection card');
  assert.equal(await js('return document.getElementById("set-music").parentElement.querySelectorAll(".obk-card").length'), 1, 'the card sits in the Music section');

  for (const language of ['en', 'cs']) {
    const t = TEXTS[language];
    if (language === 'cs') {
      await js('[...document.querySelectorAll(".set-content .chip")].find((b) => b.textContent.trim() === "Čeština").click(); return 1');
      await waitFor(async () => (await cardState()).status === t.connected, 10000, 'the card in Czech');
    }
    await waitFor(async () => (await cardState()).status === t.connected, 15000, `${language}: linked`);
    assert.deepEqual(await cardState(), {
      status: t.connected,
      dot: 'obk-dot on',
      scopes: t.scopes,
      buttons: [[t.disconnect, false], [t.open, false]],
    });
    await shot(`music-card-${language}-connected.png`);

    // Unlinking tells the app, forgets the token and offers the link again.
    const unregisters = count('app.unregister');
    await clickInCard(t.disconnect);
    await waitFor(async () => (await cardState()).status === t.notConnected, 10000, `${language}: unlinked`);
    assert.equal(count('app.unregister'), unregisters + 1);
    assert.equal(existsSync(tokenFile), false, 'the token is forgotten');
    assert.deepEqual(await cardState(), { status: t.notConnected, dot: 'obk-dot', scopes: [], buttons: [[t.connect, false], [t.open, false]] });
    await waitFor(() => toastShown(t.disconnectedToast), 5000, `${language}: the unlinked toast`);

    // Linking waits for the user's answer in the app, then the session comes back with its scopes.
    const hellos = count('session.hello');
    await clickInCard(t.connect);
    await waitFor(() => registrations.length === 1, 10000, `${language}: the registration request`);
    await waitFor(async () => (await cardState()).status === t.confirm, 10000, `${language}: waiting for the answer`);
    const waiting = await cardState();
    assert.equal(waiting.dot, 'obk-dot wait');
    assert.deepEqual(waiting.buttons, [[t.waiting, true], [t.open, false]]);
    await shot(`music-card-${language}-waiting.png`);
    approve(`e2e-token-${language}`);
    await waitFor(async () => (await cardState()).status === t.connected, 15000, `${language}: linked again`);
    assert.deepEqual((await cardState()).scopes, t.scopes);
    assert.equal(readFileSync(tokenFile, 'utf8'), `e2e-token-${language}`);
    assert.ok(count('session.hello') > hellos, 'a new session greets the app');
    await waitFor(() => toastShown(t.connectedToast), 5000, `${language}: the linked toast`);
  }
});
