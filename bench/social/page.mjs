// Social bench on the real launcher against the end-to-end fake of the maker's service:
// (a) pushed events: the fake sends `events` chat messages from a friend over the presence socket
//     at `rate` a second while the friends page is shown; a probe in the page stamps each
//     "social-event" as the page's own listeners get it. Latency is the page's arrival time less the
//     fake's send time (both the wall clock, microseconds in the frame); prints the percentiles, the
//     worst and the events lost (aim: 99th percentile under 50 ms at 200 a second).
// (b) upload: a 300 MiB file on disk sent to the fake through the page command; prints the
//     throughput and the launcher's resident memory before and at its peak during the upload.
// usage (under X and a session bus, see run.sh): node page.mjs <launcher> <fake service> [events] [rate]
import { spawn } from 'node:child_process';
import { closeSync, mkdirSync, openSync, readFileSync, rmSync, writeFileSync, writeSync } from 'node:fs';
import { join } from 'node:path';
import { startLauncher, waitFor } from '../../tests/e2e/webdriver.mjs';
import { benchHome, settle } from '../page/common.mjs';

const [binary, fakeBinary, eventsArg, rateArg] = process.argv.slice(2);
const EVENTS = Number(eventsArg ?? 2000);
const RATE = Number(rateArg ?? 200);
const UPLOAD_MIB = 300;
const driver = process.env.CV_E2E_DRIVER ?? 'WebKitWebDriver';
const FRIEND = { uuid: 'u-alex', name: 'Alex' };

const { home, env } = benchHome('cv-social-bench-');
const configDir = join(home, 'config', 'CorvaneClient');
mkdirSync(configDir, { recursive: true });
writeFileSync(join(configDir, 'settings.json'), JSON.stringify({ onboarded: true, language: 'en', logWindowOnLaunch: false }));

const fake = spawn(fakeBinary, [`${FRIEND.name}:${FRIEND.uuid}:alexpass1`], { stdio: ['pipe', 'pipe', 'inherit'] });
let out = '';
fake.stdout.on('data', (d) => (out += d.toString()));
const base = (await waitFor(() => (out.includes('\n') ? out.split('\n')[0].trim() : null), 15000, 'the fake service')).replace(/\/+$/, '');
const control = async (method, path, body) => {
  const r = await fetch(base + path, { method, body: body === undefined ? undefined : JSON.stringify(body) });
  const value = await r.json();
  if (!r.ok) throw new Error(`${path}: ${JSON.stringify(value)}`);
  return value;
};

const rssKib = (pid, key) => Number(readFileSync(`/proc/${pid}/status`, 'utf8').match(new RegExp(`^${key}:\\s+(\\d+)`, 'm'))?.[1] ?? 0);
const pct = (sorted, q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
const sleepUntil = (t) => new Promise((r) => setTimeout(r, Math.max(0, t - performance.now())));

const { app, wd, session } = await startLauncher({
  binary,
  driver,
  env: { ...env, CV_ENDPOINT_SOCIAL: base, CV_ENDPOINT_SESSION_SERVER: base, CV_ENDPOINT_AVATARS: 'https://127.0.0.1:9' },
});
const js = (body, args = []) => session.execute(body, args);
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
  await waitFor(() => js('return !!document.querySelector(".shell") && !document.querySelector(".splash")'), 30000, 'the page');
  await must('add_offline_account', { name: 'Bench' });
  await control('POST', '/_test/reply?route=' + encodeURIComponent('/friends'), {
    friends: [{ ...FRIEND, online: true, lastSeen: 0, badges: [], profile: { status: '' }, created: 1700000000 }],
    incoming: [],
    outgoing: [],
  });
  await must('social_login_password', { password: 'bench-pass-1', register: true });
  await js('location.reload(); return 1');
  await waitFor(() => js('return !!document.querySelector(".shell") && !document.querySelector(".splash")'), 30000, 'the page after the reload');
  // The friends page is shown: its own listeners take every event, as in use.
  await waitFor(() => js('const b = document.querySelector(\'.sidebar .navbtn[aria-label="Friends"]\'); if (!b) return null; b.click(); return 1'), 20000, 'the sidebar');
  await waitFor(() => js('return document.querySelector(".frow.friend .fname")?.textContent === "Alex" || null'), 20000, 'the friend list');
  await waitFor(async () => (await control('POST', '/_test/push', { type: 'presence', uuid: FRIEND.uuid, online: true, presence: { state: 'online' } })).sent > 0 || null, 20000, 'the presence socket');
  await settle(app.pid, 'the launcher');

  // (a) Pushed events.
  await session.executeAsync(`const done = arguments[0];
    window.__socialBench = { got: [] };
    window.__CV__.listen('social-event', (e) => {
      const p = e.payload;
      if (p && typeof p.seq === 'number') window.__socialBench.got.push([p.seq, performance.timeOrigin + performance.now(), p.sentAt]);
    }).then(() => done(1));`);
  const me = await must('social_status');
  const period = 1000 / RATE;
  const pushes = [];
  const t0 = performance.now();
  for (let i = 0; i < EVENTS; i++) {
    await sleepUntil(t0 + i * period);
    const frame = { type: 'message', seq: i, message: { id: 10000 + i, from: FRIEND.uuid, to: me.uuid, kind: 'text', body: `bench message ${i}`, meta: {}, created: Math.floor(Date.now() / 1000) } };
    pushes.push(control('POST', '/_test/push?stamp=sentAt', frame).then((r) => r.sent, () => 0));
  }
  const sentCount = (await Promise.all(pushes)).filter((n) => n > 0).length;
  const pushSecs = (performance.now() - t0) / 1000;
  await waitFor(() => js('return window.__socialBench.got.length').then((n) => (n >= sentCount ? 1 : null)), 5000, 'the last events').catch(() => {});
  const got = await js('return window.__socialBench.got');
  const seen = new Map(got.map(([seq, at, sentAt]) => [seq, at - sentAt / 1000]));
  const lat = [...seen.values()].sort((a, b) => a - b);
  console.log(`pushed events to the page: ${EVENTS} messages at ${RATE}/s (${(EVENTS / pushSecs).toFixed(0)}/s achieved), friends page shown`);
  if (lat.length) {
    console.log(
      `fake's send -> page's social-event handler: median ${pct(lat, 0.5).toFixed(2)} ms, p95 ${pct(lat, 0.95).toFixed(2)} ms, p99 ${pct(lat, 0.99).toFixed(2)} ms, worst ${lat[lat.length - 1].toFixed(2)} ms (aim: p99 < 50 ms)`,
    );
  }
  console.log(`events lost: ${EVENTS - seen.size} (not sent by the fake: ${EVENTS - sentCount}, arrived twice: ${got.length - seen.size})`);

  // (b) Upload: a file of real bytes, read from disk by the launcher; the page may send only clips
  // of the clips folder.
  const clipsDir = (await call('clips_get_settings')).ok.clipsDir;
  mkdirSync(clipsDir, { recursive: true });
  const file = join(clipsDir, 'bench-upload.mp4');
  const fd = openSync(file, 'w');
  const block = Buffer.alloc(1 << 20);
  for (let i = 0; i < block.length; i++) block[i] = (i * 131 + 7) & 0xff;
  for (let i = 0; i < UPLOAD_MIB; i++) writeSync(fd, block);
  closeSync(fd);
  await settle(app.pid, 'the launcher after the events');
  const rss0 = rssKib(app.pid, 'VmRSS');
  const hwm0 = rssKib(app.pid, 'VmHWM');
  let peak = rss0;
  const sampler = setInterval(() => {
    peak = Math.max(peak, rssKib(app.pid, 'VmRSS'));
  }, 5);
  const u0 = performance.now();
  const reply = await call('social_upload', { path: file });
  const secs = (performance.now() - u0) / 1000;
  clearInterval(sampler);
  peak = Math.max(peak, rssKib(app.pid, 'VmRSS'));
  const hwm1 = rssKib(app.pid, 'VmHWM');
  if ('err' in reply) throw new Error(`the upload failed: ${reply.err}`);
  const mib = (k) => (k / 1024).toFixed(1);
  console.log(`upload of ${UPLOAD_MIB} MiB (${reply.ok?.size} bytes taken by the fake): ${secs.toFixed(2)} s, ${(UPLOAD_MIB / secs).toFixed(0)} MiB/s`);
  console.log(
    `launcher resident memory: ${mib(rss0)} MiB before, peak ${mib(peak)} MiB during (+${mib(peak - rss0)} MiB, sampled every 5 ms); high-water mark ${mib(hwm0)} -> ${mib(hwm1)} MiB`,
  );
  rmSync(file, { force: true });
} finally {
  await session.close();
  await app.stop();
  await wd.stop();
  fake.stdin.end();
  rmSync(home, { recursive: true, force: true });
}
