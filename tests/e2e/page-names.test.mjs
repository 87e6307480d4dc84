// Every control a user can reach has a name in the real view, in both languages: on both steps of
// the onboarding a first start shows, on every page of the sidebar (the settings among them), each
// tab of an instance page, the accounts page, the clip settings, the new-instance dialog, the
// friends page with a chat open and the command palette, each visible control's accessible name as
// WebKit computes it (WebDriver's computed label) is not empty. The switches of the settings and of
// an instance's settings tab are named by their visible labels.
//
// And the keyboard's focus goes where a screen reader's user looks for it: closing the palette
// gives it back to the sidebar button that had it, at the largest and the least window size; the
// palette's entries are options of a list box its field points into; the new-instance dialog's
// Create leaves it on the new instance's page; the player's seek line is a slider the keys move.
import { test, before, after } from 'node:test';
import { waitFor } from './webdriver.mjs';
import assert from 'node:assert/strict';
import { KEY, finish, js, nav, playerSaid, prepare, resizeWindow, s, settled, shot, start, stop, until } from './layout-kit.mjs';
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
  cs: { settings: 'Nastavení', clips: 'Klipy', friends: 'Přátelé', newInstance: 'Nová instance', next: 'Pokračovat', skip: 'Přeskočit', welcome: 'Vítej v' },
  en: { settings: 'Settings', clips: 'Clips', friends: 'Friends', newInstance: 'New instance', next: 'Continue', skip: 'Skip', welcome: 'Welcome to' },
};

for (const language of ['cs', 'en']) {
  test(`every control shown has a name, the switches their rows' labels (${language})`, async () => {
    const t = TEXTS[language];
    const found = [];
    const check = async (where) => found.push(...(await nameless(`${language} ${where}`)));

    // A first start: the onboarding, in the language chosen on its first step.
    await stop();
    await start({ fresh: true });
    await until('return !!document.querySelector(".onboarding .path-end")', 'the onboarding');
    await clickText('.onboarding .chip', language === 'en' ? 'English' : 'Čeština');
    await until('return document.querySelector(".onboarding h1")?.textContent.startsWith(arguments[0])', 'the onboarding in its language', 15000, [t.welcome]);
    await settled('the onboarding');
    await check('onboarding, first step');
    await clickText('.onboarding .modal-foot .btn', t.next);
    await until('return !!document.querySelector(".onboarding .ms-btn")', "the onboarding's account step");
    await settled("the onboarding's account step");
    await check('onboarding, account step');
    await js('document.querySelector(".onboarding .offline-open").click(); return 1');
    await until('return !!document.querySelector(".onboarding .offline-form input")', 'the offline account form');
    await settled('the offline account form');
    await check('onboarding, offline account');

    await stop();
    await start({ language });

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

// Keys by their WebDriver names.
const ARROW = { down: '\uE015', right: '\uE014', home: '\uE011' };
// Waits until the desktop player was asked for a method matching `pattern`.
const waitForSaid = (pattern, what) => waitFor(() => playerSaid().some((line) => pattern.test(line)), 15000, what);
// The element holding the focus, as a short text.
const FOCUSED = 'const a = document.activeElement; return a ? a.outerHTML.slice(0, 100) : "none"';

for (const language of ['cs', 'en']) {
  test(`the focus comes back from the palette and the new-instance dialog, the palette is a list box, the seek line a slider (${language})`, async () => {
    const t = TEXTS[language];
    await stop();
    await start({ language });

    // Ctrl+K from a sidebar button, then Escape: the focus is on that button again.
    for (const [width, height] of [[1280, 800], [480, 520]]) {
      await resizeWindow(width, height);
      await js('document.querySelectorAll(".sidebar .nav-scroll .navbtn")[1].focus(); return 1');
      await until('return document.activeElement === document.querySelectorAll(".sidebar .nav-scroll .navbtn")[1]', 'the focus on the sidebar button');
      await s().openPalette();
      // The field is a combo box over the list box; the chosen entry is its active descendant and
      // moves with the arrows.
      const list = await js(`const f = document.activeElement, box = document.getElementById(f.getAttribute('aria-controls'));
        const chosen = () => document.getElementById(f.getAttribute('aria-activedescendant'));
        const first = chosen();
        return { role: f.getAttribute('role'), box: box?.getAttribute('role'), options: box?.querySelectorAll('[role=option]').length ?? 0,
          chosen: first?.getAttribute('role') === 'option' && first.getAttribute('aria-selected') === 'true' && first.classList.contains('on') };`);
      assert.deepEqual({ ...list, options: list.options > 0 }, { role: 'combobox', box: 'listbox', options: true, chosen: true }, `the palette at ${width}x${height}`);
      const before = await js('return document.activeElement.getAttribute("aria-activedescendant")');
      await s().press(ARROW.down);
      await until('const f = document.activeElement, o = document.getElementById(f.getAttribute("aria-activedescendant")); return f.getAttribute("aria-activedescendant") !== arguments[0] && o?.classList.contains("on")', 'the next entry chosen', 15000, [before]);
      await s().press(KEY.escape);
      await until('return !document.querySelector(".cp")', 'the palette closed');
      const back = await js('return document.activeElement === document.querySelectorAll(".sidebar .nav-scroll .navbtn")[1]');
      assert.ok(back, `the focus after Escape at ${width}x${height}: ${await js(FOCUSED)}`);
    }
    await resizeWindow(1280, 800);

    // The new-instance dialog, opened from the keyboard and made to create a bare vanilla instance:
    // the focus lands on the new instance's page, on its name.
    await nav(1);
    await until('const b = [...document.querySelectorAll(".page-head .btn")].find((b) => b.textContent.includes(arguments[0])); b?.focus(); return document.activeElement === b', 'the New instance button focused', 15000, [t.newInstance]);
    await s().press(KEY.enter);
    await s().dialogReady('.newinst');
    await js('document.querySelector(".newinst .ni-pack.on")?.click(); return 1');
    await until('return !document.querySelector(".newinst .ni-pack.on")', 'no pack chosen');
    await js('document.querySelector(".newinst .ni-opt input[type=checkbox]").click(); return 1');
    await until('return !document.querySelector(".newinst .ni-opt input[type=checkbox]").checked', 'the optimisation off');
    await clickText('.newinst .chip', 'Vanilla');
    await until('const b = document.querySelector(".newinst .modal-foot .btn.primary"); return !!b && !b.disabled', 'Create enabled', 20000);
    await js('document.querySelector(".newinst .modal-foot .btn.primary").focus(); return 1');
    await s().press(KEY.enter);
    await until('return !document.querySelector(".newinst") && !!document.querySelector(".ibanner-name")', 'the new instance\'s page', 30000);
    await until('return document.activeElement === document.querySelector(".ibanner-name")', "the focus on the new instance's name", 10000).catch(async (e) => {
      throw new Error(`${e.message}; it is on ${await js(FOCUSED)}`);
    });

    // The player's seek line: a named slider the keyboard moves.
    const line = await js(`const l = document.querySelector('.mplayer .mp-bar .line');
      return { role: l.getAttribute('role'), tab: l.tabIndex, min: l.getAttribute('aria-valuemin'), max: l.getAttribute('aria-valuemax'),
        now: Number(l.getAttribute('aria-valuenow')), text: l.getAttribute('aria-valuetext') };`);
    assert.deepEqual({ role: line.role, tab: line.tab, min: line.min, max: line.max }, { role: 'slider', tab: 0, min: '0', max: '245' });
    assert.ok(line.now >= 61 && line.text.includes('4:05'), JSON.stringify(line));
    assert.equal(await nameOf('.mplayer .mp-bar .line'), language === 'en' ? 'Position in the track' : 'Pozice ve skladbě');
    await js('document.querySelector(".mplayer .mp-bar .line").focus(); return 1');
    await s().press(ARROW.home);
    await waitForSaid(/^SetPosition \(.*, int64 0\)$/, 'Home to seek to the start');
    await s().press(ARROW.right);
    await waitForSaid(/^SetPosition \(.*, int64 6[6-9]\d{6}\)$/, 'the right arrow to seek five seconds on');
  });
}
