// The clip library of the real launcher against what a clips folder can hold besides clips: a FIFO
// named like a clip is neither listed nor handed to ffmpeg, the second names a trim cut short left
// are mended at the first list after a start, and an ffmpeg still at work ends with the launcher.
// ffmpeg on PATH is the real one behind a wrapper that notes every run.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, linkSync, mkdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { execFileSync } from 'node:child_process';
import { privateHome } from './private-home.mjs';
import { processEnded, startLauncher, waitFor } from './webdriver.mjs';

const binary = process.env.CV_E2E_BINARY;
const driver = process.env.CV_E2E_DRIVER;
const h = privateHome('clips-library');
const home = h.home;
const bin = join(home, 'bin');
const clipsDir = join(home, 'Clips');
const runs = join(home, 'ffmpeg-runs');
const slowPid = join(home, 'slow-pid');
const realFfmpeg = execFileSync('sh', ['-c', 'command -v ffmpeg'], { encoding: 'utf8' }).trim();
const env = { ...h.env, PATH: `${bin}:${process.env.PATH}` };

let app, wd, session;

const call = (name, args) => session.invoke(name, args);
const makeClip = (file, secs) =>
  execFileSync(realFfmpeg, ['-y', '-loglevel', 'error', '-f', 'lavfi', '-i', 'testsrc2=size=320x180:rate=30', '-t', String(secs), '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', file]);
const setTime = (file, secs) => execFileSync('touch', ['-d', `@${secs}`, file]);

before(async () => {
  mkdirSync(bin, { recursive: true });
  mkdirSync(join(clipsDir, 'Game'), { recursive: true });
  // The thumbnail of "slow" never finishes: that ffmpeg is at work when the launcher is ended.
  writeFileSync(
    join(bin, 'ffmpeg'),
    `#!/bin/sh\nprintf '%s\\n' "$*" >> '${runs}'\ncase "$*" in *slow.mp4*) echo $$ > '${slowPid}'; exec sleep 600;; esac\nexec '${realFfmpeg}' "$@"\n`,
  );
  chmodSync(join(bin, 'ffmpeg'), 0o755);
  makeClip(join(clipsDir, 'plain.mp4'), 2);
  makeClip(join(clipsDir, 'Game', 'kept.mp4'), 2);
  makeClip(join(clipsDir, '.~gone.orig-89abcdef.mp4'), 2);
  makeClip(join(clipsDir, 'slow.mp4'), 2);
  // The oldest, so its thumbnail comes last.
  setTime(join(clipsDir, 'slow.mp4'), 1_600_000_000);
  linkSync(join(clipsDir, 'Game', 'kept.mp4'), join(clipsDir, 'Game', '.~kept.orig-0123abcd.mp4'));
  execFileSync('mkfifo', [join(clipsDir, 'pipe.mp4')]);
  const configDir = join(home, 'config', 'CorvaneClient');
  mkdirSync(configDir, { recursive: true });
  writeFileSync(join(configDir, 'clips.json'), JSON.stringify({ clipsDir, enabled: false }));
  ({ app, wd, session } = await startLauncher({ binary, driver, env }));
  await waitFor(async () => (await session.url()).startsWith('cv://app/'), 20000, 'the main page');
  await waitFor(() => session.execute('return typeof window.__CV__ === "object"'), 20000, 'the page client');
});

after(async () => {
  await session?.close();
  await app?.stop();
  await wd?.stop();
  if (existsSync(slowPid)) {
    try {
      process.kill(Number(readFileSync(slowPid, 'utf8')), 'SIGKILL');
    } catch {}
  }
});

test('a FIFO is no clip, a trim cut short is mended, and ffmpeg ends with the launcher', async () => {
  await session.executeAsync(
    `const done = arguments[0];
     window.__thumbs = [];
     window.__CV__.listen('clips-thumb', (e) => window.__thumbs.push(e.payload.path)).then(() => done(true));`,
  );
  const listed = await call('clips_list', {});
  assert.deepEqual(listed.ok.map((c) => c.name).sort(), ['gone', 'kept', 'plain', 'slow'], JSON.stringify(listed));
  // The original's second name is gone and the clip has its one name again; the other is back.
  assert.equal(existsSync(join(clipsDir, 'Game', '.~kept.orig-0123abcd.mp4')), false);
  assert.equal(statSync(join(clipsDir, 'Game', 'kept.mp4')).nlink, 1);
  assert.ok(existsSync(join(clipsDir, 'gone.mp4')));

  const thumbs = await waitFor(async () => {
    const got = await session.execute('return window.__thumbs');
    return got.length >= 3 && got;
  }, 60000, 'the thumbnails');
  assert.deepEqual(thumbs.map((p) => p.slice(clipsDir.length + 1)).sort(), ['Game/kept.mp4', 'gone.mp4', 'plain.mp4']);
  const pid = Number(await waitFor(() => existsSync(slowPid) && readFileSync(slowPid, 'utf8').trim(), 30000, 'the slow thumbnail'));
  assert.ok(!processEnded(pid));
  assert.ok(!readFileSync(runs, 'utf8').includes('pipe.mp4'), readFileSync(runs, 'utf8'));

  // Ended as a crash would end it: nothing of the launcher's own runs after it.
  app.child.kill('SIGKILL');
  await waitFor(() => processEnded(pid), 30000, 'the ffmpeg of the killed launcher to end');
});
