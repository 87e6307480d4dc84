// Any local process can reach the in-game mod's bridge port. Floods of held connections (slow
// senders, and large bodies announced without the secret) must neither exhaust the launcher's
// descriptors at the usual desktop limit of 1,024 nor take down the launcher or its page: the
// bridge sheds them and answers again afterwards.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync } from 'node:fs';
import net from 'node:net';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { startLauncher, waitFor } from './webdriver.mjs';

const binary = process.env.CV_E2E_BINARY;
const driver = process.env.CV_E2E_DRIVER;
const home = mkdtempSync(join(process.env.CV_E2E_WORK ?? '/tmp', 'home-'));
const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, 'config'), XDG_DATA_HOME: join(home, 'data') };

let run = null;
let port = 0;

const call = (name, args) =>
  run.session.executeAsync(
    `const [name, args, done] = arguments;
     window.__CV__.invoke(name, args).then((ok) => done({ ok }), (err) => done({ err }));`,
    [name, args],
  );

// The launcher's open descriptors; null once it has ended.
const descriptors = () => {
  try {
    return readdirSync(`/proc/${run.app.pid}/fd`).length;
  } catch {
    return null;
  }
};
const rssKb = () => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${run.app.pid}/status`, 'utf8'))[1]);

// One exchange without the secret: the bridge's whole answer.
const askWithoutSecret = () =>
  new Promise((resolve) => {
    let got = '';
    const s = net.connect(port, '127.0.0.1', () => s.write('GET /state HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n'));
    s.setTimeout(30000, () => s.destroy());
    s.on('data', (d) => (got += d));
    s.on('error', () => {});
    s.on('close', () => resolve(got));
  });

// Opens `count` connections, each sending `first` and then, when `drip` is set, one more byte every
// `drip` ms, and keeps them until the launcher has closed them all (at most 90 s) while watching its
// descriptors. Returns how many the launcher closed, the most descriptors it held meanwhile and
// whether it ended.
async function flood({ count, first, drip = 0 }) {
  const sockets = [];
  let closed = 0;
  for (let i = 0; i < count; i++) {
    const s = net.connect(port, '127.0.0.1', () => s.write(first));
    s.on('error', () => {});
    s.on('data', () => {}); // reads, so that the launcher's close is seen
    s.on('close', () => {
      closed++;
      clearInterval(s.drip);
    });
    if (drip) s.drip = setInterval(() => s.writable && s.write('x'), drip);
    sockets.push(s);
  }
  let most = 0;
  let ended = false;
  const end = Date.now() + 90000;
  while (Date.now() < end && !ended && closed < count) {
    const n = descriptors();
    ended = n === null;
    most = Math.max(most, n ?? 0);
    await sleep(200);
  }
  const byServer = closed;
  for (const s of sockets) {
    clearInterval(s.drip);
    s.destroy();
  }
  return { closed: byServer, most, ended };
}

async function stillAnswers(what) {
  assert.equal(await run.app.exit(10), null, `the launcher runs after ${what}`);
  assert.match(await askWithoutSecret(), /^HTTP\/1\.1 401 Error\r\n[^]*\{"error":"bad secret"\}$/, `the bridge answers after ${what}`);
  const info = await call('system_info', {});
  assert.ok(info.ok, `the page answers after ${what}: ${JSON.stringify(info)}`);
}

before(async () => {
  run = await startLauncher({ binary, driver, env });
  await waitFor(async () => (await run.session.url()).startsWith('cv://app/'), 20000, 'the main page');
  await waitFor(() => run.session.execute('return typeof window.__CV__ === "object"'), 90000, 'the page client');
  port = Number(
    await waitFor(() => /bridge: listening on 127\.0\.0\.1:(\d+)/.exec(run.app.output)?.[1], 30000, 'the bridge'),
  );
  // The usual desktop limit, whatever this machine allows.
  execFileSync('prlimit', ['--pid', String(run.app.pid), '--nofile=1024:1024']);
});

after(async () => {
  if (run) {
    await run.session.close();
    await run.app.stop();
    await run.wd.stop();
  }
});

test('slow senders are shed and the launcher answers afterwards', async () => {
  // Twice the descriptor limit, each sending a byte every 2 s: well within a limit on single
  // reads, but never a complete header block.
  const r = await flood({ count: 2048, first: 'GET /state HTTP/1.1\r\nX-Pad: ', drip: 2000 });
  assert.equal(r.ended, false, `the launcher ended during the flood:\n${run.app.output.slice(-2000)}`);
  assert.ok(r.most < 1024, `the launcher held ${r.most} descriptors`);
  console.log(`launcher descriptors under the flood of slow senders: at most ${r.most}`);
  assert.equal(r.closed, 2048, 'every held connection ends at its header deadline');
  await stillAnswers('slow senders');
});

test('large bodies announced without the secret are refused unread', async () => {
  const rssBefore = rssKb();
  const body = 'x'.repeat(250 * 1024);
  const r = await flood({
    count: 1500,
    first: `POST /stats HTTP/1.1\r\nContent-Length: 262144\r\n\r\n${body}`,
  });
  assert.equal(r.ended, false, `the launcher ended during the flood:\n${run.app.output.slice(-2000)}`);
  assert.ok(r.most < 1024, `the launcher held ${r.most} descriptors`);
  assert.equal(r.closed, 1500);
  await stillAnswers('large bodies');
  // Not asserted (a sanitizer build keeps freed memory in quarantine); printed for the record.
  console.log(`launcher memory: ${rssBefore} kB before the flood, ${rssKb()} kB after`);
});
