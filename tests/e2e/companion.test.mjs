// The companion music app in the real web view: a fake Ombresca on a Unix socket (its discovery
// file in the run's private XDG_RUNTIME_DIR) is linked at start-up with a saved token, takes the
// mini-player over, shows its queue in the companion panel and receives player.toggle; then the
// settings page's connection card unlinks it and links it again (the fake approves when told),
// in both languages; then the app goes away. At 1280x800 and 960x600 the card keeps its description
// readable beside or above its status, the player's empty hint is read whole, and in every theme the
// waiting button and a field's selected text read at 4.5:1. Screenshots of the window are kept.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { join } from 'node:path';
import { LABEL_RECT, SELECT_ALL_IN, seenContrast } from './contrast.mjs';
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
const discoveryFile = join(runtime, 'ombresca', 'discovery.json');
await new Promise((resolve) => server.listen(socketPath, resolve));
writeFileSync(discoveryFile, JSON.stringify({ path: socketPath, pid: process.pid }));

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
const painted = () => run.session.executeAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));');
const shot = async (name) => {
  await js('document.querySelector(".set-content .obk-card").scrollIntoView({ block: "center" }); return 1');
  await painted();
  writeFileSync(join(outDir, name), Buffer.from(await run.session.screenshot(), 'base64'));
};

// The launcher's window resized through the X server, then waited for until the page sees it.
const SIZES = [
  [1280, 800],
  [960, 600],
];
async function resize(width, height) {
  const found = spawnSync('xdotool', ['search', '--onlyvisible', '--pid', String(run.app.pid)], { encoding: 'utf8', timeout: 10000 });
  const ids = found.stdout.trim().split('\n').filter(Boolean);
  assert.ok(ids.length > 0, `the launcher's window: ${found.stderr}`);
  for (const id of ids) assert.equal(spawnSync('xdotool', ['windowsize', id, String(width), String(height)], { timeout: 10000 }).status, 0);
  await waitFor(() => js('return innerWidth === arguments[0] && innerHeight === arguments[1]', [width, height]), 15000, `a ${width}x${height} window`);
  await run.session.settled(`the page at ${width}x${height}`);
}

// How the card's head and the player's empty hint are laid out: the number of lines of each text,
// and whether a text runs out of its box or out of the card or player.
const LAID_OUT = `
  const lines = (el) => {
    const r = document.createRange();
    r.selectNodeContents(el);
    return new Set([...r.getClientRects()].filter((q) => q.width > 0).map((q) => Math.round(q.top))).size;
  };
  const inside = (el, box) => {
    const r = el.getBoundingClientRect(), q = box.getBoundingClientRect();
    return el.scrollWidth <= el.clientWidth + 1 && el.scrollHeight <= el.clientHeight + 1 &&
      r.left >= q.left - 1 && r.right <= q.right + 1 && r.top >= q.top - 1 && r.bottom <= q.bottom + 1;
  };
  const card = document.querySelector('.set-content .obk-card');
  const status = card.querySelector('.obk-status > span:last-child');
  const player = document.querySelector('.mplayer');
  const hint = player.querySelector('.mp-empty .mp-track small');
  return {
    description: lines(card.querySelector('.obk-id small')),
    status: status.textContent ? [lines(status), inside(status, card)] : null,
    hint: hint && [hint.textContent, lines(hint), inside(hint, player), inside(player.querySelector('.mp-empty b'), player)],
  };`;
// At each window size: the description takes at most two lines, the status shows whole on at most
// two, and an empty player shows its title whole and its hint whole on at most two lines.
// Screenshots of each.
async function atEachSize(name, { hint = null } = {}) {
  // The pictures show the card whole: the journey's toasts leave first.
  await waitFor(() => js('return !document.querySelector(".toast")'), 15000, 'the toasts to leave');
  for (const [w, h] of SIZES) {
    await resize(w, h);
    await js('document.querySelector(".set-content .obk-card").scrollIntoView({ block: "center" }); return 1');
    await painted();
    const seen = await js(LAID_OUT);
    const where = `${name} at ${w}x${h}`;
    assert.ok(seen.description <= 2, `${where}: the description takes ${seen.description} lines`);
    assert.deepEqual(seen.status, [Math.min(seen.status[0], 2), true], `${where}: the status is cut or squeezed`);
    if (hint) assert.deepEqual(seen.hint, [hint, Math.min(seen.hint?.[1] ?? 9, 2), true, true], `${where}: the player's hint and title`);
    else assert.equal(seen.hint, null, `${where}: the player shows a track`);
    await shot(`music-card-${name}-${w}x${h}.png`);
  }
}

// Every background style with every accent, then the theme presets: the waiting button (a disabled
// button that says what to do) and the selected text of a field read at 4.5:1 or better, as the
// window paints them. Ends on the Corvane theme.
async function everyThemeReads() {
  const pick = (css, index) => js('document.querySelectorAll(arguments[0])[arguments[1]].click(); return 1', [css, index]);
  const picked = (css, index) => js('return document.querySelectorAll(arguments[0])[arguments[1]].classList.contains("on")', [css, index]);
  const STYLE = '.set-content .chip:has(> .bg-sample)';
  const ACCENT = '.set-content .accent-sq';
  const THEME = '.set-content .theme-swatch';
  const styles = await js('return document.querySelectorAll(arguments[0]).length', [STYLE]);
  const accents = await js('return document.querySelectorAll(arguments[0]).length', [ACCENT]);
  const themes = await js('return document.querySelectorAll(arguments[0]).length', [THEME]);
  assert.deepEqual([styles, accents, themes], [8, 9, 5]);
  const combos = [];
  for (let i = 0; i < styles; i++) for (let j = 0; j < accents; j++) combos.push([[STYLE, i], [ACCENT, j]]);
  for (let k = 0; k < themes; k++) combos.push([[THEME, k]]);
  const poor = [];
  for (const combo of combos) {
    for (const [css, index] of combo) {
      await pick(css, index);
      await waitFor(() => picked(css, index), 5000, `${css} ${index} chosen`);
    }
    const theme = await js('const r = getComputedStyle(document.documentElement); return r.getPropertyValue("--bg").trim() + " " + r.getPropertyValue("--red").trim()');
    await js('document.querySelector(".set-content .obk-card").scrollIntoView({ block: "start" }); return 1');
    await painted();
    const button = await seenContrast(run.session, await js(LABEL_RECT('.set-content .obk-card .btn.primary')));
    if (button.ratio < 4.5) poor.push(`${theme}: waiting button ${button.text} on ${button.fill}, ${button.ratio}:1`);
    await js('document.querySelector(".set-content .hex-field input").scrollIntoView({ block: "center" }); return 1');
    const rect = await js(SELECT_ALL_IN('.set-content .hex-field input'));
    await painted();
    const selection = await seenContrast(run.session, rect);
    if (selection.ratio < 4.5) poor.push(`${theme}: selected text ${selection.text} on ${selection.fill}, ${selection.ratio}:1`);
    await js('document.activeElement.blur(); return 1');
  }
  assert.deepEqual(poor, []);
  await pick(THEME, 0);
  await waitFor(() => picked(THEME, 0), 5000, 'the Corvane theme');
}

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
    hint: 'Play music in Ombresca, Spotify or a browser.',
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
    hint: 'Pusť si hudbu v Ombrescau, Spotify nebo prohlížeči.',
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
    await atEachSize(`${language}-connected`);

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
    // Unlinked, the player has nothing to show.
    await atEachSize(`${language}-waiting`, { hint: t.hint });
    if (language === 'en') await everyThemeReads();
    approve(`e2e-token-${language}`);
    await waitFor(async () => (await cardState()).status === t.connected, 15000, `${language}: linked again`);
    assert.deepEqual((await cardState()).scopes, t.scopes);
    assert.equal(readFileSync(tokenFile, 'utf8'), `e2e-token-${language}`);
    assert.ok(count('session.hello') > hellos, 'a new session greets the app');
    await waitFor(() => toastShown(t.connectedToast), 5000, `${language}: the linked toast`);
  }
});

test('with the app gone the card says it is not running and the player its whole empty hint, in both languages', async () => {
  // The app quits: its socket closes and its discovery file goes.
  for (const sock of sockets) sock.destroy();
  await new Promise((resolve) => server.close(resolve));
  rmSync(discoveryFile);
  const texts = {
    cs: ['Ombresca neběží', 'Ombresca neběží nebo má vypnuté API', 'Čeština'],
    en: ["Ombresca isn't running", "Ombresca isn't running or its API is off", 'English'],
  };
  const speak = async (language) => {
    const chip = 'return [...document.querySelectorAll(".set-content .chip")].find((b) => b.textContent.trim() === arguments[0])';
    await js(`${chip}.click(); return 1`, [texts[language][2]]);
    await waitFor(() => js(`${chip}.classList.contains("on")`, [texts[language][2]]), 10000, `the page in ${language}`);
  };
  // Still linked: the short text, first in Czech (where the journey above ended), then in English.
  for (const language of ['cs', 'en']) {
    if (language === 'en') await speak('en');
    await waitFor(async () => (await cardState()).status === texts[language][0], 30000, `${language}: the app not running`);
    await waitFor(() => js('return !!document.querySelector(".mplayer .mp-empty")'), 15000, `${language}: the empty player`);
    await atEachSize(`${language}-not-running`, { hint: TEXTS[language].hint });
  }
  // Unlinked too: the longest status.
  await clickInCard(TEXTS.en.disconnect);
  for (const language of ['en', 'cs']) {
    if (language === 'cs') await speak('cs');
    await waitFor(async () => (await cardState()).status === texts[language][1], 15000, `${language}: unlinked and not running`);
    await atEachSize(`${language}-not-running-unlinked`, { hint: TEXTS[language].hint });
  }
});
