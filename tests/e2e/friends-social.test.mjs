// The friends page against the fake of the maker's service, through the launcher's own social
// client: an offline player creates a password, sees the signed-in page, asks for a friend and
// saves a status; after a restart the remembered sign-in skips the password card. Then, in both
// languages, a friend comes online over the presence socket, a message goes each way, and the
// friend's party invitation is accepted.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { linkSync, mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { coveredBy } from './covered.mjs';
import * as clocks from './page-clocks.mjs';
import { startLauncher, waitFor } from './webdriver.mjs';

const binary = process.env.CV_E2E_BINARY;
const driver = process.env.CV_E2E_DRIVER;
const outDir = process.env.CV_E2E_OUT;
const home = mkdtempSync(join(process.env.CV_E2E_WORK ?? '/tmp', 'friends-social-'));
const configDir = join(home, 'config', 'CorvaneClient');

let fake = null;
let base = '';
let run = null;

const js = (body, args = []) => run.session.execute(body, args);
const until = (body, what, ms = 15000, args = []) => waitFor(() => js(body, args), ms, what);
const call = (name, args = {}) =>
  run.session.executeAsync(
    `const [name, args, done] = arguments;
     window.__CV__.invoke(name, args).then((ok) => done({ ok }), (err) => done({ err }));`,
    [name, args],
  );
const shot = async (name) => {
  await run.session.executeAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));');
  mkdirSync(outDir, { recursive: true });
  writeFileSync(join(outDir, name), Buffer.from(await run.session.screenshot(), 'base64'));
};
// A value typed into a React field.
const type = (css, value) =>
  js(
    `const el = document.querySelector(arguments[0]);
     const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
     Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, arguments[1]);
     el.dispatchEvent(new Event('input', { bubbles: true }));
     return 1`,
    [css, value],
  );
const clickText = (css, text) =>
  js(
    `const el = [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.trim() === arguments[1]);
     if (!el) return false;
     el.click();
     return true`,
    [css, text],
  );

async function start(language, bgStyle, accentColor) {
  mkdirSync(configDir, { recursive: true });
  writeFileSync(join(configDir, 'settings.json'), JSON.stringify({ onboarded: true, language, bgStyle, accentColor, logWindowOnLaunch: false }));
  const env = {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: join(home, 'config'),
    XDG_DATA_HOME: join(home, 'data'),
    CV_ENDPOINT_SOCIAL: base,
    CV_ENDPOINT_SESSION_SERVER: base,
    CV_ENDPOINT_AVATARS: 'https://127.0.0.1:9',
  };
  run = await startLauncher({ binary, driver, env });
  await waitFor(async () => (await run.session.url()).startsWith('cv://app/'), 20000, 'the main page');
  await until('return !!document.querySelector(".shell") && !document.querySelector(".splash")', 'the splash to leave', 30000);
}
async function stop() {
  if (!run) return;
  await run.session.close();
  await run.app.stop();
  await run.wd.stop();
  run = null;
}
// The sidebar renders after the page's first calls are answered: wait for the button, then click it.
const goFriends = (label) =>
  until(
    'const b = document.querySelector(`.sidebar .navbtn[aria-label="${arguments[0]}"]`); if (!b) return null; b.click(); return 1',
    'the sidebar',
    20000,
    [label],
  );

// The fake's own control routes: what a list answers, a frame pushed over the presence socket,
// and the bodies a route received.
const control = async (method, path, body) => {
  const r = await fetch(base + path, { method, body: body === undefined ? undefined : JSON.stringify(body) });
  const value = await r.json();
  assert.ok(r.ok, `${path}: ${JSON.stringify(value)}`);
  return value;
};
const setReply = (route, reply) => control('POST', '/_test/reply?route=' + encodeURIComponent(route), reply);
const bodies = (route) => control('GET', '/_test/bodies?route=' + encodeURIComponent(route));
// Pushed again until a presence socket of the launcher took it (it connects after the sign-in).
const push = (frame, what) => waitFor(async () => (await control('POST', '/_test/push', frame)).sent > 0 || null, 20000, what);

before(async () => {
  fake = spawn(process.env.CV_E2E_FAKE_SOCIAL, ['Alex:u-alex:alexpass1'], { stdio: ['pipe', 'pipe', 'inherit'] });
  let out = '';
  fake.stdout.on('data', (d) => (out += d.toString()));
  base = (await waitFor(() => (out.includes('\n') ? out.split('\n')[0].trim() : null), 15000, 'the fake service')).replace(/\/+$/, '');
});
after(async () => {
  await stop();
  fake?.stdin.end();
});

test('an offline player signs in with a new password, asks for a friend, saves a status, and is remembered', async () => {
  await start('cs', 'void', '#e11d38');
  const added = await call('add_offline_account', { name: 'Steve' });
  assert.ok(!('err' in added), JSON.stringify(added));
  await run.session.reload();

  await goFriends('Přátelé');
  await until('return !!document.querySelector(".social-signin input[type=password]")', 'the password card', 20000);
  assert.equal(await js('return document.querySelector(".social-signin h3").textContent'), 'Přátelé a chat pro Steve');
  await clickText('.social-signin .seg button', 'Vytvořit účet');
  await until('return document.querySelectorAll(".social-signin input[type=password]").length === 2', 'the second field');
  await type('.social-signin input[type=password]', 'secret12');
  await type('.social-signin input[type=password] + input[type=password]', 'secret12');
  await shot('friends-social-cs-void-password.png');
  await clickText('.social-signin .btn.primary', 'Vytvořit a přihlásit');
  await until('return document.querySelector(".me-card b")?.textContent === "Steve"', 'the signed-in page', 20000);
  await until('return document.querySelector(".fl").textContent.includes("Zatím nikdo")', 'the empty friend list');

  await type('.add-friend input', '  Alex ');
  // The toast's 4 s clock waits until it is read: a busy machine may outrun it.
  await clocks.hold(js);
  await js('document.querySelector(".add-friend .btn").click(); return 1');
  await until('return [...document.querySelectorAll(".toast")].some((t) => t.textContent.includes("Žádost poslána hráči Alex"))', 'the request sent');
  assert.ok((await clocks.held(js)) > 0, 'the toast clock was held');
  await clocks.release(js);

  await js('document.querySelector(".me-card .btn").click(); return 1');
  await until('return !!document.querySelector(".profile-editor")', 'the profile editor');
  await type('.pe-form input', 'Building a base');
  await clickText('.modal-foot .btn', 'Uložit');
  await until('return !document.querySelector(".profile-editor") && document.querySelector(".me-card").textContent.includes("Building a base")', 'the saved status');
  assert.equal(await js('return document.querySelector(".me-card b").textContent'), 'Steve', 'the name stays after the save');
  await shot('friends-social-cs-void-signed-in.png');

  // A new start signs in with the remembered token: no password card.
  await stop();
  await start('en', 'mono', '#e5e5e5');
  await goFriends('Friends');
  await until('return document.querySelector(".me-card b")?.textContent === "Steve"', 'the remembered sign-in', 20000);
  assert.equal(await js('return !!document.querySelector(".social-signin input[type=password]")'), false);
  await shot('friends-social-en-mono-remembered.png');
});

test('a friend comes online, a message goes each way, and the friend\'s party invitation is accepted', async (t) => {
  const alex = { uuid: 'u-alex', name: 'Alex' };
  for (const lang of [
    { code: 'cs', nav: 'Přátelé', online: 'Online v launcheru', accept: 'Přijmout', invite: 'tě zve do party', bg: 'void', accent: '#e11d38' },
    { code: 'en', nav: 'Friends', online: 'Online in the launcher', accept: 'Accept', invite: 'invites you to a party', bg: 'mono', accent: '#e5e5e5' },
  ]) {
    await t.test(lang.code, async () => {
      await setReply('/friends', {
        friends: [{ ...alex, online: false, lastSeen: Math.floor(Date.now() / 1000) - 3600, badges: [], profile: { status: '' }, created: 1700000000 }],
        incoming: [],
        outgoing: [],
      });
      await stop();
      await start(lang.code, lang.bg, lang.accent);
      await goFriends(lang.nav);
      await until('return document.querySelector(".me-card b")?.textContent === "Steve"', 'the remembered sign-in', 20000);
      await until('return document.querySelector(".frow.friend .fname")?.textContent === "Alex"', 'the friend in the list');
      assert.equal(await js('return !!document.querySelector(".frow.friend .dot.on")'), false, 'Alex starts offline');
      const me = (await call('social_status')).ok;
      assert.ok(me?.signedIn, JSON.stringify(me));

      // The service tells the launcher that Alex came online.
      await push({ type: 'presence', uuid: alex.uuid, online: true, presence: { state: 'online' } }, 'the presence socket');
      await until('return !!document.querySelector(".frow.friend .dot.on") && !!document.querySelector(".fo-card")', 'Alex online');
      assert.equal(await js('return document.querySelector(".frow.friend .muted, .frow.friend .playing").textContent'), lang.online);
      await shot(`friends-social-${lang.code}-${lang.bg}-online.png`);

      // A message from the page reaches the service; the service delivers it back and Alex answers.
      await js('document.querySelector(".frow.friend").click(); return 1');
      await until('return !!document.querySelector(".chat .composer input")', 'the chat');
      const text = `Hi Alex (${lang.code})`;
      await type('.chat .composer input', text);
      // The page takes the typed text in its next render: Send is enabled once it has.
      await until('return document.querySelector(".chat .composer .btn.primary")?.disabled === false', 'Send enabled');
      await js('document.querySelector(".chat .composer .btn.primary").click(); return 1');
      const sent = await waitFor(async () => (await bodies('POST /messages')).find((b) => b.body === text) ?? null, 10000, 'the message at the service');
      assert.deepEqual(sent, { to: alex.uuid, kind: 'text', body: text, meta: {} });
      const now = Math.floor(Date.now() / 1000);
      await push({ type: 'message', message: { id: 1000 + (lang.code === 'cs' ? 0 : 10), from: me.uuid, to: alex.uuid, kind: 'text', body: text, meta: {}, created: now } });
      const reply = `Hey Steve (${lang.code})`;
      await push({ type: 'message', message: { id: 1001 + (lang.code === 'cs' ? 0 : 10), from: alex.uuid, to: me.uuid, kind: 'text', body: reply, meta: {}, created: now } });
      const shown = await until(
        `const l = [...document.querySelectorAll(".chat-list .msg")].map((m) => [m.classList.contains("mine"), m.textContent]); return l.length >= 2 && l[l.length - 1][1] === ${JSON.stringify(reply)} ? l : null`,
        'both messages in the chat',
      );
      assert.deepEqual(shown.slice(-2), [[true, text], [false, reply]]);
      // The composer keeps clear of the floating player: its Send button is not under it.
      const [sendBox, playerBox] = await js(
        'return [".chat .composer .btn.primary", ".mplayer"].map((c) => { const r = document.querySelector(c).getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom]; })',
      );
      const meets = (a, b) => Math.min(a[2], b[2]) > Math.max(a[0], b[0]) && Math.min(a[3], b[3]) > Math.max(a[1], b[1]);
      assert.ok(!meets(sendBox, playerBox), `the Send button ${sendBox} lies under the player ${playerBox}`);
      assert.deepEqual(await js(coveredBy('.mplayer')), [], 'controls under the player');
      await shot(`friends-social-${lang.code}-${lang.bg}-chat.png`);

      // Alex invites Steve to a party; the prompt's accept reaches the service.
      const party = { id: `p-${lang.code}`, leader: alex.uuid, members: [{ ...alex, online: true }], invited: [{ uuid: me.uuid, name: 'Steve' }] };
      await push({ type: 'party-invite', from: alex, party });
      await until(
        'return [...document.querySelectorAll(".party-prompt")].some((p) => p.textContent.includes("Alex") && p.textContent.includes(arguments[0]))',
        'the invitation prompt',
        15000,
        [lang.invite],
      );
      await shot(`friends-social-${lang.code}-${lang.bg}-party-invite.png`);
      assert.deepEqual(await js(coveredBy('.party-prompts')), [], 'controls under the party prompt');
      assert.ok(await clickText('.party-prompt .btn.primary', lang.accept), 'the accept button');
      await waitFor(async () => (await bodies('POST /party/accept')).some((b) => b.id === party.id) || null, 10000, 'the accept at the service');
      await until('return !document.querySelector(".party-prompt")', 'the prompt gone');
    });
  }
});

test('the page sends a clip of the clips folder, and no other file it names', async () => {
  if (!run) await start('en', 'mono', '#e5e5e5');
  const settings = (await call('get_settings')).ok;
  const clipsDir = (await call('clips_get_settings')).ok.clipsDir;
  const clip = join(clipsDir, 'Survival', 'Survival 2026-12-01 18-30-00.mp4');
  mkdirSync(join(clipsDir, 'Survival'), { recursive: true });
  writeFileSync(clip, 'a clip');
  writeFileSync(join(home, 'outside.mp4'), 'not in the clips folder');
  // A second name of the accounts file, in the clips folder under a clip's name.
  linkSync(join(settings.dataDir, 'accounts.json'), join(clipsDir, 'hard-accounts.mp4'));
  const before = (await bodies('POST /upload')).length;
  for (const path of [
    join(settings.dataDir, 'accounts.json'),
    join(settings.dataDir, 'social-sessions.json'),
    join(configDir, 'settings.json'),
    '/etc/passwd',
    join(clipsDir, '..', 'outside.mp4'),
    join(clipsDir, 'hard-accounts.mp4'),
  ]) {
    const refused = await call('social_upload', { path });
    assert.equal(refused.err, `Only a clip from the clips folder or a file you picked to send can be sent: ${path}`);
  }
  assert.equal((await bodies('POST /upload')).length, before, 'nothing reached the service');
  const sent = await call('social_upload', { path: clip });
  assert.ok(typeof sent.ok?.url === 'string', JSON.stringify(sent));
  assert.equal((await bodies('POST /upload')).length, before + 1);
});
