// Room to work in, as a new user meets it in both languages: a chat keeps a typing field that
// shows a good part of a long message beside the friend list and the player at every window size
// (280 px from 720 px wide up, 200 px at the least size), its placeholder whole; with nothing
// playing the player takes no more of the window's foot than with a track, and says so whole or
// with an ellipsis; at the least size an instance page shows its six tabs whole, mods in its
// content tab's first view and a profile name field fit for typing; and the refusal to play
// without an account keeps the words that say where accounts are added on one line. Czech in one
// theme, English in another.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { CONTROLS_OVERLAP, CUT_TEXTS, OVERLAPS, UNDER_PLAYER, finish, js, musicOff, musicOn, nothingUnderPlayer, prepare, resizeWindow, settled, shot, start, stop, until } from './layout-kit.mjs';
import { SOCIAL_FAKE } from './social-fake.mjs';

before(prepare);
after(finish);

const SIZES = [[1280, 800], [1100, 700], [960, 600], [720, 600], [480, 520]];
// Czech in the default theme, English in the light-accented mono one.
const THEMES = { cs: { language: 'cs' }, en: { language: 'en', bgStyle: 'mono', accentColor: '#e5e5e5' } };
const LABELS = { home: ['Domů', 'Home'], instances: ['Instance', 'Instances'], friends: ['Přátelé', 'Friends'] };
const go = async (page) => {
  await js('const b = [...document.querySelectorAll(".sidebar .navbtn")].find((b) => arguments[0].includes(b.getAttribute("aria-label"))); b.click(); return 1', [LABELS[page]]);
  await settled(page);
};

// A field's width, the room its text has and the width its placeholder asks for.
const FIELD = `const f = document.querySelector(arguments[0]);
  const cs = getComputedStyle(f);
  const c = document.createElement('canvas').getContext('2d');
  c.font = cs.font;
  return { width: Math.round(f.getBoundingClientRect().width), room: Math.floor(f.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight)),
    placeholder: Math.ceil(c.measureText(f.placeholder).width), text: f.placeholder };`;
const field = (selector) => js(FIELD, [selector]);
// Puts a text into a field as typing leaves it: the value, an input event, the caret at its end.
const TYPE_INTO = `const f = document.querySelector(arguments[0]);
  f.focus();
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(f, arguments[1]);
  f.dispatchEvent(new Event('input', { bubbles: true }));
  f.setSelectionRange(f.value.length, f.value.length);
  f.scrollLeft = f.scrollWidth;
  return 1;`;

const MESSAGE = {
  cs: 'Večer stavíme hrad u řeky, vezmi krumpáč, jídlo a louče. Sraz: vně ty mapy!',
  en: 'Tonight we build the castle by the river; bring a pickaxe, food and torches',
};

test('a chat keeps a typing field fit for a long message beside the friend list and the player, at every size in both languages', async (t) => {
  const found = [];
  const note = (where, list) => list.length && found.push(`${where}:\n    ${list.join('\n    ')}`);
  for (const language of ['cs', 'en']) {
    await stop();
    await start(THEMES[language]);
    await js(SOCIAL_FAKE);
    await go('friends');
    await until('return !!document.querySelector(".social-signin")', 'the sign-in card');
    await js('document.querySelector(".social-signin .btn.primary").click(); return 1');
    await until('return document.querySelectorAll(".frow.friend").length === 3', 'the friend list');
    await js('[...document.querySelectorAll(".frow.friend")].find((r) => r.textContent.includes("Alex")).click(); return 1');
    await until('return document.querySelectorAll(".chat-list .msg").length === 5', 'the history');
    for (const [width, height] of SIZES) {
      await resizeWindow(width, height);
      const where = `${language} ${width}x${height}`;
      const least = width >= 720 ? 280 : 200;
      // Empty: the placeholder reads whole.
      await js(TYPE_INTO, ['.composer .input', '']);
      await settled('the empty composer');
      const empty = await field('.composer .input');
      // A long message typed: the field shows a good part of it.
      await js(TYPE_INTO, ['.composer .input', MESSAGE[language]]);
      await settled('the composer with a message');
      await shot(`room-chat-${language}-${width}.png`);
      const typed = await field('.composer .input');
      const list = await js('return Math.round(document.querySelector(".chat-list").getBoundingClientRect().height)');
      t.diagnostic(`chat ${where}: the field ${typed.width} px, the message list ${list} px high`);
      note(`chat ${where}`, [
        ...(typed.width < least ? [`the typing field ${typed.width} px wide (at least ${least})`] : []),
        ...(empty.room < empty.placeholder ? [`the placeholder "${empty.text}" asks for ${empty.placeholder} px, the field has ${empty.room}`] : []),
        ...(list < 120 ? [`the message list only ${list} px high`] : []),
        ...(await js(OVERLAPS('.chat', '.composer .btn, .composer .input'))),
        ...(await js(CONTROLS_OVERLAP('.chat'))),
        ...(await js(CUT_TEXTS('.chat'))),
        ...(await js(UNDER_PLAYER)).map((c) => 'under the player: ' + c),
      ]);
      // Sent with Enter from the field, whatever row the buttons took.
      if (width === 480) {
        await js(`const f = document.querySelector('.composer .input');
          f.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true })); return 1`);
        await until('return window.__sf.posts.some(([p, b]) => p === "/messages" && b.body === arguments[0])', 'the message sent', 15000, [MESSAGE[language]]);
        await until('return document.querySelector(".composer .input").value === ""', 'the field cleared');
      }
    }
    await resizeWindow(1280, 800);
    assert.ok(await js('return !!document.querySelector(".friends .fl .frow.friend")'), `the friend list beside the chat at 1280x800 (${language})`);
  }
  assert.ok(found.length === 0, found.join('\n'));
});

// The player's height and the band at the window's foot that the page area leaves it.
const PLAYER_ROOM = `const p = document.querySelector('.mplayer').getBoundingClientRect();
  const w = document.querySelector('.page-wrap').getBoundingClientRect();
  return { height: Math.round(p.height), width: Math.round(p.width), band: Math.round(innerHeight - w.bottom) };`;
// The empty player's texts: the title whole, the hint whole or ending in an ellipsis, each on one
// line, and the button that opens the music app inside the player.
const EMPTY_PLAYER = `const p = document.querySelector('.mplayer');
  const b = p.querySelector('.mp-empty b'), hint = p.querySelector('.mp-empty small'), btn = p.querySelector('.mp-empty .btn');
  const lines = (el) => { const r = document.createRange(); r.selectNodeContents(el); return new Set([...r.getClientRects()].filter((q) => q.width > 0).map((q) => Math.round(q.top))).size; };
  const box = p.getBoundingClientRect(), q = btn.getBoundingClientRect();
  const bad = [];
  if (b.scrollWidth > b.clientWidth + 1) bad.push('the title cut: ' + b.textContent);
  if (lines(b) > 1 || lines(hint) > 1) bad.push('a text on more than one line');
  if (hint.scrollWidth > hint.clientWidth + 1 && getComputedStyle(hint).textOverflow !== 'ellipsis') bad.push('the hint cut without an ellipsis');
  if (hint.scrollWidth > hint.clientWidth + 1 && hint.closest('[title]')?.title !== hint.textContent) bad.push('a shortened hint without its whole text as a tip');
  if (q.left < box.left || q.right > box.right || q.top < box.top || q.bottom > box.bottom) bad.push('the button outside the player');
  return { bad, hint: hint.textContent, whole: hint.scrollWidth <= hint.clientWidth + 1 };`;

test('with nothing playing the player takes no more room than with a track, at every size in both languages', async (t) => {
  const found = [];
  const note = (where, list) => list.length && found.push(`${where}:\n    ${list.join('\n    ')}`);
  for (const language of ['cs', 'en']) {
    await stop();
    await start(THEMES[language]);
    const track = {};
    for (const [width, height] of SIZES) {
      await resizeWindow(width, height);
      await go('home');
      track[width] = await js(PLAYER_ROOM);
    }
    await musicOff();
    for (const [width, height] of SIZES) {
      await resizeWindow(width, height);
      await go('home');
      const where = `${language} ${width}x${height}`;
      await shot(`room-player-empty-${language}-${width}.png`);
      const empty = await js(PLAYER_ROOM);
      const texts = await js(EMPTY_PLAYER);
      t.diagnostic(`player ${where}: ${track[width].height} px high with a track (band ${track[width].band}), ${empty.height} px with nothing playing (band ${empty.band}, ${empty.width} px wide, the hint ${texts.whole ? 'whole' : 'shortened'})`);
      note(`player ${where}`, [
        ...(empty.height > track[width].height ? [`${empty.height} px high with nothing playing, ${track[width].height} px with a track`] : []),
        ...(empty.band > track[width].band ? [`a band of ${empty.band} px at the foot with nothing playing, ${track[width].band} px with a track`] : []),
        ...texts.bad,
        ...(await js(CUT_TEXTS('.mplayer'))),
        ...(await js(CONTROLS_OVERLAP('.mplayer'))),
      ]);
      await nothingUnderPlayer(`home with nothing playing (${where})`);
    }
    await musicOn();
  }
  assert.ok(found.length === 0, found.join('\n'));
});

// The instance page's tab row: a tab lies whole in the row's visible part, or where the row goes on
// beyond an end (a tab cut there, or further tabs), that end says so with an arrow held over it.
const TABS_SHOWN = `const row = document.querySelector('.instance-page > .tabs');
  const box = row.getBoundingClientRect();
  const bad = [];
  const marked = (x) => !!document.elementFromPoint(x, (box.top + box.bottom) / 2)?.closest('.tabs-more[title]');
  const beyond = { start: false, end: false };
  for (const t of row.querySelectorAll('.tab')) {
    const r = t.getBoundingClientRect();
    if (r.left < box.left - 0.5) beyond.start = true;
    if (r.right > box.right + 0.5) beyond.end = true;
  }
  if (beyond.start && !marked(box.left + 4)) bad.push('tabs lie before the start of the row with nothing there to say so');
  if (beyond.end && !marked(box.right - 4)) bad.push('tabs lie past the end of the row with nothing there to say so');
  return { bad, beyond };`;
const tabsShown = async (where) => {
  const { bad, beyond } = await js(TABS_SHOWN);
  const out = [...bad];
  // The arrow brings the far tabs whole into view.
  for (const [side, edge, index] of [['after', 'end', 5], ['before', 'start', 0]]) {
    if (!beyond[edge]) continue;
    // Without an arrow the fault is noted above.
    if (!(await js('const b = document.querySelector(".instance-page > .tabs .tabs-more." + arguments[0]); b?.click(); return !!b', [side]))) continue;
    // The row scrolls smoothly: waited for until it rests.
    const whole = await until(`const row = document.querySelector('.instance-page > .tabs'), box = row.getBoundingClientRect();
      const r = row.querySelectorAll('.tab')[arguments[0]].getBoundingClientRect();
      const at = row.scrollLeft, rests = window.__rowAt === at;
      window.__rowAt = at;
      return rests && r.left >= box.left - 0.5 && r.right <= box.right + 0.5;`, `the row's ${edge} in view`, 15000, [index]).catch(() => false);
    await settled(`the tab row scrolled to its ${edge}`);
    await shot(`room-tabs-${where}-${edge}.png`);
    if (!whole) out.push(`the arrow at the row's ${edge} does not bring its last tab into view`);
    out.push(...(await js(TABS_SHOWN)).bad);
  }
  return out;
};
// The mod rows lying whole in the page area above the player in its first view.
const ROWS_IN_VIEW = `const w = document.querySelector('.page-wrap');
  w.scrollTop = 0;
  const box = w.getBoundingClientRect(), p = document.querySelector('.mplayer')?.getBoundingClientRect();
  const foot = Math.min(box.bottom, p ? p.top : Infinity);
  return [...document.querySelectorAll('.ct-row')].filter((r) => { const q = r.getBoundingClientRect(); return q.top >= box.top && q.bottom <= foot; }).length;`;
// Whether the text from `open` to `close` in the toasts lies on one line.
const ONE_LINE = `const [open, close] = arguments;
  for (const el of document.querySelectorAll('.toasts .toast-text')) {
    const walk = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    for (let n = walk.nextNode(); n; n = walk.nextNode()) {
      const a = n.textContent.indexOf(open), b = n.textContent.indexOf(close, a);
      if (a < 0 || b < 0) continue;
      const r = document.createRange();
      r.setStart(n, a);
      r.setEnd(n, b + close.length);
      return new Set([...r.getClientRects()].filter((q) => q.width > 0).map((q) => Math.round(q.top))).size === 1;
    }
  }
  return null;`;

test('at the least size an instance page shows its tabs whole, mods in its first view and a profile name field fit for typing; the refusal to play keeps its place words together', async (t) => {
  const found = [];
  const note = (where, list) => list.length && found.push(`${where}:\n    ${list.join('\n    ')}`);
  for (const language of ['cs', 'en']) {
    const en = language === 'en';
    await stop();
    await start(THEMES[language]);
    for (const [width, height] of [[480, 520], [600, 560]]) {
      await resizeWindow(width, height);
      const where = `${language} ${width}x${height}`;
      await go('instances');
      await until('const c = [...document.querySelectorAll(".icard-name")].find((e) => e.textContent === "Survival"); c?.click(); return !!c', 'the instance cards');
      await until('return document.querySelectorAll(".ct-row").length >= 14', 'the content list', 20000);
      await settled('the content tab');
      await shot(`room-content-${language}-${width}.png`);
      const rows = await js(ROWS_IN_VIEW);
      t.diagnostic(`content tab ${where}: ${rows} mod rows in the first view`);
      note(`content tab ${where}`, [
        ...(await tabsShown(`${language}-${width}`)),
        ...(await js(CUT_TEXTS('.instance-page > .tabs'))),
        ...(rows < 2 ? [`${rows} mod rows whole in the first view`] : []),
        ...(await js(CONTROLS_OVERLAP('.ct-toolbar'))),
        ...(await js(UNDER_PLAYER)).map((c) => 'under the player: ' + c),
      ]);
      // A tab far along the row chosen: it shows whole, and the row says where more lie.
      for (const i of [1, 5]) {
        await js('document.querySelectorAll(".instance-page > .tabs .tab")[arguments[0]].click(); return 1', [i]);
        await settled(`tab ${i}`);
        note(`tab ${i} chosen ${where}`, [
          ...(await js(TABS_SHOWN)).bad,
          ...(await js('const row = document.querySelector(".instance-page > .tabs"), box = row.getBoundingClientRect(), r = row.querySelector(".tab.on").getBoundingClientRect(); return r.left >= box.left - 0.5 && r.right <= box.right + 0.5 ? [] : ["the chosen tab not whole in view"]')),
        ]);
      }
      await js('document.querySelectorAll(".instance-page > .tabs .tab")[1].click(); return 1');
      await until('return !!document.querySelector(".profile-new .input")', 'the mod profiles tab');
      await settled('the mod profiles tab');
      await shot(`room-profiles-${language}-${width}.png`);
      const name = await field('.profile-new .input');
      t.diagnostic(`profile name field ${where}: ${name.width} px`);
      note(`mod profiles ${where}`, [
        ...(name.width < 200 ? [`the name field ${name.width} px wide`] : []),
        ...(name.room < name.placeholder ? [`the placeholder "${name.text}" asks for ${name.placeholder} px, the field has ${name.room}`] : []),
        ...(await js(CONTROLS_OVERLAP('.profile-new'))),
        ...(await js(CUT_TEXTS('.profile-new'))),
      ]);
    }
    // Playing without an account: the refusal says where accounts are added, those words together.
    const [open, close] = en ? ['(bottom', 'left)'] : ['(vlevo', 'dole)'];
    for (const [width, height] of [[1280, 800], [480, 520]]) {
      await resizeWindow(width, height);
      await go('home');
      await js('document.querySelectorAll(".toasts .toast-close").forEach((b) => b.click()); return 1');
      await until('return !document.querySelector(".toasts .toast")', 'no toast');
      await js('document.querySelector(".hero-play").click(); return 1');
      await until('return [...document.querySelectorAll(".toasts .toast-text")].some((t) => t.textContent.includes(arguments[0]))', 'the refusal', 15000, [open]);
      await settled('the refusal');
      await shot(`room-refusal-${language}-${width}.png`);
      const together = await js(ONE_LINE, [open, close]);
      note(`the refusal ${language} ${width}x${height}`, together ? [] : [`"${open} ${close}" parted across lines`]);
    }
  }
  assert.ok(found.length === 0, found.join('\n'));
});
