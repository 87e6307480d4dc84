// Every control a user can reach has a name in the real view, in both languages: on every page of
// the sidebar (the settings among them), each tab of an instance page, the accounts page, the clip
// settings, the new-instance dialog, the friends page with a chat open and the command palette,
// each visible control's accessible name as WebKit computes it (WebDriver's computed label) is not
// empty. The switches of the settings and of an instance's settings tab are named by their visible
// labels.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { finish, js, nav, prepare, s, settled, start, stop, until } from './layout-kit.mjs';
import { SOCIAL_FAKE } from './social-fake.mjs';

before(prepare);
after(finish);

// The controls shown in the window, each marked so that the driver can find them.
const MARK_CONTROLS = `
for (const el of document.querySelectorAll('[data-name-probe]')) el.removeAttribute('data-name-probe');
const CONTROLS = 'button, input:not([type=hidden]), select, textarea, a[href], [role=button], [role=switch], [role=checkbox], [role=tab], [role=option], [role=slider], [role=combobox], [contenteditable=true]';
let n = 0;
for (const el of document.querySelectorAll(CONTROLS)) {
  const r = el.getBoundingClientRect();
  const cs = getComputedStyle(el);
  // A switch's input is drawn by its label: it counts where its label is seen.
  const drawn = el.closest('label.switch') ?? el;
  const d = drawn.getBoundingClientRect();
  if ((r.width < 1 || r.height < 1) && (d.width < 1 || d.height < 1)) continue;
  if (getComputedStyle(drawn).visibility === 'hidden' || cs.display === 'none') continue;
  el.setAttribute('data-name-probe', String(n++));
}
return n;`;

// The controls of the window without a name, as "where: html" items.
async function nameless(where) {
  await js(MARK_CONTROLS);
  const found = await s().cmd('POST', '/elements', { using: 'css selector', value: '[data-name-probe]' });
  const out = [];
  for (const el of found) {
    const id = Object.values(el)[0];
    const name = String(await s().cmd('GET', `/element/${id}/computedlabel`)).trim();
    if (name) continue;
    const html = await s().cmd('POST', '/execute/sync', { script: 'return arguments[0].outerHTML.slice(0, 120)', args: [el] });
    out.push(`${where}: ${html}`);
  }
  return out;
}
// The computed name of the first control matching `css`.
const nameOf = async (css) => {
  const el = await s().cmd('POST', '/element', { using: 'css selector', value: css });
  return String(await s().cmd('GET', `/element/${Object.values(el)[0]}/computedlabel`)).trim();
};
const clickText = (css, pattern) =>
  until('const b = [...document.querySelectorAll(arguments[0])].find((e) => new RegExp(arguments[1]).test(e.textContent)); b?.click(); return !!b', `${css} ${pattern}`, 15000, [css, pattern]);

// The visible label of each switch in a settings row, and the name WebKit gives the switch.
const SWITCH_ROWS = `return [...document.querySelectorAll('.page-wrap .set-row label.switch input')].map((i, n) => {
  i.setAttribute('data-switch-probe', String(n));
  return i.closest('.set-row').querySelector('.set-text b')?.textContent ?? '';
});`;
async function switchNames(where) {
  const labels = await js(SWITCH_ROWS);
  const out = [];
  for (let n = 0; n < labels.length; n++) {
    const name = await nameOf(`[data-switch-probe="${n}"]`);
    if (name !== labels[n]) out.push(`${where}: the switch of "${labels[n]}" named "${name}"`);
  }
  return out;
}

const TEXTS = {
  cs: { settings: 'Nastavení', clips: 'Klipy', friends: 'Přátelé', newInstance: 'Nová instance' },
  en: { settings: 'Settings', clips: 'Clips', friends: 'Friends', newInstance: 'New instance' },
};

for (const language of ['cs', 'en']) {
  test(`every control shown has a name, the switches their rows' labels (${language})`, async () => {
    const t = TEXTS[language];
    await stop();
    await start({ language });
    const found = [];
    const check = async (where) => found.push(...(await nameless(`${language} ${where}`)));

    // The pages of the sidebar.
    const count = await js('return document.querySelectorAll(".sidebar .nav-scroll .navbtn:not(.music-nav)").length');
    for (let i = 0; i < count; i++) {
      await nav(i);
      await check(await js('return document.querySelectorAll(".sidebar .nav-scroll .navbtn:not(.music-nav)")[arguments[0]].getAttribute("aria-label")', [i]));
    }

    // The settings (every section on one page): each switch named by its row's title.
    await js('[...document.querySelectorAll(".sidebar .navbtn")].find((b) => b.getAttribute("aria-label") === arguments[0]).click(); return 1', [t.settings]);
    await until('return document.querySelectorAll(".set-nav-item").length > 0', 'the settings');
    await settled('the settings');
    found.push(...(await switchNames(`${language} settings`)));

    // The accounts page.
    await js('document.querySelector(".account-card").click(); return 1');
    await settled('the accounts page');
    await check('accounts');

    // Each tab of an instance page, its settings tab's switches named by their rows.
    await nav(1);
    await until('const c = document.querySelector(".icard-name"); c?.click(); return !!c', 'the instance card');
    await until('return !!document.querySelector(".ibanner-name")', 'the instance page');
    const tabs = await js('return document.querySelectorAll(".instance-page .tabs [role=tab]").length');
    for (let i = 0; i < tabs; i++) {
      await js('document.querySelectorAll(".instance-page .tabs [role=tab]")[arguments[0]].click(); return 1', [i]);
      await until('return document.querySelectorAll(".instance-page .tabs [role=tab]")[arguments[0]].getAttribute("aria-selected") === "true"', 'the tab', 15000, [i]);
      await settled('the instance tab');
      const tab = await js('return document.querySelectorAll(".instance-page .tabs [role=tab]")[arguments[0]].textContent', [i]);
      await check(`instance, ${tab}`);
      found.push(...(await switchNames(`${language} instance, ${tab}`)));
    }

    // The new-instance dialog.
    await nav(1);
    await clickText('.page-head .btn', t.newInstance);
    await until('return !!document.querySelector(".newinst .ni-opt") && document.activeElement?.closest(".modal")', 'the new-instance dialog holding the focus');
    await check('new instance');
    await js('document.querySelector(".modal .modal-head .btn.icon").click(); return 1');
    await until('return !document.querySelector(".modal")', 'the dialog closed');

    // The clip settings.
    await js('[...document.querySelectorAll(".sidebar .navbtn")].find((b) => b.getAttribute("aria-label") === arguments[0]).click(); return 1', [t.clips]);
    await until(
      `if (document.querySelector(".clip-settings .hotkey-btn")) return true;
       const b = [...document.querySelectorAll(".clips-page .page-head .btn")].at(-1);
       if (b && !b.disabled) b.click();
       return false`,
      'the clip settings',
      20000,
    );
    await settled('the clip settings');
    await check('clip settings');
    await js('document.querySelector(".modal .modal-head .btn.icon").click(); return 1');
    await until('return !document.querySelector(".modal")', 'the dialog closed');

    // The friends page signed in, with a chat open.
    await js(SOCIAL_FAKE);
    await js('window.__sf.status = { signedIn: true, uuid: "me-uuid" }; return 1');
    await js('[...document.querySelectorAll(".sidebar .navbtn")].find((b) => b.getAttribute("aria-label") === arguments[0]).click(); return 1', [t.friends]);
    await until('return document.querySelectorAll(".frow.friend").length === 3', 'the friend list');
    await js('[...document.querySelectorAll(".frow.friend")].find((r) => r.textContent.includes("Alex")).click(); return 1');
    await until('return document.querySelectorAll(".chat-list .msg").length === 5', 'the history');
    await settled('the chat');
    await check('friends, a chat');

    // The command palette.
    await js('document.querySelector(".tb-search").click(); return 1');
    await until('return !!document.querySelector(".cp-input input") && document.activeElement === document.querySelector(".cp-input input")', 'the palette holding the focus');
    await settled('the palette');
    await check('the palette');

    assert.deepEqual(found, []);
  });
}
