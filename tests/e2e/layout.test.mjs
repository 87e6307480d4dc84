// What surrounds the pages, in the real web view: the new-instance dialog driven by the keyboard
// alone (focus moves in, Tab stays in, Escape closes and gives focus back), pages that reach the
// window's foot or the floating music player's band there, with no visible control under the player
// in their first view, scrolled to their end or once the player is turned back on, the settings
// highlight while paging, on clicks, at the page's end and through a resize, the playing music entry's own look, the
// notifications pop-up inside the window, the downloads pill on one line and a drag stretch in the
// title bar at every window width, the content tab and the whole sidebar in a small window, and a
// share code copied to the X clipboard.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { dialogReady, finish, insideDialog, js, KEY, LIT_ENTRY, nav, nothingUnderPlayer, painted, playerBackAtEnd, prepare, press, resizeWindow, s, settled, shiftTab, shot, start, stop, tabTo, typeText, until } from './layout-kit.mjs';

before(prepare);
after(finish);

const openSurvival = async () => {
  await nav(1);
  await until('return [...document.querySelectorAll(".icard-name")].some((e) => e.textContent === "Survival")', 'the instance cards');
  await js('[...document.querySelectorAll(".icard-name")].find((e) => e.textContent === "Survival").click(); return 1');
  await until('return document.querySelector(".ibanner-name")?.textContent === "Survival"', 'the instance page');
};

test('the new-instance dialog works with the keyboard alone', async () => {
  await nav(1);
  await until('return !!document.querySelector(".page-head .btn")', 'the instances page');
  await tabTo('(a) => a.matches(".page-head .btn") && a.textContent.trim() === "Nová instance"', 'the new-instance button');
  await press(KEY.enter);
  await until('return !!document.querySelector(".newinst")', 'the dialog');
  // The dialog takes the focus as it opens.
  await dialogReady('.newinst', 'the dialog');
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
  await until('const a = document.activeElement; return !!a && a.matches(".page-head .btn")', 'the focus back on the button that opened the dialog');

  // Made from the keyboard: a plain vanilla game with a name.
  await press(KEY.enter);
  await dialogReady('.newinst', 'the dialog opened again');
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

test('at 1280x800 every page reaches the player\'s band, and nothing clickable is under the player in a first view, at an end or as it comes back', async () => {
  assert.ok(await js('return !!document.querySelector(".mplayer")'), 'the player is shown');
  await resizeWindow(1280, 800);
  await nav(0);
  await until('return !!document.querySelector(".hero")', 'home');
  await shot('layout-home-player.png');
  await nothingUnderPlayer('home');

  await openSurvival();
  await until('return document.querySelectorAll(".ct-row").length >= 14', 'the content list', 20000);
  await settled('the content tab');
  await shot('layout-content-1280.png');
  // The list fills the page area down to the player's band.
  const rows = await js(`const w = document.querySelector('.page-wrap').getBoundingClientRect();
    return [...document.querySelectorAll('.ct-row')].filter((r) => { const b = r.getBoundingClientRect(); return b.top >= w.top && b.bottom <= w.bottom; }).length;`);
  assert.ok(rows >= 5, `${rows} mod rows in view at 1280x800`);
  await nothingUnderPlayer('the content tab');
  await js('document.querySelector(".page-wrap").scrollTop = 1e6; return 1');
  await shot('layout-content-player.png');
  await js('[...document.querySelectorAll(".tabs .tab")].at(-1).click(); return 1');
  await until('return document.body.textContent.includes("Smazat instanci")', 'the instance settings');
  await nothingUnderPlayer('the instance settings');
  await js('document.querySelector(".page-wrap").scrollTop = 1e6; return 1');
  await shot('layout-instance-settings-player.png');

  for (const [i, name] of [[5, 'clips'], [3, 'servers']]) {
    await nav(i);
    await shot(`layout-${name}-1280.png`);
    await nothingUnderPlayer(name);
  }

  await js('document.querySelector(".sidebar .navbtn[aria-label=\\"Nastavení\\"]").click(); return 1');
  await until('return !!document.getElementById("set-general")', 'the settings page');
  await settled('the settings page');
  await nothingUnderPlayer('settings');
  await js('document.querySelector(".page-wrap").scrollTop = 1e6; return 1');
  await shot('layout-settings-player.png');
  // Turned off and on again while the settings are read at their end.
  assert.deepEqual(await playerBackAtEnd('the settings'), []);
  await shot('layout-settings-player-back.png');
});

// The lit settings entry against the section being read: the last title at or above the line 30 %
// down the page area (the first section while every title lies lower), and the last section at the
// page's end.
const SETTINGS_READ = `const w = document.querySelector('.page-wrap');
  const box = w.getBoundingClientRect();
  const titles = [...document.querySelectorAll('.set-title')];
  const end = w.scrollTop + w.clientHeight >= w.scrollHeight - 1;
  let read = titles[0].textContent;
  for (const t of titles) if (t.getBoundingClientRect().top <= box.top + box.height * 0.3) read = t.textContent;
  if (end) read = titles.at(-1).textContent;
  return { lit: document.querySelector('.set-nav-item.on')?.textContent, read, end };`;
// Resolves once the page area has stopped scrolling for a while (a smooth scroll included).
const scrollDone = () =>
  s().executeAsync(`const done = arguments[0];
    const w = document.querySelector('.page-wrap');
    let last = -1, still = 0, frames = 0;
    const tick = () => {
      frames += 1;
      still = w.scrollTop === last ? still + 1 : 0;
      last = w.scrollTop;
      if ((still >= 12 && frames >= 20) || frames > 600) return done(true);
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);`);

test('paging through the settings lights the section being read; a click lights its entry', async () => {
  await resizeWindow(1280, 800);
  await js('document.querySelector(".sidebar .navbtn[aria-label=\\"Nastavení\\"]").click(); return 1');
  await until('return !!document.getElementById("set-about")', 'the settings page');
  await settled('the settings page');
  // Paged with the keys (an animated scroll) and with page-sized jumps of one scroll each.
  for (const how of ['keys', 'jumps']) {
    await js('document.querySelector(".page-wrap").scrollTop = 0; document.querySelector(".set-nav-item").focus(); return 1');
    await scrollDone();
    const seen = [];
    for (let step = 0; step < 60; step++) {
      await painted();
      const at = await js(SETTINGS_READ);
      assert.equal(at.lit, at.read, `${how}, page ${step}: the lit entry is the section being read`);
      if (seen.at(-1) !== at.lit) seen.push(at.lit);
      if (at.end) break;
      if (how === 'keys') await press(KEY.pageDown);
      else await js('const w = document.querySelector(".page-wrap"); w.scrollBy({ top: w.clientHeight * 0.875, behavior: "instant" }); return 1');
      await scrollDone();
    }
    // A page-sized step may pass a short section by; the long ones are each lit in turn.
    for (const name of ['Vzhled', 'Rozložení', 'Výkon']) assert.ok(seen.includes(name), `"${name}" lit while paging (${how}): ${seen}`);
  }
  await shot('layout-settings-paged.png');

  const entries = await js('return [...document.querySelectorAll(".set-nav-item")].map((b) => b.textContent)');
  assert.equal(entries.length, 9);
  // In order, backwards, and the last one straight after the first.
  for (const name of [...entries, ...[...entries].reverse(), entries[0], entries.at(-1)]) {
    await js('const b = [...document.querySelectorAll(".set-nav-item")].find((e) => e.textContent === arguments[0]); b.focus(); b.click(); return 1', [name]);
    await scrollDone();
    await painted();
    const at = await js(SETTINGS_READ);
    assert.equal(at.lit, name, `a click on "${name}" lights it`);
  }
  await shot('layout-settings-about.png');
  // The user's own scroll after a click: the highlight follows the page again.
  await press(KEY.pageUp);
  await scrollDone();
  await painted();
  const back = await js(SETTINGS_READ);
  assert.equal(back.lit, back.read, 'after a click, paging lights the section being read');
  await js('document.querySelector(".page-wrap").scrollTop = 0; return 1');
});

const openSettings = async () => {
  await js('document.querySelector(".sidebar .navbtn[aria-label=\\"Nastavení\\"]").click(); return 1');
  await until('return !!document.getElementById("set-about")', 'the settings page');
  await settled('the settings page');
};
// Where the settings stand: the lit entry, the section read, and the lit entry whole in view (in the
// row held at the top of a narrow window).
const settingsAt = async (where) => {
  await scrollDone();
  await painted();
  const at = await js(SETTINGS_READ);
  const entry = await js(LIT_ENTRY);
  assert.equal(at.lit, at.read, `${where}: the lit entry is the section being read`);
  assert.ok(entry.shown, `${where}: the lit entry "${entry.text}" in view (${entry.at})`);
  return at.read;
};

// A resize reflows the sections above the one being read: the page keeps to that section, lit and in
// view in the section row. At the page's end the last section lights, whatever reaches the band.
test('the settings keep the section being read through a resize; the last one lights at the end', async () => {
  for (const [section, from, to] of [
    ['O aplikaci', [1280, 800], [480, 520]],
    ['Výkon', [1280, 800], [480, 520]],
    ['Výkon', [480, 520], [1280, 800]],
  ]) {
    await resizeWindow(...from);
    await openSettings();
    await js('[...document.querySelectorAll(".set-nav-item")].find((e) => e.textContent === arguments[0]).click(); return 1', [section]);
    assert.equal(await settingsAt(`"${section}" clicked at ${from.join('x')}`), section);
    await resizeWindow(...to);
    const where = `"${section}" after a resize from ${from.join('x')} to ${to.join('x')}`;
    await shot(`layout-settings-resized-${to[0]}-${section === 'Výkon' ? 'performance' : 'about'}.png`);
    assert.equal(await settingsAt(where), section, `${where}: the page keeps to the section`);
  }
  // Paged to the end with the keys, in both kinds of window.
  for (const size of [[480, 520], [1280, 800]]) {
    await resizeWindow(...size);
    await openSettings();
    await js('document.querySelector(".page-wrap").scrollTop = 0; document.querySelector(".set-nav-item").focus(); return 1');
    for (let step = 0; step < 80 && !(await js(SETTINGS_READ)).end; step++) {
      await press(KEY.pageDown);
      await scrollDone();
    }
    await shot(`layout-settings-end-${size[0]}.png`);
    assert.equal(await settingsAt(`the page's end at ${size.join('x')}`), 'O aplikaci');
  }
  await resizeWindow(1180, 720);
});

// A playing track lights the music entry its own way: the accent without the current page's row.
test('the playing music entry does not look like the current page', async () => {
  await nav(6);
  await until('return !!document.querySelector(".sidebar .music-nav.on")', 'the music entry playing');
  await settled('the friends page');
  const look = await js(`const of = (e) => { const cs = getComputedStyle(e); return { bg: cs.backgroundColor, color: cs.color }; };
    return { music: of(document.querySelector('.sidebar .music-nav')), page: of(document.querySelector('.sidebar .navbtn[aria-current="page"]')) };`);
  assert.equal(look.music.bg, 'rgba(0, 0, 0, 0)', `the music row is not filled: ${JSON.stringify(look)}`);
  assert.notEqual(look.page.bg, look.music.bg, 'the current page keeps its filled row');
  assert.equal(look.music.color, look.page.color, 'the music entry carries the accent');
  await shot('layout-sidebar-music.png');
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
// takes (its minimum is 480); beside it and the server logos the window keeps room to be dragged.
test('the downloads pill keeps one line and the title bar keeps a drag stretch at every window width', async () => {
  await js(`window.__CV__.event.emit('downloads', [{ id: 7, name: 'Fabulously Optimized', status: 'running', done: 5, total: 200, speed: 5120, etaSecs: 90, error: null }, { id: 8, name: 'Sodium', status: 'done', done: 1, total: 1, speed: 0, etaSecs: 0, error: null }]); return 1`);
  await until('return !!document.querySelector(".dl-pill.busy")', 'the busy pill');
  // Back at 1280 at the end: the logos dropped on the way return.
  for (const [width, height] of [[1280, 800], [1180, 720], [1120, 720], [960, 600], [720, 600], [480, 600], [1280, 800]]) {
    await resizeWindow(width, height);
    const bar = await js(`const w = (s) => document.querySelector(s)?.getBoundingClientRect().width ?? 0;
      const last = document.querySelector('.titlebar .win-btns').getBoundingClientRect().right;
      return { drag: w('.tb-drag'), logos: w('.tb-quick'), search: w('.tb-search'), inside: last <= document.querySelector('.titlebar').getBoundingClientRect().right + 0.5 };`);
    assert.ok(bar.drag >= 80 && bar.inside, `the title bar at ${width}x${height}: ${JSON.stringify(bar)}`);
    if (width === 1280) assert.ok(bar.logos > 0, 'the server logos are shown at 1280');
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

// At 960x600 the page reaches the window's foot: the content tab shows its mod list, nothing
// lies under the player at the list's end, and every sidebar entry fits without scrolling (also in
// the narrow sidebar at 720 wide).
test('a small window shows the content tab and the whole sidebar', async () => {
  await resizeWindow(960, 600);
  await openSurvival();
  await js('[...document.querySelectorAll(".tabs .tab")][0].click(); return 1');
  await until('return document.querySelectorAll(".ct-row").length >= 14', 'the content list', 20000);
  await settled('the content tab');
  await shot('layout-content-960.png');
  const rows = await js(`const w = document.querySelector('.page-wrap').getBoundingClientRect();
    return [...document.querySelectorAll('.ct-row')].filter((r) => { const b = r.getBoundingClientRect(); return b.top >= w.top && b.bottom <= w.bottom; }).length;`);
  assert.ok(rows >= 2, `${rows} mod rows in view`);
  await nothingUnderPlayer('the content tab at 960x600');
  for (const width of [960, 720]) {
    await resizeWindow(width, 600);
    const side = await js(`const box = document.querySelector('.sidebar .nav-scroll');
      const b = box.getBoundingClientRect();
      const entries = [...box.querySelectorAll('.navbtn')].map((e) => [e.getAttribute('aria-label'), e.getBoundingClientRect()]);
      return { scrolls: box.scrollHeight > box.clientHeight + 0.5, out: entries.filter(([, r]) => r.top < b.top - 0.5 || r.bottom > b.bottom + 0.5).map(([n]) => n),
        low: entries.filter(([, r]) => r.height < 28).map(([n]) => n), count: entries.length };`);
    assert.ok(side.count >= 10 && !side.scrolls && side.out.length === 0 && side.low.length === 0, `the sidebar at ${width}x600: ${JSON.stringify(side)}`);
    await shot(`layout-sidebar-${width}x600.png`);
  }
  await resizeWindow(1180, 720);
});

// Pictures of the pages in the shell, in both languages at 1280x800 and 960x600: each reaches the
// window's foot with nothing clickable under the player at its end, and the settings light the
// Music entry once it is clicked.
test('the shell in both languages at 1280x800 and 960x600', async () => {
  for (const language of ['cs', 'en']) {
    await stop();
    await start({ language });
    await until('return document.querySelector(".mplayer .mp-track b")?.textContent === "Night Drive"', 'the track in the player', 20000);
    for (const [width, height] of [[1280, 800], [960, 600]]) {
      await resizeWindow(width, height);
      const tag = `${language}-${width}`;
      for (const [i, name] of [[0, 'home'], [3, 'servers'], [5, 'clips'], [6, 'friends']]) {
        await nav(i);
        await shot(`shell-${tag}-${name}.png`);
        await nothingUnderPlayer(`${name} (${tag})`);
      }
      await openSurvival();
      await until('return document.querySelectorAll(".ct-row").length >= 14', 'the content list', 20000);
      await settled('the content tab');
      await shot(`shell-${tag}-content.png`);
      await nothingUnderPlayer(`the content tab (${tag})`);
      await js('[...document.querySelectorAll(".sidebar .navbtn")].find((b) => ["Nastavení", "Settings"].includes(b.getAttribute("aria-label"))).click(); return 1');
      await until('return !!document.getElementById("set-music")', 'the settings page');
      await settled('the settings page');
      await shot(`shell-${tag}-settings.png`);
      await nothingUnderPlayer(`settings (${tag})`);
      const music = language === 'en' ? 'Music' : 'Hudba';
      await js('[...document.querySelectorAll(".set-nav-item")].find((e) => e.textContent === arguments[0]).click(); return 1', [music]);
      await scrollDone();
      await painted();
      assert.equal((await js(SETTINGS_READ)).lit, music, `the Music entry lit after its click (${tag})`);
      await shot(`shell-${tag}-settings-music.png`);
    }
  }
  await resizeWindow(1180, 720);
});
