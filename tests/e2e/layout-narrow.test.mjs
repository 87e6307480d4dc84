// What a new user reads in a small window, in both languages: an instance's page leaves at least
// half the window's height to its tab (its tabs on one row that brings the chosen one into view),
// the log tab's filter keeps a width fit for typing, the clip settings and the profile editor read
// whole; the version tiles stay whole above their own scroll bar at every size that shows it, on
// every visit; the title bar's server logos and the new-instance dialog's fields carry names; and
// a new user's first pages there read whole: the palette's placeholder and key hints, the empty
// instances page's own New instance button in its first view above the player, and the clips
// page's seconds beside their unit.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { CONTROLS_OVERLAP, CUT_TEXTS, KEY, LAYOUT_FAULTS, call, finish, js, nothingUnderPlayer, prepare, resizeWindow, s, settled, shot, start, stop, until } from './layout-kit.mjs';
import { SOCIAL_FAKE } from './social-fake.mjs';

before(prepare);
after(finish);

const LABELS = { home: ['Domů', 'Home'], instances: ['Instance', 'Instances'], friends: ['Přátelé', 'Friends'], clips: ['Klipy', 'Clips'] };
const go = async (page) => {
  await js('const b = [...document.querySelectorAll(".sidebar .navbtn")].find((b) => arguments[0].includes(b.getAttribute("aria-label"))); b.click(); return 1', [LABELS[page]]);
  await settled(page);
};
const closeDialog = async () => {
  await js('document.querySelector(".modal .modal-head .btn").click(); return 1');
  await until('return !document.querySelector(".overlay .modal")', 'the dialog closed');
};

// How many lines the text under each element takes (a line starts below the middle of the last).
const LINES = `return [...document.querySelectorAll(arguments[0])].map((el) => {
  const range = document.createRange();
  range.selectNodeContents(el);
  const rects = [...range.getClientRects()].filter((q) => q.width > 0).sort((a, b) => a.top - b.top);
  let lines = 0, bottom = -Infinity;
  for (const q of rects) if (q.top > bottom - q.height / 2) (lines++, (bottom = q.bottom));
  return [el.textContent, lines];
});`;
const wrapped = async (selector) => (await js(LINES, [selector])).filter(([, n]) => n > 1).map(([t, n]) => `on ${n} lines: ${t}`);
const faults = async (root) => [...(await js(CUT_TEXTS(root))), ...(await js(LAYOUT_FAULTS(root)))];

test('the least window size: the instance page, its log tab, the clip settings and the profile editor read whole', async () => {
  const found = [];
  const note = (where, list) => list.length && found.push(`${where}:\n    ${list.join('\n    ')}`);
  for (const language of ['cs', 'en']) {
    await stop();
    await start({ language });
    await js(SOCIAL_FAKE);
    await resizeWindow(480, 520);

    // The banner and the tabs take at most the upper half of the window.
    await go('instances');
    await until('const c = [...document.querySelectorAll(".icard-name")].find((e) => e.textContent === "Survival"); c?.click(); return !!c', 'the instance cards');
    await until('return document.querySelectorAll(".ct-row").length >= 14', 'the content list', 20000);
    await settled('the instance page');
    await shot(`narrow-${language}-instance.png`);
    const tabs = await js('return Math.round(document.querySelector(".instance-page > .tabs").getBoundingClientRect().bottom)');
    if (tabs > 260) note(`instance page ${language}`, [`the banner and the tabs reach ${tabs} px down a 520 px window`]);

    // The log tab, chosen in the tab row, shows whole there; its filter keeps a width fit for
    // typing, its placeholder whole, and no tool lies over it.
    await js('[...document.querySelectorAll(".instance-page > .tabs .tab")].find((t) => t.textContent === "Log").click(); return 1');
    await until('return !!document.querySelector(".log-tab .logbox")', 'the log tab');
    await settled('the log tab');
    await shot(`narrow-${language}-log.png`);
    const log = await js(`const f = document.querySelector('.log-tools .search-field input');
      const cs = getComputedStyle(f);
      const c = document.createElement('canvas').getContext('2d');
      c.font = cs.font;
      const tab = document.querySelector('.instance-page > .tabs .tab.on').getBoundingClientRect(), row = document.querySelector('.instance-page > .tabs').getBoundingClientRect();
      return { width: Math.round(f.getBoundingClientRect().width), room: f.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight), text: Math.ceil(c.measureText(f.placeholder).width),
        tabShown: tab.left >= row.left - 0.5 && tab.right <= row.right + 0.5 };`);
    note(`log tab ${language}`, [
      ...(log.width < 200 || log.room < log.text ? [`the filter ${log.width} px wide, ${log.room} px for a ${log.text} px placeholder`] : []),
      ...(log.tabShown ? [] : ['the chosen tab out of view in the tab row']),
      ...(await js(CONTROLS_OVERLAP('.log-tools'))),
    ]);

    await go('clips');
    await until('const b = [...document.querySelectorAll(".clips-page .page-head .btn")].at(-1); if (b && !b.disabled) b.click(); return !!document.querySelector(".clip-settings")', 'the clip settings', 20000);
    await settled('the clip settings');
    await shot(`narrow-${language}-clip-settings.png`);
    // The clips folder's path (long in this test's home) may wrap at its blank.
    const dir = (await call('clips_get_settings')).ok.clipsDir.slice(0, 30);
    note(`clip settings ${language}`, (await faults('.clip-settings')).filter((f) => !f.includes(dir)));
    await closeDialog();

    // The profile editor's preview: every stat whole, its value and its word each on one line.
    await go('friends');
    if ((await until('return document.querySelector(".social-signin") ? "out" : document.querySelector(".frow.friend") ? "in" : null', 'the friends page')) === 'out')
      await js('document.querySelector(".social-signin .btn.primary").click(); return 1');
    await until('const b = document.querySelector("[aria-label=\\"Upravit profil\\"], [aria-label=\\"Edit profile\\"]"); if (b && !b.disabled) b.click(); return !!document.querySelector(".profile-editor")', 'the profile editor');
    await settled('the profile editor');
    await js('document.querySelector(".profile-editor .pstats").scrollIntoView({ block: "center" }); return 1');
    await shot(`narrow-${language}-profile-editor.png`);
    note(`profile editor ${language}`, [...(await faults('.profile-editor .pstats')), ...(await wrapped('.profile-editor .pstat > *'))]);
    await closeDialog();
  }
  assert.ok(found.length === 0, found.join('\n'));
});

// A new user's home (no instance, no clip yet) at the least size.
test('the least window size, nothing made yet: the palette, the empty instances page and the clips page read whole', async () => {
  const found = [];
  const note = (where, list) => list.length && found.push(`${where}:\n    ${list.join('\n    ')}`);
  for (const language of ['cs', 'en']) {
    await stop();
    await start({ language, offline: true });
    await resizeWindow(480, 520);

    // The palette as it opens: its field holds the focus, its placeholder ends in an ellipsis
    // there, and each key's hint stays on one line.
    await s().openPalette();
    await settled('the palette');
    await shot(`narrow-${language}-palette.png`);
    note(`palette ${language}`, [...(await faults('.cp')), ...(await wrapped('.cp-foot > span'))]);
    await s().press(KEY.escape);
    await until('return !document.querySelector(".cp")', 'the palette closed');

    // The empty instances page: its New instance button whole in the page's first view, not at
    // the page area's foot against the player.
    await go('instances');
    await until('return !!document.querySelector(".instances-page .empty .btn")', 'the empty instances page');
    await shot(`narrow-${language}-instances-empty.png`);
    const button = await js(`const b = document.querySelector('.instances-page .empty .btn').getBoundingClientRect();
      const w = document.querySelector('.page-wrap'), r = w.getBoundingClientRect();
      return { top: Math.round(b.top), bottom: Math.round(b.bottom), foot: Math.round(r.top + w.clientTop + w.clientHeight) };`);
    if (button.bottom > button.foot) note(`empty instances page ${language}`, [`New instance at ${button.top}-${button.bottom} px, the page's first view ends at ${button.foot} px`]);
    await nothingUnderPlayer(`the empty instances page (${language})`);

    // The clips page with no clip yet: its hint's seconds keep their unit.
    await go('clips');
    await until('return !!document.querySelector(".clips-page .empty")', 'the empty clips page', 20000);
    await js('document.querySelector(".clips-page .empty").scrollIntoView({ block: "center" }); return 1');
    await settled('the clips page');
    await shot(`narrow-${language}-clips-empty.png`);
    note(`clips page ${language}`, await faults('.clips-page'));
  }
  assert.ok(found.length === 0, found.join('\n'));
});

// The row has its own sideways scroll bar where the tiles are wider than the page; whether the
// engine counted that bar in the row's height differed from one visit to the next.
test('the version tiles stay whole above their scroll bar at every size, on every visit', async () => {
  await stop();
  await start();
  const cut = [];
  for (const [width, height] of [[1100, 700], [960, 600], [720, 600], [480, 520]]) {
    await resizeWindow(width, height);
    for (let visit = 1; visit <= 3; visit++) {
      await go('clips');
      await go('home');
      await until('return document.querySelectorAll(".version-row .vcard").length > 0', 'the version tiles');
      const row = await js(`const row = document.querySelector('.version-row');
        const r = row.getBoundingClientRect(), foot = r.top + row.clientTop + row.clientHeight;
        const low = Math.max(...[...row.querySelectorAll('.vcard')].map((t) => t.getBoundingClientRect().bottom));
        return { bar: row.offsetHeight - row.clientHeight, over: Math.round(low - foot) };`);
      if (row.over > 0) cut.push(`${width}x${height}, visit ${visit}: the tiles reach ${row.over} px under the row's ${row.bar} px scroll bar`);
    }
    await shot(`narrow-home-tiles-${width}.png`);
  }
  assert.deepEqual(cut, []);
});

// The accessible name WebKit gives each element matching `selector` (answered by the driver).
const names = async (selector) => {
  const found = await s().cmd('POST', '/elements', { using: 'css selector', value: selector });
  const out = [];
  for (const el of found) {
    const id = Object.values(el)[0];
    const [html, placeholder] = await s().cmd('POST', '/execute/sync', { script: 'const e = arguments[0]; return [e.outerHTML.slice(0, 90), e.getAttribute("placeholder")];', args: [el] });
    out.push({ html, placeholder, name: (await s().cmd('GET', `/element/${id}/computedlabel`)).trim() });
  }
  return out;
};
// Controls without a name, or named only by their placeholder (which leaves once something is typed).
const nameless = (list) => list.filter((c) => !c.name || c.name === c.placeholder).map((c) => `${c.name ? 'named by its placeholder' : 'no name'}: ${c.html}`);

test('the title bar\'s server logos and the new-instance dialog\'s fields have names in both languages', async () => {
  const found = [];
  for (const language of ['cs', 'en']) {
    await stop();
    await start({ language });
    await resizeWindow(1280, 800);
    await until('return document.querySelectorAll(".tb-quick .tb-server").length === 2', 'the server logos');
    const logos = await names('.tb-quick .tb-server');
    found.push(...nameless(logos).map((f) => `title bar ${language}: ${f}`));
    assert.deepEqual(logos.map((l) => l.name), language === 'cs' ? ['Připojit: Corvane SMP', 'Připojit: Brisolm'] : ['Join: Corvane SMP', 'Join: Brisolm']);
    await go('instances');
    await until('const b = [...document.querySelectorAll(".page-head .btn")].find((b) => /Nová instance|New instance/.test(b.textContent)); b?.click(); return !!b', 'the new-instance button');
    await until('return !!document.querySelector(".newinst .ni-opt")', 'the new-instance dialog');
    found.push(...nameless(await names('.newinst input, .newinst textarea, .newinst button')).map((f) => `new instance ${language}: ${f}`));
    await js('document.querySelectorAll(".newinst .ni-tabs button")[1].click(); return 1');
    await until('return !!document.querySelector(".newinst .ni-import textarea")', 'the import tab');
    found.push(...nameless(await names('.newinst .ni-import textarea, .newinst .ni-import button')).map((f) => `new instance, import ${language}: ${f}`));
    await closeDialog();
  }
  assert.deepEqual(found, []);
});
