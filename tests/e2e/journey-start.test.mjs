// A journey's start: an X server slow to start is waited for, and a start of the launcher that
// hangs is ended with everything it started and made once more, so the journey goes on after one
// hang; after a second it fails, saying what hung each time. The harness makes the starts hang
// (CV_E2E_HANG_START), each for a moment only.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { once } from 'node:events';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { processEnded, startLauncher } from './webdriver.mjs';
import { privateHome } from './private-home.mjs';

const binary = process.env.CV_E2E_BINARY;
const driver = process.env.CV_E2E_DRIVER;

// A run of a small test file whose X server starts only after a wait longer than the ten seconds
// once given to it. Started first, as it mostly waits, beside the other cases.
async function runWithSlowX() {
  const dir = mkdtempSync(join(process.env.CV_E2E_WORK ?? '/tmp', 'slow-x-'));
  const xvfb = spawnSync('sh', ['-c', 'command -v Xvfb'], { encoding: 'utf8' }).stdout.trim();
  writeFileSync(join(dir, 'Xvfb'), `#!/bin/sh\nsleep 15\nexec ${xvfb} "$@"\n`, { mode: 0o755 });
  writeFileSync(
    join(dir, 'display.test.mjs'),
    `import { test } from 'node:test';
     import { execFileSync } from 'node:child_process';
     test('the display answers', () => execFileSync('xdotool', ['getdisplaygeometry']));`,
  );
  // Without this runner's own mark, which would keep the inner runner from running its file.
  const { NODE_TEST_CONTEXT, ...env } = process.env;
  const run = spawn(join(dirname(fileURLToPath(import.meta.url)), 'run-e2e.sh'), [binary, join(dir, 'display.test.mjs'), join(dir, 'out')], {
    env: { ...env, PATH: `${dir}:${env.PATH}` },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  run.stdout.on('data', (d) => (output += d));
  run.stderr.on('data', (d) => (output += d));
  const [code] = await once(run, 'exit');
  return { code, output };
}
const slowX = runWithSlowX();

// The hung start ran `names` (process names) among others, and nothing of it is left.
function nothingLeft(hang, names) {
  const ran = hang.ended.map(({ name }) => name);
  for (const name of names) assert.ok(ran.includes(name), `${name} among what the hung start ran: ${ran.join(', ')}`);
  const left = hang.ended.filter(({ pid }) => !processEnded(pid));
  assert.deepEqual(left, [], `left behind by the hung start (${hang.what})`);
}

test('a start whose page never draws is made once more, and the journey goes on with the second', async () => {
  const h = privateHome('start-page');
  const run = await startLauncher({ binary, driver, env: { ...h.env, CV_E2E_HANG_START: 'page' } });
  try {
    assert.equal(run.hung.length, 1, JSON.stringify(run.hung));
    assert.match(run.hung[0].what, /^the page: it never drew its first view in \d+ s/);
    nothingLeft(run.hung[0], ['corvane-client', 'WebKitWebProces', 'WebKitWebDriver']);
    assert.equal(await run.session.execute('return typeof window.__CV__'), 'object');
  } finally {
    await run.session.close();
    await run.app.stop();
    await run.wd.stop();
  }
});

test('a start that hangs twice fails the journey, saying what hung each time', async () => {
  const h = privateHome('start-twice');
  const error = await startLauncher({ binary, driver, env: { ...h.env, CV_E2E_HANG_START: 'driver,launcher' } }).then(
    (run) => assert.fail(`started after ${JSON.stringify(run.hung)}`),
    (e) => e,
  );
  assert.match(
    error.message,
    /^the launcher's start hung twice: first the driver: no session in \d+ s, though the launcher's window shows; then the launcher: it never opened its inspector port /,
  );
  nothingLeft(error.hung[0], ['corvane-client', 'WebKitWebProces', 'WebKitWebDriver']);
  nothingLeft(error.hung[1], ['corvane-client', 'WebKitWebDriver']);
});

test('an X server slow to start is waited for', async () => {
  const { code, output } = await slowX;
  assert.equal(code, 0, output);
  assert.match(output, /^ok 1 - the display answers$/m);
});
