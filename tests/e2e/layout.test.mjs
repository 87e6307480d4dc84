// What surrounds the pages, in the real web view: the new-instance dialog driven by the keyboard
// alone (focus moves in, Tab stays in, Escape closes and gives focus back), no visible control
// under the floating music player (element boxes compared at the top, the middle and the foot of
// each page), the notifications pop-up inside the window, the downloads pill on one line at every
// window width, the content tab in a small window, and a share code copied to the X clipboard.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { finish, focusMatches, insideDialog, js, KEY, nav, nothingUnderPlayer, prepare, press, resizeWindow, settled, shiftTab, shot, tabTo, typeText, until } from './layout-kit.mjs';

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


const clipboardText = () => {
  const r = spawnSync('xclip', ['-o', '-selection', 'clipboard'], { encoding: 'utf8', timeout: 10000 });
  return r.status === 0 ? r.stdout : null;
};
const openSurvival = async () => {
  await nav(1);
  await until('return [...document.querySelectorAll(".icard-name")].some((e) => e.textContent === "Survival")', 'the instance cards');
  await js('[...document.querySelectorAll(".icard-name")].find((e) => e.textContent === "Survival").click(); return 1');
  await until('return document.querySelector(".ibanner-name")?.textContent === "Survival"', 'the instance page');
};

// The code comes from a command the click awaits, after which the web engine no longer lets the
// page write the clipboard: the window's own clipboard takes it, and no failure is reported.
test('a share code is copied to the clipboard and reported as copied', async () => {
  await openSurvival();
  await js('[...document.querySelectorAll(".tabs .tab")].at(-1).click(); return 1');
  await until('return [...document.querySelectorAll(".btn")].some((b) => b.textContent === "Vytvořit sdílecí kód")', 'the share button');
  await js('[...document.querySelectorAll(".btn")].find((b) => b.textContent === "Vytvořit sdílecí kód").click(); return 1');
  const code = await until('return document.querySelector(".share-code")?.value || null', 'the share code', 30000);
  // Other toasts (an instance made ready earlier) may still be up; none may report a failure.
  const toasts = await until('const t = [...document.querySelectorAll(".toast")].map((e) => e.textContent); return t.includes("Kód zkopírován do schránky") ? t : null', 'the copied toast');
  assert.deepEqual(toasts.filter((t) => /nepodařilo/i.test(t)), []);
  assert.equal(clipboardText(), code);
  await shot('layout-share-code.png');
});

// The pill while a modpack downloads: on one line, inside the title bar, at the widths the window
// takes (its minimum is 480).
test('the downloads pill keeps one line at every window width', async () => {
  await js(`window.__CV__.event.emit('downloads', [{ id: 7, name: 'Fabulously Optimized', status: 'running', done: 5, total: 200, speed: 5120, etaSecs: 90, error: null }, { id: 8, name: 'Sodium', status: 'done', done: 1, total: 1, speed: 0, etaSecs: 0, error: null }]); return 1`);
  await until('return !!document.querySelector(".dl-pill.busy")', 'the busy pill');
  for (const [width, height] of [[1180, 720], [960, 600], [720, 600], [480, 600]]) {
    await resizeWindow(width, height);
    const pill = await js(`const p = document.querySelector('.dl-pill');
      const r = p.getBoundingClientRect();
      // The texts of the pill that take more than one line.
      const wrapped = [];
      const walk = document.createTreeWalker(p, NodeFilter.SHOW_TEXT);
      for (let n = walk.nextNode(); n; n = walk.nextNode()) {
        const range = document.createRange();
        range.selectNodeContents(n);
        const tops = [...range.getClientRects()].filter((q) => q.width > 0).map((q) => Math.round(q.top));
        if (new Set(tops).size > 1) wrapped.push(n.textContent);
      }
      const bar = document.querySelector('.titlebar').getBoundingClientRect();
      return { height: r.height, wrapped, inside: r.left >= bar.left && r.right <= bar.right, text: p.textContent };`);
    assert.ok(pill.height <= 34 && pill.wrapped.length === 0 && pill.inside, `the pill at ${width}x${height}: ${JSON.stringify(pill)}`);
    await shot(`layout-downloads-pill-${width}.png`);
  }
  await js(`window.__CV__.event.emit('downloads', []); return 1`);
  await resizeWindow(1180, 720);
});

// At 960x600 the floating player keeps its band small: the content tab shows its mod list and
// nothing lies under the player.
test('a small window shows most of the content tab', async () => {
  await resizeWindow(960, 600);
  await openSurvival();
  await js('[...document.querySelectorAll(".tabs .tab")][0].click(); return 1');
  await until('return document.querySelectorAll(".ct-row").length >= 14', 'the content list', 20000);
  await settled('the content tab');
  await shot('layout-content-960.png');
  const seen = await js(`const w = document.querySelector('.page-wrap').getBoundingClientRect();
    const top = document.querySelector('.titlebar').getBoundingClientRect().bottom;
    const rows = [...document.querySelectorAll('.ct-row')].filter((r) => { const b = r.getBoundingClientRect(); return b.top >= w.top && b.bottom <= w.bottom; }).length;
    return { share: (w.bottom - w.top) / (innerHeight - top), rows };`);
  assert.ok(seen.share >= 0.78, `the page takes ${Math.round(seen.share * 100)}% of the window below the title bar`);
  assert.ok(seen.rows >= 1, `${seen.rows} mod rows in view`);
  await nothingUnderPlayer('the content tab at 960x600');
  await resizeWindow(1180, 720);
});
