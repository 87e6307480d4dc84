// Any local process can reach the in-game mod's bridge port. Floods of held connections (slow
// senders, and large bodies announced without the secret) must neither exhaust the launcher's
// descriptors at the usual desktop limit of 1,024 nor take down the launcher or its page: the
// bridge sheds them and answers again afterwards. Silent connections reopened as fast as they are
// closed must not keep out a client that sends its request at once, and another user's process is
// closed unread.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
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
const refused = /^HTTP\/1\.1 401 Error\r\n[^]*\{"error":"bad secret"\}$/;

// Keeps `count` silent connections open, each reopened 50 ms after the launcher closes it, until
// the returned stop. Run in its own process, so that it can run as another user.
const reopenerScript = `
  const net = require('node:net');
  const [port, count] = process.argv.slice(1).map(Number);
  let opened = 0, replies = 0, stopping = false;
  const open = () => {
    if (stopping) return;
    const s = net.connect(port, '127.0.0.1', () => s.write('GET /state HTTP/1.1\\r\\nX-Pad: '));
    opened++;
    s.on('error', () => {});
    s.on('data', () => replies++);
    s.on('close', () => setTimeout(open, 50));
  };
  for (let i = 0; i < count; i++) open();
  setInterval(() => console.log(JSON.stringify({ opened, replies })), 200);
  process.stdin.on('end', () => { stopping = true; console.log(JSON.stringify({ opened, replies })); process.exit(0); });
  process.stdin.resume();
`;
// A node process running `script`, as the user id `as` when given.
const node = (script, args, as) => {
  const command = [process.execPath, '-e', script, ...args];
  const asUser = as === undefined ? [] : ['setpriv', `--reuid=${as}`, `--regid=${as}`, '--clear-groups'];
  const [file, ...rest] = [...asUser, ...command];
  return spawn(file, rest, { cwd: '/', stdio: ['pipe', 'pipe', 'inherit'] });
};
const NOBODY = 65534;

function reopen({ count, as }) {
  const child = node(reopenerScript, [String(port), String(count)], as);
  let last = { opened: 0, replies: 0 };
  let buffered = '';
  child.stdout.on('data', (d) => {
    buffered += d;
    const lines = buffered.split('\n');
    buffered = lines.pop();
    if (lines.length) last = JSON.parse(lines[lines.length - 1]);
  });
  const ended = new Promise((resolve) => child.on('close', resolve));
  return {
    counts: () => last,
    stop: async () => {
      child.stdin.end();
      await ended;
      return last;
    },
  };
}

// The flood of the reopener at `count` connections, from `as` (this user when not given): while it
// runs, each of 60 requests sent at once is answered.
async function answeredThroughout({ count, as }) {
  const flood = reopen({ count, as });
  let answered = 0;
  let counts;
  try {
    // Under way: more connections opened than the launcher keeps without the secret.
    await waitFor(() => flood.counts().opened > count + 128, 60000, 'the reopened connections');
    for (let i = 0; i < 60; i++) {
      if (refused.test(await askWithoutSecret())) answered++;
    }
  } finally {
    counts = await flood.stop();
  }
  return { answered, ...counts };
}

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
  assert.match(await askWithoutSecret(), refused, `the bridge answers after ${what}`);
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
  assert.equal(r.closed, 2048, 'every held connection is closed, for a newer one or at its header deadline');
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

// More silent connections than the launcher keeps without the secret, each reopened as soon as it
// is closed: a request sent at once still gets its answer every time, while the oldest silent
// connections make room.
test('silent connections reopened as they are closed do not keep out a request sent at once', async () => {
  const r = await answeredThroughout({ count: 200 });
  assert.equal(r.answered, 60, `answered ${r.answered} of 60 while ${r.opened} silent connections were opened`);
  assert.equal(r.replies, 0, 'a silent connection is closed without a reply');
  await stillAnswers('silent connections reopened');
});

// Another user's process (a flood run as "nobody", which needs root to start) is closed unread,
// whatever it sends, and its flood keeps out nothing.
const root = process.getuid() === 0;
test("another user's connections are closed unread", { skip: !root && 'only root can run a process as another user' }, async () => {
  const askAs = (user) =>
    new Promise((resolve) => {
      const child = node(`
        const net = require('node:net');
        let got = '';
        const s = net.connect(${port}, '127.0.0.1', () => s.write('GET /state HTTP/1.1\\r\\nHost: 127.0.0.1\\r\\n\\r\\n'));
        s.setTimeout(30000, () => s.destroy());
        s.on('data', (d) => (got += d));
        s.on('error', () => {});
        s.on('close', () => console.log(JSON.stringify(got)));
      `, [], user);
      child.stdin.end();
      let out = '';
      child.stdout.on('data', (d) => (out += d));
      child.on('close', () => resolve(JSON.parse(out || 'null')));
    });
  assert.equal(await askAs(NOBODY), '', 'another user is not answered');
  assert.match(await askAs(process.getuid()), refused, 'this user is answered');

  const r = await answeredThroughout({ count: 200, as: NOBODY });
  assert.equal(r.answered, 60, `answered ${r.answered} of 60 while ${r.opened} connections were opened as nobody`);
  assert.equal(r.replies, 0, 'another user is not answered');
  await stillAnswers("another user's flood");
});
