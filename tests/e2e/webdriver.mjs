// A small WebDriver client over plain HTTP (Node's fetch) and helpers that start the launcher
// under automation and attach WebKitWebDriver to it.
import { spawn, spawnSync } from 'node:child_process';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { once } from 'node:events';
import { constants as osConstants } from 'node:os';
import { setTimeout as sleep } from 'node:timers/promises';

export const freePort = () =>
  new Promise((resolve, reject) => {
    const srv = createServer();
    srv.unref();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });

// A script body returning the lines a log view under `root` (a selector) shows, as [text, colour
// class]: each coloured run holds one line per line break.
export const logLinesScript = (root = 'body') =>
  `return [...document.querySelectorAll(${JSON.stringify(root + ' .lw-block > span')})].flatMap((s) => s.textContent.slice(0, -1).split(String.fromCharCode(10)).map((t) => [t, s.className]));`;

// Keys by their WebDriver names.
export const KEY = {
  tab: '\uE004', enter: '\uE007', escape: '\uE00C', shift: '\uE008', control: '\uE009', backspace: '\uE003',
  space: ' ', pageUp: '\uE00E', pageDown: '\uE00F',
};

// A page script resolving once the page has settled after a change: fonts and the images in view
// loaded, no loading skeleton, every finite animation and transition over, and nothing added to or
// removed from the page for a moment. Answers what it still waits for when `limit` ms pass, or null.
const SETTLED = `
  const [quiet, limit, done] = arguments;
  const begun = performance.now();
  let changed = begun;
  const watch = new MutationObserver(() => (changed = performance.now()));
  watch.observe(document.body, { childList: true, subtree: true, characterData: true });
  const inView = (el) => {
    const r = el.getBoundingClientRect();
    return r.width > 0 && r.height > 0 && r.bottom > 0 && r.right > 0 && r.top < innerHeight && r.left < innerWidth;
  };
  const pending = () => {
    if (document.fonts.status !== 'loaded') return 'the fonts';
    if ([...document.images].some((i) => !i.complete && inView(i))) return 'an image';
    if (document.querySelector('[aria-busy="true"], .skeleton')) return 'a loading list';
    if (document.getAnimations().some((a) => a.playState === 'running' && a.effect?.getComputedTiming().iterations !== Infinity))
      return 'an animation';
    if (performance.now() - changed < quiet) return 'the page to stop changing';
    return null;
  };
  const tick = () => {
    const left = pending();
    if (!left || performance.now() - begun > limit) {
      watch.disconnect();
      return done(left);
    }
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);`;

// Polls `fn` until it returns a truthy value or `ms` pass.
export async function waitFor(fn, ms, what) {
  const end = Date.now() + ms;
  let last;
  while (Date.now() < end) {
    try {
      const v = await fn();
      if (v) return v;
    } catch (e) {
      last = e;
    }
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${what}${last ? `: ${last.message ?? last}` : ''}`);
}

// Clicks the first enabled element matching `css` whose trimmed text is `text`, once there is one.
export const clickText = (session, css, text, ms = 15000) =>
  waitFor(
    () =>
      session.execute(
        `const [css, text] = arguments;
         const el = [...document.querySelectorAll(css)].find((e) => e.textContent.trim() === text && !e.disabled);
         if (!el) return false;
         el.click();
         return true;`,
        [css, text],
      ),
    ms,
    `"${text}"`,
  );

// The fields of /proc/<pid>/stat after the process's name (its state first), or null once it is gone.
function statFields(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  } catch {
    return null;
  }
}

// Whether the process `pid` has ended: gone, or a zombie waiting for whoever reaps it.
export function processEnded(pid) {
  const fields = statFields(pid);
  return !fields || fields[0] === 'Z';
}

// The processes below `pid` (the web view's), which a launcher ended by SIGKILL leaves to end by
// themselves once their link to it breaks.
function descendants(pid) {
  const out = [];
  try {
    for (const task of readdirSync(`/proc/${pid}/task`))
      for (const child of readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8').split(' ').filter(Boolean))
        out.push(Number(child), ...descendants(child));
  } catch {
    // it ended meanwhile
  }
  return out;
}

// Ends a launcher as a crash or a power cut does (SIGKILL, none of its own clean-up), then waits
// for the web view processes it leaves behind.
export async function killLauncher(app) {
  const left = descendants(app.pid);
  app.child.kill('SIGKILL');
  assert.equal((await app.exited).signal, 'SIGKILL');
  await waitFor(() => left.every(processEnded), 30000, 'the web view processes of the ended launcher to end');
}

// The processes of process group `pgid` that have not ended.
function groupMembers(pgid) {
  return readdirSync('/proc')
    .filter((name) => /^\d+$/.test(name))
    .map(Number)
    .filter((pid) => {
      const fields = statFields(pid);
      return !!fields && fields[0] !== 'Z' && Number(fields[2]) === pgid;
    });
}

// Whatever this journey started and has not seen end goes with it, whether it ends by itself, by a
// failure or by the run's time limit (a signal to this process's group, which a launcher in a group
// of its own does not receive).
const started = new Set();
process.on('exit', () => {
  for (const p of started) {
    try {
      if (p.group && groupMembers(p.pid).length) process.kill(-p.pid, 'SIGKILL');
      else if (p.child.exitCode === null && p.child.signalCode === null) p.child.kill('SIGKILL');
    } catch {
      // gone already
    }
  }
});
for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) process.once(signal, () => process.exit(128 + osConstants.signals[signal]));

export class Process {
  // `group`: the process leads a process group of its own, which holds all it starts.
  constructor(cmd, args, { group = false, ...options } = {}) {
    this.output = '';
    this.group = group;
    this.child = spawn(cmd, args, { stdio: ['ignore', 'pipe', 'pipe'], detached: group, ...options });
    started.add(this);
    const keep = (d) => {
      this.output += d.toString();
    };
    this.child.stdout.on('data', keep);
    this.child.stderr.on('data', keep);
    this.exited = once(this.child, 'exit').then(([code, signal]) => {
      // A group outlives its leader while anything in it runs.
      if (!group) started.delete(this);
      return { code, signal };
    });
  }
  get pid() {
    return this.child.pid;
  }
  // `promise`, given up at once should the process end first: the failure says how it ended (exit
  // code or signal, and whether the test had stopped it) and what it wrote last.
  running(promise, what) {
    const ended = this.exited.then(({ code, signal }) => {
      const how = signal ? `signal ${signal}` : `exit code ${code}`;
      const by = this.stopping ? ', stopped by the test' : '';
      throw new Error(`the process ended (${how}${by}) before ${what}; its last output:\n${this.output.slice(-4000)}`);
    });
    ended.catch(() => {});
    return Promise.race([promise, ended]);
  }
  // Waits at most `ms` for the exit; returns null when it is still running.
  async exit(ms) {
    return Promise.race([this.exited, sleep(ms).then(() => null)]);
  }
  async stop(ms = 5000) {
    if (this.child.exitCode !== null || this.child.signalCode !== null) return this.exited;
    // A launcher ends on SIGTERM through its own exit, with code 0: only this mark tells that end
    // from one the launcher came to by itself.
    this.stopping = true;
    this.child.kill('SIGTERM');
    const r = await this.exit(ms);
    if (r) return r;
    this.child.kill('SIGKILL');
    return this.exited;
  }
}

export class Session {
  constructor(base, id) {
    this.base = base;
    this.id = id;
  }
  async cmd(method, path, body) {
    const res = await fetch(`${this.base}/session/${this.id}${path}`, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(30000),
    });
    const json = await res.json();
    if (!res.ok) throw new Error(`${method} ${path}: ${JSON.stringify(json.value)}`);
    return json.value;
  }
  // Runs `script` (a function body receiving `done` as its last argument) in the current window.
  async executeAsync(script, args = []) {
    return this.cmd('POST', '/execute/async', { script, args });
  }
  async execute(script, args = []) {
    return this.cmd('POST', '/execute/sync', { script, args });
  }
  // Polls the page script `body` until it answers a truthy value, which it gives back.
  until(body, what, ms = 15000, args = []) {
    return waitFor(() => this.execute(body, args), ms, what);
  }
  // Keys pressed as a hand presses them; the driver answers once the page has handled them.
  keys(actions) {
    return this.cmd('POST', '/actions', { actions: [{ type: 'key', id: 'kb', actions }] });
  }
  press(key) {
    return this.keys([{ type: 'keyDown', value: key }, { type: 'keyUp', value: key }]);
  }
  // `key` pressed while `modifier` is held (Ctrl+K).
  chord(modifier, key) {
    return this.keys([{ type: 'keyDown', value: modifier }, { type: 'keyDown', value: key }, { type: 'keyUp', value: key }, { type: 'keyUp', value: modifier }]);
  }
  typeText(text) {
    return this.keys([...text].flatMap((c) => [{ type: 'keyDown', value: c }, { type: 'keyUp', value: c }]));
  }
  // Resolves once the page has drawn two frames more.
  painted() {
    return this.executeAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));');
  }
  // Waits for the page to settle after a change (see SETTLED); fails saying what never settled.
  async settled(what = 'the page') {
    const left = await this.executeAsync(SETTLED, [250, 15000]);
    assert.equal(left, null, `${what} never settled: still waiting for ${left}`);
  }
  // Waits until the focus lies inside the first element matching `selector`: where keys go next.
  focusIn(selector, what = selector, ms = 15000) {
    return this.until('const el = document.querySelector(arguments[0]); return !!el && el.contains(document.activeElement)', `the focus inside ${what}`, ms, [selector]);
  }
  // Waits until a dialog (the first element matching `selector`, or the dialog holding it) answers
  // its keys, Escape and Tab among them. A dialog is drawn before its keys are attached; it moves the
  // focus in from the same step that attaches them, so the focus inside says they are there.
  dialogReady(selector, what = selector, ms = 15000) {
    return this.until(
      `const el = document.querySelector(arguments[0]);
       const box = el?.closest('[role=dialog]') ?? el;
       return !!box && box.contains(document.activeElement);`,
      `${what} holding the focus`,
      ms,
      [selector],
    );
  }
  // Opens the command palette with Ctrl+K, then waits for its field to hold the focus, where the
  // typing goes. Its key is attached once the shell is first drawn; the splash leaves in a later
  // drawing, which comes only after that.
  async openPalette() {
    await this.until('return !!document.querySelector(".shell") && !document.querySelector(".splash")', 'the splash to leave', 30000);
    await this.chord(KEY.control, 'k');
    await this.focusIn('.cp', 'the palette input', 10000);
  }
  // Reloads the page and waits for the new one past its splash. The old page answers scripts until
  // the new one replaces it, so the wait is for a page without the mark put on the old one.
  async reload(ms = 30000) {
    await this.execute('window.__beforeReload = true; location.reload(); return 1');
    await waitFor(
      () => this.execute('return !window.__beforeReload && !!document.querySelector(".shell") && !document.querySelector(".splash")'),
      ms,
      'the page after the reload',
    );
  }
  // Calls a launcher command through the page's client, as the page does: { ok } or { err }.
  invoke(name, args) {
    return this.executeAsync(
      `const [name, args, done] = arguments;
       window.__CV__.invoke(name, args).then((ok) => done({ ok }), (err) => done({ err }));`,
      [name, args],
    );
  }
  handles() {
    return this.cmd('GET', '/window/handles');
  }
  switchTo(handle) {
    return this.cmd('POST', '/window', { handle });
  }
  url() {
    return this.cmd('GET', '/url');
  }
  // Switches to the first window whose address satisfies `pred`, waiting for it to appear.
  switchToWindow(pred, what) {
    return waitFor(
      async () => {
        for (const h of await this.handles()) {
          await this.switchTo(h);
          if (pred(await this.url())) return h;
        }
        return null;
      },
      20000,
      what,
    );
  }
  // A window painting in software (no GL compositor) hands over a picture only when its page
  // repaints, and the screenshot waits for the next one: the page repaints a transparent pixel every
  // frame until the screenshot is taken.
  async screenshot() {
    await this.execute(`if (!window.__cvShotTick) {
        const dot = document.createElement('i');
        dot.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;z-index:2147483647';
        document.documentElement.append(dot);
        let n = 0;
        window.__cvShotTick = () => {
          dot.style.opacity = String((++n % 2) / 100);
          window.__cvShotFrame = requestAnimationFrame(window.__cvShotTick);
        };
        window.__cvShotDot = dot;
        window.__cvShotTick();
      }
      return 1`).catch(() => {});
    try {
      return await this.cmd('GET', '/screenshot');
    } finally {
      await this.execute(`cancelAnimationFrame(window.__cvShotFrame); window.__cvShotDot?.remove(); delete window.__cvShotTick; return 1`).catch(() => {});
    }
  }
  async close() {
    try {
      await fetch(`${this.base}/session/${this.id}`, { method: 'DELETE', signal: AbortSignal.timeout(10000) });
    } catch {
      // the browser may be gone already
    }
  }
}

// How long one start may take, from the launcher's spawn to its page's first view: several times
// what a start takes on two cores busy with other journeys and sanitizer tests, and short enough
// that a second start and the rest of the journey still fit in the journey's time limit.
const START_LIMIT = 120000;
// How long a start made to hang (CV_E2E_HANG_START) waits once it hangs.
const HUNG_LIMIT = 3000;

// Resolves `promise`, or `fallback` once `ms` pass.
async function within(promise, ms, fallback) {
  let timer;
  const late = new Promise((resolve) => (timer = setTimeout(resolve, Math.max(0, ms), fallback)));
  try {
    return await Promise.race([promise, late]);
  } finally {
    clearTimeout(timer);
  }
}

// Whether something listens on 127.0.0.1:`port`.
function listening(port) {
  const local = `0100007F:${port.toString(16).toUpperCase().padStart(4, '0')}`;
  return readFileSync('/proc/net/tcp', 'utf8')
    .split('\n')
    .some((line) => {
      const [, address, , state] = line.trim().split(/\s+/);
      return address === local && state === '0A';
    });
}

// Whether a window of process `pid` is shown on the X server; null where that cannot be told.
function windowShown(pid) {
  const r = spawnSync('xdotool', ['search', '--onlyvisible', '--pid', String(pid)], { encoding: 'utf8', timeout: 10000 });
  if (r.error || (r.status !== 0 && r.status !== 1)) return null;
  return r.stdout.trim() !== '';
}

const processName = (pid) => {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '';
  }
};

// Ends a start that hung: the launcher's process group (its web processes, its games: all it
// started) and whatever below it left that group, then the driver; waits until none of them is
// left. Answers them as { pid, name }.
async function endStart(app, wd) {
  try {
    process.kill(-app.pid, 'SIGSTOP');
  } catch {
    // the group is empty already
  }
  const all = new Set(groupMembers(app.pid));
  for (const pid of [...all]) for (const below of descendants(pid)) all.add(below);
  all.add(wd.pid);
  const ended = [...all].map((pid) => ({ pid, name: processName(pid) }));
  try {
    process.kill(-app.pid, 'SIGKILL');
  } catch {
    // the group is empty already
  }
  for (const pid of all) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {
      // it ended meanwhile
    }
  }
  await Promise.all([app.exited, wd.exited]);
  const left = () => [...ended.filter(({ pid }) => !processEnded(pid)).map(({ pid }) => pid), ...groupMembers(app.pid)];
  await waitFor(() => !left().length, 30000, 'the hung start to end').catch(() => {
    throw new Error(`the hung start left processes behind: ${[...new Set(left())].map((pid) => `${pid} ${processName(pid)}`).join(', ')}`);
  });
  return ended;
}

// A start that cannot go on because a process of it ended: a fault of its own, not a hang.
class StartEnded extends Error {}

// One start: the launcher, the driver, the session and the page's first view within `START_LIMIT`.
// Answers { app, wd, session }, or { hung } saying what did not answer, with everything of that
// start ended. `hang` makes it hang at one place: 'launcher' (frozen from its spawn), 'driver'
// (frozen once the launcher's window shows) or 'page' (the web processes frozen once the session
// exists).
async function startOnce({ binary, driver, env, args, hang }) {
  let deadline = Date.now() + START_LIMIT;
  const left = () => deadline - Date.now();
  // A start made to hang gives up soon after the place where it hangs.
  const made = (what) => {
    if (hang !== what) return false;
    deadline = Math.min(deadline, Date.now() + HUNG_LIMIT);
    return true;
  };
  const inspectorPort = await freePort();
  const app = new Process(binary, ['--automation', ...args], {
    env: { ...env, WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspectorPort}` },
    group: true,
  });
  if (hang === 'launcher') app.child.kill('SIGSTOP');
  const driverPort = await freePort();
  const wd = new Process(driver, [`--port=${driverPort}`], { env });
  const base = `http://127.0.0.1:${driverPort}`;
  const ended = () => {
    for (const [who, p] of [['the launcher', app], ['the driver', wd]])
      if (p.child.exitCode !== null || p.child.signalCode !== null)
        throw new StartEnded(`${who} ended during its start (${p.child.exitCode ?? p.child.signalCode}):\n${p.output.slice(-4000)}`);
  };
  // Polls `fn` until it answers a truthy value or the deadline passes; a call still out then is left
  // to fail as its start is ended. The last refusal is kept for the report.
  let refusal = '';
  const poll = async (fn) => {
    while (left() > 0) {
      ended();
      try {
        const v = await within(fn(), left(), null);
        if (v) return v;
      } catch (e) {
        if (e instanceof StartEnded) throw e;
        refusal = e.message ?? String(e);
      }
      await sleep(100);
    }
    ended();
    return null;
  };
  const begun = Date.now();
  const took = () => `${Math.round((Date.now() - begun) / 1000)} s`;
  // The start as far as it goes: a session on a page that has drawn, or what hung.
  const attach = async () => {
    if (!(await poll(async () => (await fetch(`${base}/status`)).ok)))
      return { hung: `the driver: it never answered ${base}/status in ${took()}` };
    made('launcher');
    if (hang === 'driver' && (await poll(() => listening(inspectorPort) && windowShown(app.pid))) && made('driver'))
      wd.child.kill('SIGSTOP');
    refusal = '';
    const caps = { capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { targetAddress: `127.0.0.1:${inspectorPort}` } } } };
    // A creation that is merely slow is waited for, not sent again: the driver would finish it
    // anyway and refuse every later one with "Maximum number of active sessions". Only a quick
    // refusal (the launcher not listening yet) is sent again.
    const session = await poll(async () => {
      const res = await fetch(`${base}/session`, {
        method: 'POST',
        headers: { 'content-type': 'application/json' },
        body: JSON.stringify(caps),
      });
      const json = await res.json();
      if (!res.ok) throw new Error(JSON.stringify(json.value));
      return new Session(base, json.value.sessionId);
    });
    if (!session) {
      const refused = refusal ? `; its last refusal: ${refusal}` : '';
      if (!listening(inspectorPort)) return { hung: `the launcher: it never opened its inspector port 127.0.0.1:${inspectorPort} in ${took()}${refused}` };
      if (windowShown(app.pid) === false) return { hung: `the launcher's window: it never showed in ${took()}, though the inspector port is open${refused}` };
      return { hung: `the driver: no session in ${took()}, though the launcher's window shows${refused}` };
    }
    if (made('page')) for (const pid of descendants(app.pid)) if (processName(pid).startsWith('WebKitWebProces')) process.kill(pid, 'SIGSTOP');
    let address = '';
    const drawn = await poll(async () => {
      address = await session.url();
      return address.startsWith('cv://app/') && session.execute('return typeof window.__CV__ === "object" && !!document.getElementById("root")?.firstElementChild');
    });
    if (drawn) return { session };
    return { hung: `the page: it never drew its first view in ${took()} (${address ? `at ${address}` : 'its address never answered'})` };
  };
  let r;
  try {
    r = await attach();
  } catch (e) {
    await endStart(app, wd);
    throw e;
  }
  if (r.session) return { app, wd, session: r.session };
  return { hung: r.hung, ended: await endStart(app, wd) };
}

// Starts the launcher with automation allowed and attaches a WebKitWebDriver session to it, once its
// page has drawn its first view. A start that hangs (the launcher, its window, the driver or the
// page never answering) is ended with all it started and made once more; a second hang fails with
// what hung both times. Each hang is answered in `hung` as { what, ended: [{ pid, name }] }.
// CV_E2E_HANG_START in `env` (the harness's own, never passed on) makes starts hang, in order:
// "driver" hangs the first, "page,launcher" the first two.
export async function startLauncher({ binary, driver, env, args = [] }) {
  const { CV_E2E_HANG_START: plan = '', ...rest } = env;
  const hangs = plan.split(',').filter(Boolean);
  const hung = [];
  for (let attempt = 0; attempt < 2; attempt++) {
    const r = await startOnce({ binary, driver, env: rest, args, hang: hangs[attempt] });
    if (!r.hung) return { ...r, hung };
    hung.push({ what: r.hung, ended: r.ended });
    process.stderr.write(`the launcher's start hung (${r.hung}); it and its driver are ended${attempt ? '' : ', and it starts once more'}\n`);
  }
  const error = new Error(`the launcher's start hung twice: first ${hung[0].what}; then ${hung[1].what}`);
  error.hung = hung;
  throw error;
}
