// The desktop shell in the real web view: commands, events, second starts, window close, and the
// safety rules of the page origin.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startLauncher, waitFor, Process } from './webdriver.mjs';

const binary = process.env.CV_E2E_BINARY;
const driver = process.env.CV_E2E_DRIVER;
const outDir = process.env.CV_E2E_OUT;
const home = mkdtempSync(join(process.env.CV_E2E_WORK ?? '/tmp', 'home-'));
const env = {
  ...process.env,
  HOME: home,
  XDG_CONFIG_HOME: join(home, 'config'),
  XDG_DATA_HOME: join(home, 'data'),
};
const dataDir = join(home, 'data', 'CorvaneClient');
const logFile = join(home, 'config', 'CorvaneClient', 'launcher.log');

let app, wd, session;

// Calls a command from the page and gives back {ok} or {err, type}.
const call = (name, args) =>
  session.executeAsync(
    `const [name, args, done] = arguments;
     window.__CV__.invoke(name, args).then((ok) => done({ ok }), (err) => done({ err, type: typeof err }));`,
    [name, args],
  );

const switchToPage = (pred, what) => session.switchToWindow(pred, what);

// The window goes away with the script, so the close is asked for after the script answered.
const closeCurrentWindow = () =>
  session.execute('setTimeout(() => window.__CV__.window.close(), 100); return true;');

before(async () => {
  ({ app, wd, session } = await startLauncher({ binary, driver, env, args: ['--save-clip', 'with "quote"'] }));
  // The session must be attached to the launcher, not to a browser the driver started itself.
  await waitFor(async () => (await session.url()).startsWith('cv://app/'), 20000, 'the main page');
  await waitFor(() => session.execute('return typeof window.__CV__ === "object"'), 20000, 'the page client');
});

after(async () => {
  await session?.close();
  await app?.stop();
  await wd?.stop();
});

test('the start-up lines name the product, the arguments and the folders', async () => {
  const lines = readFileSync(logFile, 'utf8').split('\n');
  assert.match(lines[0], /^\[\d\d:\d\d:\d\d\.\d{3} INFO  corvane_client_lib\] Corvane Client 0\.9\.0 on linux x86_64 - args \["--automation", "--save-clip", "with \\"quote\\""\]$/);
  assert.equal(lines[1].replace(/^\[[^\]]*\] /, ''), `data dir: ${dataDir} | log file: ${logFile}`);
});

test('a command answers its JSON', async () => {
  const r = await call('system_info', {});
  // Key order as the page sees it (WebDriver's own transport does not keep it).
  const keys = await session.executeAsync(
    `const done = arguments[0];
     window.__CV__.invoke('system_info', {}).then((v) => done(Object.keys(v).join(',')), (e) => done(e));`,
  );
  assert.equal(keys, 'totalRamMb,recommendedRamMb,version,hasCfKey');
  assert.equal(r.ok.version, '0.9.0');
  assert.equal(r.ok.hasCfKey, false);
  assert.equal((await call('log_path', {})).ok, logFile);
});

test('failures reject with the plain error text', async () => {
  const cases = [
    ['nope', {}, 'Command nope not found'],
    ['Get_settings', {}, 'Command Get_settings not found'],
    ['free_space', {}, 'invalid args `path` for command `free_space`: command free_space missing required key path'],
    ['plugin:window', {}, 'Command plugin:window not found'],
  ];
  for (const [name, args, text] of cases) {
    assert.deepEqual(await call(name, args), { err: text, type: 'string' }, name);
  }
  const typed = await call('free_space', { path: 5 });
  assert.equal(typed.type, 'string');
  assert.match(typed.err, /^invalid args `path` for command `free_space`: invalid type: .*, expected /);
});

test('the shell extensions answer within the page permissions', async () => {
  const cases = [
    ['plugin:opener|open_path', { path: '/etc' }, { err: 'the opener does not open paths', type: 'string' }],
    ['plugin:opener|open_url', { url: 'file:///etc/passwd' }, { err: 'the opener does not open file:///etc/passwd', type: 'string' }],
    ['plugin:process|exit', { code: 3 }, { err: 'plugin:process|exit not allowed for window main', type: 'string' }],
    ['plugin:updater|check', {}, { ok: null }],
    ['plugin:updater|install', {}, { err: 'installing updates is not supported on Linux', type: 'string' }],
    ['plugin:window|is_maximized', {}, { ok: false }],
  ];
  for (const [name, args, expected] of cases) assert.deepEqual(await call(name, args), expected, name);
});

test('an event reaches the main window and the logs window', async () => {
  const listen = () =>
    session.executeAsync(
      `const done = arguments[0];
       window.__got = [];
       window.__CV__.listen('e2e-ping', (e) => window.__got.push(e.payload)).then(() => done(true));`,
    );
  await listen();
  assert.deepEqual((await call('open_logs_window', {})).ok, null);
  await switchToPage((u) => u.includes('window=logs'), 'the logs window');
  await waitFor(() => session.execute('return typeof window.__CV__ === "object"'), 20000, 'the logs page client');
  await listen();
  await switchToPage((u) => u === 'cv://app/index.html', 'the main window');
  const sent = await session.executeAsync(
    `const done = arguments[0];
     window.__CV__.event.emit('e2e-ping', { n: 1, text: 'ž' }).then(() => done(true), (e) => done(e));`,
  );
  assert.equal(sent, true);
  for (const pred of [(u) => u === 'cv://app/index.html', (u) => u.includes('window=logs')]) {
    await switchToPage(pred, 'a window');
    const got = await waitFor(async () => {
      const g = await session.execute('return window.__got');
      return g && g.length ? g : null;
    }, 10000, 'the event');
    assert.deepEqual(got, [{ n: 1, text: 'ž' }]);
  }
  // Closing the logs window leaves the launcher running.
  await closeCurrentWindow();
  await switchToPage((u) => u === 'cv://app/index.html', 'the main window');
  await waitFor(async () => (await session.handles()).length === 1, 10000, 'the logs window to close');
  assert.equal(await app.exit(500), null);
});

test('a burst of events arrives whole and in order, and no answer overtakes an event sent before it', async () => {
  // Events go out in batches; the answer to each emit must still find its own event delivered,
  // and answers carried inside a batch (a refusal among them) settle their calls as usual.
  const r = await session.executeAsync(
    `const done = arguments[0];
     const N = 600;
     const got = [];
     const seen = [];
     window.__CV__.listen('e2e-seq', (e) => got.push(e.payload)).then(() => {
       const calls = [];
       for (let i = 0; i < N; i++) {
         calls.push(window.__CV__.event.emit('e2e-seq', i).then(() => { seen[i] = got.length; }));
         if (i === N / 2) {
           calls.push(window.__CV__.invoke('plugin:event|emit', {}).then(
             () => 'accepted', (err) => ({ err, after: got.length })));
         }
       }
       Promise.all(calls).then((results) => done({ got, seen, refused: results[N / 2 + 1] }), (e) => done(String(e)));
     });`,
  );
  assert.equal(typeof r, 'object', String(r));
  assert.deepEqual(r.got, Array.from({ length: 600 }, (_, i) => i));
  const early = r.seen.findIndex((n, i) => n < i + 1);
  assert.equal(early, -1, `the answer to emit ${early} came before its event`);
  assert.equal(typeof r.refused.err, 'string');
  assert.ok(r.refused.after >= 301, `the refusal came before the events sent ahead of it (${r.refused.after})`);
});

test('the page stays on its origin and cannot reach the native handler directly', async () => {
  const r = await session.executeAsync(
    `const done = arguments[0];
     const s = document.createElement('script');
     s.textContent = 'window.__inline = 1';
     document.head.appendChild(s);
     let stored = null;
     try { localStorage.setItem('cv.e2e', 'kept'); stored = localStorage.getItem('cv.e2e'); } catch (e) { stored = String(e); }
     const sheets = [...document.styleSheets].every((sheet) => sheet.cssRules.length > 0);
     fetch('/index.html').then((res) => done({
       type: res.headers.get('content-type'),
       csp: (res.headers.get('content-security-policy') || '').includes("script-src 'self'"),
       sheets,
       inline: window.__inline ?? null,
       handler: typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.cv),
       stored,
     }));`,
  );
  assert.deepEqual(r, { type: 'text/html', csp: true, sheets: true, inline: null, handler: 'undefined', stored: 'kept' });
  await session.execute('window.__before = 1; location.href = "https://example.invalid/"; return 1;');
  // The launcher refuses the navigation (and says so in its log); the page stays, the same one.
  await waitFor(() => readFileSync(logFile, 'utf8').includes('refused navigation to https://example.invalid/'), 10000, 'the navigation refused');
  assert.equal(await session.url(), 'cv://app/index.html');
  assert.equal(await session.execute('return window.__before ?? null'), 1);
});

test('local files load only from the allowed folders', async () => {
  // A 1x1 PNG inside the data folder and one outside it.
  const png = Buffer.from(
    'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==',
    'base64',
  );
  mkdirSync(join(dataDir, 'instances'), { recursive: true });
  const inside = join(dataDir, 'instances', 'shot one.png');
  const outside = join(home, 'outside.png');
  writeFileSync(inside, png);
  writeFileSync(outside, png);
  const load = (path) =>
    session.executeAsync(
      `const [path, done] = arguments;
       const img = new Image();
       img.onload = () => done('loaded');
       img.onerror = () => done('refused');
       img.src = window.__CV__.convertFileSrc(path);`,
      [path],
    );
  assert.equal(await load(inside), 'loaded');
  assert.equal(await load(outside), 'refused');
  assert.equal(await load(join(dataDir, 'instances', '..', '..', '..', 'outside.png')), 'refused');
});

// Sends a message text as the page's client would, bypassing its JSON writer, and keeps the
// bridge's reply to call `id` in window.__replies. `text` is a page expression giving the text, so
// that a large one is made in the page rather than carried through the driver.
const sendRaw = (id, text) =>
  session.execute(
    `const [id] = arguments;
     const text = ${text};
     window.__replies = window.__replies || {};
     document.addEventListener('cv-bridge-reply', function on(e) {
       const r = JSON.parse(e.detail);
       if (r.id !== id) return;
       document.removeEventListener('cv-bridge-reply', on);
       window.__replies[id] = { ok: r.ok, text: r.text };
     });
     document.dispatchEvent(new CustomEvent('cv-bridge-call', { detail: text }));
     return text.length;`,
    [id],
  );
const replyTo = (id, what) =>
  waitFor(() => session.execute('return (window.__replies || {})[arguments[0]] || null', [id]), 60000, what);

test('a page message repeating a key 200,000 times is answered and the window stays with its page', async (t) => {
  await session.execute('window.__samePage = true; return true;');
  // Each repeat is short, so that the cost measured is the count of repeats rather than the
  // sanitizer build's reading of megabytes.
  const message = `'{"id":990001,"name":"save_server","args":{"server":{"address":"flood.example"'
    + ',"k":1'.repeat(200000) + ',"id":"a","id":"b"}}}'`;
  const started = Date.now();
  assert.ok((await sendRaw(990001, message)) > 1_200_000);
  const reply = await replyTo(990001, 'the answer to the flooded message');
  t.diagnostic(`answered after ${Date.now() - started} ms`);
  assert.deepEqual(reply, { ok: false, text: 'invalid args `server` for command `save_server`: duplicate field `k`' });
  // The same page, which the launcher still answers at once.
  assert.equal(await session.execute('return window.__samePage === true'), true);
  assert.equal((await call('list_servers', {})).ok.length, 0);
});

test('a message giving its own name, id or arguments twice is refused and runs nothing', async () => {
  const server = '{"server":{"id":"twice","address":"frame.example"}}';
  const cases = [
    [990002, `{"id":990002,"name":"get_settings","name":"save_server","args":${server}}`, 'name', 41],
    [990003, `{"id":990003,"name":"save_server","args":{},"args":${server}}`, 'args', 50],
    [990004, `{"id":1,"id":990004,"name":"save_server","args":${server}}`, 'id', 12],
  ];
  for (const [id, text, key, column] of cases) {
    await sendRaw(id, JSON.stringify(text));
    assert.deepEqual(await replyTo(id, `the answer to call ${id}`), {
      ok: false,
      text: `malformed command message: duplicate field \`${key}\` at line 1 column ${column}`,
    });
  }
  assert.deepEqual((await call('list_servers', {})).ok, []);
  assert.ok(!existsSync(join(dataDir, 'servers.json')));
});

test('the main window is kept as a screenshot', async () => {
  const shot = Buffer.from(await session.screenshot(), 'base64');
  assert.ok(shot.length > 100);
  writeFileSync(join(outDir, 'main-window.png'), shot);
});

const secondStart = (args) =>
  spawnSync(binary, args, { env, encoding: 'utf8', timeout: 60000 });

test('a second start hands its arguments to the running launcher and exits 0', async () => {
  // "--save-clip" on the first start only starts the launcher.
  await session.executeAsync(`const done = arguments[0]; window.__toasts = [];
    window.__CV__.listen('clips-toast', (e) => window.__toasts.push(e.payload)).then(() => done(true));`);
  assert.deepEqual(await session.execute('return window.__toasts'), []);
  const r = secondStart(['--save-clip']);
  assert.equal(r.status, 0, r.stderr);
  assert.match(r.stderr, /args \["--save-clip"\]/);
  // No game runs, so the running launcher's recorder is paused and the request is answered with
  // its reason.
  const toasts = await waitFor(() => session.execute('return window.__toasts.length ? window.__toasts : null'), 10000, 'the clip request');
  assert.equal(toasts.length, 1);

  // Without "--save-clip" the hidden main window comes back.
  await session.executeAsync('const done = arguments[0]; window.__CV__.window.hide().then(() => done(true));');
  assert.equal((await call('plugin:window|is_visible', {})).ok, false);
  const r2 = secondStart(['--other']);
  assert.equal(r2.status, 0, r2.stderr);
  await waitFor(async () => (await call('plugin:window|is_visible', {})).ok === true, 10000, 'the main window');
});

test('closing the main window ends the launcher with code 0', async () => {
  await closeCurrentWindow();
  const exit = await app.exit(20000);
  assert.deepEqual(exit, { code: 0, signal: null });
});
