// The friends page against the fake of the maker's service, through the launcher's own social
// client: an offline player creates a password, sees the signed-in page, asks for a friend and
// saves a status; after a restart the remembered sign-in skips the password card.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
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
const goFriends = (label) => js('document.querySelector(`.sidebar .navbtn[aria-label="${arguments[0]}"]`).click(); return 1', [label]);

before(async () => {
  fake = spawn(process.env.CV_E2E_FAKE_SOCIAL, [], { stdio: ['pipe', 'pipe', 'inherit'] });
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
  await js('location.reload(); return 1');
  await until('return !!document.querySelector(".shell") && !document.querySelector(".splash")', 'the page after the reload', 30000);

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
  await js('document.querySelector(".add-friend .btn").click(); return 1');
  await until('return [...document.querySelectorAll(".toast")].some((t) => t.textContent.includes("Žádost poslána hráči Alex"))', 'the request sent');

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
