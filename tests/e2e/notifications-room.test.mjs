// The open notification list, the toasts and the floating player keep clear of one another at the
// usual window sizes and the least one, in both languages: toasts on screen when the list opens, and
// one arriving while it is open, never lie over the list's entries, the list's foot stays above the
// player, and the toasts show again once the list closes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { finish, heldClocks, holdClocks, js, prepare, releaseClocks, resizeWindow, settled, shot, start, stop, until } from './layout-kit.mjs';

before(prepare);
after(finish);

const SIZES = [[1280, 800], [1100, 700], [960, 600], [720, 600], [480, 520]];
// Czech in the default theme, English in the light-accented mono one.
const THEMES = { cs: { language: 'cs' }, en: { language: 'en', bgStyle: 'mono', accentColor: '#e5e5e5' } };
const TOASTS = {
  cs: [['info', 'Připojuješ se k Kai na play.example.com'], ['success', 'Instance Survival je připravená'], ['error', 'Svět Survival se nepodařilo zazálohovat: na disku není místo']],
  en: [['info', 'Joining Kai on play.example.com'], ['success', 'Instance Survival is ready'], ['error', "World Survival couldn't be backed up: the disk is full"]],
};

// Toasts as the native side sends them, through the page client's event delivery. Their clocks
// are held until they are put away, so that each check finds them on screen however long a busy
// machine takes to settle and picture the page.
const SEND_TOASTS = `
for (const [kind, text] of arguments[0])
  document.dispatchEvent(new CustomEvent('cv-bridge-event', { detail: JSON.stringify([['e', 'toast', { text, kind }]]) }));
return 1;`;
const sendToasts = async (list) => {
  await holdClocks();
  await js(SEND_TOASTS, [list]);
  assert.ok((await heldClocks()) >= list.length, "the toasts' clocks held");
};
// The toasts sent last, by their kinds, are still in the window (shown, or waiting behind the open
// list): a check made without them would find nothing to lie over the list.
const toastsThere = async (kinds, when) => {
  const there = await js('return [...document.querySelectorAll(".toasts .toast")].map((t) => ["info", "success", "error"].find((k) => t.classList.contains(k)))');
  assert.deepEqual(there.slice(-kinds.length), kinds, `the toasts in the window ${when}: ${JSON.stringify(there)}`);
};

// What lies where it should not, as "how: what" items: a shown toast over the open list or the
// player, the list over the player, and an entry of the list not the topmost thing at its middle.
const CLEAR_OF_EACH_OTHER = `
const shown = (el) => getComputedStyle(el).visibility !== 'hidden' && el.getClientRects().length > 0;
const box = (el) => el.getBoundingClientRect();
const meet = (a, b) => Math.min(a.right, b.right) - Math.max(a.left, b.left) > 0.5 && Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top) > 0.5;
const name = (el) => el.textContent.trim().slice(0, 40);
const pop = document.querySelector('.bell-pop');
const player = document.querySelector('.mplayer');
const bad = [];
for (const t of document.querySelectorAll('.toasts .toast')) {
  if (!shown(t)) continue;
  if (pop && meet(box(t), box(pop))) bad.push('a toast over the list: ' + name(t));
  if (player && meet(box(t), box(player))) bad.push('a toast over the player: ' + name(t));
}
if (pop && player && meet(box(pop), box(player)))
  bad.push("the list over the player: its foot at " + Math.round(box(pop).bottom) + ", the player's top at " + Math.round(box(player).top));
if (pop) {
  const p = box(pop);
  for (const item of pop.querySelectorAll('.bell-item')) {
    const r = box(item);
    const top = Math.max(r.top, p.top), bottom = Math.min(r.bottom, p.bottom);
    if (bottom - top < 4) continue;
    const hit = document.elementFromPoint((r.left + r.right) / 2, (top + bottom) / 2);
    if (!pop.contains(hit)) bad.push('an entry under ' + (hit?.className || hit?.tagName) + ': ' + name(item));
  }
}
return bad;`;

const openList = async () => {
  await js('document.querySelector(".bell").click(); return 1');
  await until('return document.querySelectorAll(".bell-pop .bell-item").length > 0', 'the notification list');
};
const closeList = async () => {
  await js('document.querySelector(".bell").click(); return 1');
  await until('return !document.querySelector(".bell-pop")', 'the notification list closed');
};

test('the open notification list, the toasts and the player keep clear of one another at every size in both languages', async () => {
  const found = [];
  const note = (where, list) => list.length && found.push(`${where}:\n    ${list.join('\n    ')}`);
  for (const language of ['cs', 'en']) {
    await stop();
    await start(THEMES[language]);
    const [first, second, third] = TOASTS[language];
    for (const [width, height] of SIZES) {
      await resizeWindow(width, height);
      const where = `${language} ${width}x${height}`;
      // Toasts on screen, then the list opened over them.
      await sendToasts([first, second]);
      await until('return document.querySelectorAll(".toasts .toast").length >= 2', 'the toasts');
      await openList();
      await settled('the open list');
      await toastsThere([first[0], second[0]], `${where}, the list open`);
      note(`${where}, the list opened over toasts`, await js(CLEAR_OF_EACH_OTHER));
      await shot(`notifications-room-${language}-${width}.png`);
      // A toast arriving while the list is open.
      await sendToasts([third]);
      await until('return document.querySelectorAll(".bell-pop .bell-item.error").length > 0', 'the new entry in the list');
      await settled('the list with a new entry');
      await toastsThere([first[0], second[0], third[0]], `${where}, a new entry in the open list`);
      note(`${where}, a toast arriving while the list is open`, await js(CLEAR_OF_EACH_OTHER));
      await shot(`notifications-room-${language}-${width}-new.png`);
      // Closed, the error toast (9 s) shows again where it was.
      await closeList();
      await settled('the list closed');
      const back = await js('const t = [...document.querySelectorAll(".toasts .toast.error")].at(-1); return !!t && getComputedStyle(t).visibility !== "hidden"');
      if (!back) found.push(`${where}: the toasts not shown again once the list closed`);
      note(`${where}, the list closed`, await js(CLEAR_OF_EACH_OTHER));
      await js('for (const b of document.querySelectorAll(".toasts .toast-close")) b.click(); return 1');
      await until('return document.querySelectorAll(".toasts .toast").length === 0', 'the toasts put away');
      await releaseClocks();
    }
  }
  assert.deepEqual(found, []);
});
