// A start of the launcher that hangs is ended with everything it started and made once more, so a
// journey goes on after one hang; after a second it fails, saying what hung each time. The harness
// makes the starts hang (CV_E2E_HANG_START), each for a moment only.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { processEnded, startLauncher } from './webdriver.mjs';
import { privateHome } from './private-home.mjs';

const binary = process.env.CV_E2E_BINARY;
const driver = process.env.CV_E2E_DRIVER;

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
