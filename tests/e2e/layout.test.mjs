// What surrounds the pages, in the real web view: the new-instance dialog driven by the keyboard
// alone (focus moves in, Tab stays in, Escape closes and gives focus back), no visible control
// under the floating music player (element boxes compared at the top, the middle and the foot of
// each page), and the notifications pop-up inside the window.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { finish, focusMatches, insideDialog, js, KEY, nav, nothingUnderPlayer, prepare, press, shiftTab, shot, tabTo, typeText, until } from './layout-kit.mjs';

before(prepare);
after(finish);

test('the new-instance dialog works with the keyboard alone', async () => {
  await nav(1);
  await until('return !!document.querySelector(".page-head .btn")', 'the instances page');
  await tabTo('(a) => a.matches(".page-head .btn") && a.textContent.trim() === "Nová instance"', 'the new-instance button');
  await press(KEY.enter);
  await until('return !!document.querySelector(".newinst")', 'the dialog');
  assert.ok(await insideDialog(), 'the dialog takes focus when it opens');
  await shot('layout-dialog-focus.png');
  // Round and round: Tab and Shift+Tab never leave the dialog.
  for (let i = 0; i < 45; i++) {
    await press(KEY.tab);
    assert.ok(await insideDialog(), `Tab ${i + 1} stays in the dialog`);
  }
  for (let i = 0; i < 8; i++) {
    await shiftTab();
    assert.ok(await insideDialog(), `Shift+Tab ${i + 1} stays in the dialog`);
  }
  await press(KEY.escape);
  await until('return !document.querySelector(".newinst")', 'Escape to close the dialog');
  assert.ok(await focusMatches('(a) => a.matches(".page-head .btn")'), 'focus returns to the button that opened the dialog');

  // Made from the keyboard: a plain vanilla game with a name.
  await press(KEY.enter);
  await until('return document.querySelectorAll(".newinst .sel-btn")[0]?.textContent.trim() === "26.2"', 'the newest release');
  for (;;) {
    const on = await js('return document.querySelectorAll(".newinst .ni-pack.on").length');
    if (!on) break;
    await tabTo('(a) => a.matches(".ni-pack.on")', 'a chosen pack');
    await press(KEY.space);
  }
  if (await js('return !!document.querySelector(".newinst .ni-opt input")?.checked')) {
    await tabTo('(a) => a.matches(".ni-opt input")', 'the optimisation switch');
    await press(KEY.space);
  }
  await tabTo('(a) => a.matches(".chip") && a.textContent.trim() === "Vanilla"', 'the Vanilla chip');
  await press(KEY.enter);
  await tabTo('(a) => a.matches("input[placeholder=\\"Moje instance\\"]")', 'the name field');
  await typeText('Klávesnice');
  await tabTo('(a) => a.matches("button") && a.textContent.trim() === "Vytvořit"', 'the create button');
  await press(KEY.enter);
  await until('return document.querySelector(".ibanner-name")?.textContent === "Klávesnice"', 'the new instance page', 60000);
});

test('no visible control lies under the floating player on the home, instance, settings and content pages', async () => {
  assert.ok(await js('return !!document.querySelector(".mplayer")'), 'the player is shown');
  await nav(0);
  await until('return !!document.querySelector(".hero")', 'home');
  await nothingUnderPlayer('home');
  await shot('layout-home-player.png');

  await nav(1);
  await until('return [...document.querySelectorAll(".inst-card, .icard")].length > 0', 'the instance cards');
  await js('[...document.querySelectorAll(".icard-name")].find((e) => e.textContent === "Survival").click(); return 1');
  await until('return document.querySelector(".ibanner-name")?.textContent === "Survival"', 'the instance page');
  await until('return document.querySelectorAll(".ct-row").length >= 14', 'the content list', 20000);
  await nothingUnderPlayer('the content tab');
  await js('document.querySelector(".page-wrap").scrollTop = 1e6; return 1');
  await shot('layout-content-player.png');
  await js('[...document.querySelectorAll(".tabs .tab")].at(-1).click(); return 1');
  await until('return document.body.textContent.includes("Smazat instanci")', 'the instance settings');
  await nothingUnderPlayer('the instance settings');
  await js('document.querySelector(".page-wrap").scrollTop = 1e6; return 1');
  await shot('layout-instance-settings-player.png');

  await js('document.querySelector(".sidebar .navbtn[aria-label=\\"Nastavení\\"]").click(); return 1');
  await until('return !!document.getElementById("set-general")', 'the settings page');
  await nothingUnderPlayer('settings');
  await js('document.querySelector(".page-wrap").scrollTop = 1e6; return 1');
  await shot('layout-settings-player.png');
});

test('the notifications pop-up opens inside the window', async () => {
  await js('document.querySelector(".bell").click(); return 1');
  const r = await until('const p = document.querySelector(".bell-pop"); if (!p) return null; const r = p.getBoundingClientRect(); return { l: r.left, t: r.top, r: r.right, b: r.bottom };', 'the pop-up');
  assert.ok(r.l >= 0 && r.t >= 0 && r.r <= 1280 && r.b <= 800, JSON.stringify(r));
  assert.ok(await js('return !!document.querySelector(".bell-pop .bell-head")'));
  await shot('layout-notifications.png');
  await press(KEY.escape);
  await until('return !document.querySelector(".bell-pop")', 'the pop-up to close');
});

