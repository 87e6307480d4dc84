// The clips page in the real web view: clips made here with ffmpeg show their thumbnails (served
// from the clips folder only, which the page cannot move), a clip plays in the editor, a trim made
// in the editor becomes a new card; then the page, the editor and the publish dialog as pictures in
// both languages and two themes, with nothing under the floating player.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { UNDER_PLAYER, call, finish, js, makeClip, nothingUnderPlayer, painted, prepare, resizeWindow, settled, shot, start, stop, until } from './layout-kit.mjs';

// The test's X server has no sound server: the web view's player gets a sink that plays to nowhere
// in real time, so the clip's clock runs as it would with a sound card.
process.env.GST_PLUGIN_FEATURE_RANK = 'fakeaudiosink:MAX';
let clipsDir;
const openClipsPage = async () => {
  await js('[...document.querySelectorAll(".sidebar .navbtn")].find((b) => ["Klipy", "Clips"].includes(b.getAttribute("aria-label"))).click(); return 1');
  await until('return !!document.querySelector(".clips-page .clips-hero")', 'the clips page');
};
const cardCount = () => js('return document.querySelectorAll(".clip-grid .clip-card:not(.skel)").length');
// Every card's thumbnail has arrived and decoded from the local-file protocol.
const thumbnailsShown = (n) =>
  until(
    `const imgs = [...document.querySelectorAll('.clip-grid .clip-card img')];
     return imgs.length === arguments[0] && imgs.every((i) => i.complete && i.naturalWidth > 0);`,
    'every clip thumbnail',
    60000,
    [n],
  ).catch(async (e) => {
    const seen = await js('return [...document.querySelectorAll(".clip-grid .clip-card")].map((c) => { const i = c.querySelector("img"); return i ? [i.getAttribute("src").slice(-40), i.complete, i.naturalWidth] : "none"; })');
    throw new Error(`${e.message}: ${JSON.stringify(seen)}`);
  });
const openEditor = async (index = 0) => {
  await js('document.querySelectorAll(".clip-grid .clip-card")[arguments[0]].click(); return 1', [index]);
  await until('return !!document.querySelector(".clip-editor .ce-video")', 'the editor');
};
// The editor's strip is set and its picture decodes: 16 tiles of 192 pixels.
const stripShown = () =>
  until(
    `const el = document.querySelector('.ce-timeline .strip');
     const m = el && /url\\("?(.*?)"?\\)/.exec(el.style.backgroundImage);
     if (!m) return null;
     if (window.__stripUrl !== m[1]) { window.__stripUrl = m[1]; window.__strip = new Image(); window.__strip.src = m[1]; }
     return window.__strip.complete && window.__strip.naturalWidth === 3072 ? true : null;`,
    'the thumbnail strip',
    30000,
  );
const playingTime = () => js('const v = document.querySelector(".ce-video"); return v && v.readyState >= 2 ? v.currentTime : -1');

before(async () => {
  await prepare();
  clipsDir = (await call('clips_get_settings')).ok.clipsDir;
  makeClip(join(clipsDir, 'Survival', 'Survival 2026-12-01 18-30-00.mp4'), 6, 0);
  makeClip(join(clipsDir, 'Survival', 'Survival 2026-12-02 20-15-10.mp4'), 4, 90);
  makeClip(join(clipsDir, 'Creative', 'Creative 2026-12-03 09-05-42.mp4'), 5, 200);
});
after(finish);

test('thumbnails from the clips folder, a clip that plays, a trim that becomes a new card', async () => {
  await openClipsPage();
  await until('return document.querySelectorAll(".clip-grid .clip-card:not(.skel)").length === 3', 'three clip cards', 20000);
  await thumbnailsShown(3);
  const names = await js('return [...document.querySelectorAll(".clip-card .clip-name")].map((n) => n.textContent)');
  // Newest first: the clips were made in this order.
  assert.deepEqual(names, ['Creative 2026-12-03 09-05-42', 'Survival 2026-12-02 20-15-10', 'Survival 2026-12-01 18-30-00']);

  // The local-file protocol serves the clips folder and nothing outside it.
  const inside = join(clipsDir, 'Survival', 'Survival 2026-12-01 18-30-00.mp4');
  const outside = join(clipsDir, '..', 'outside.mp4');
  copyFileSync(inside, outside);
  assert.equal(await readFile(inside), 'ok');
  assert.equal(await readFile(outside), 'refused');
  assert.equal(await readFile(join(clipsDir, 'Survival', '..', '..', 'outside.mp4')), 'refused');
  // Nor can the page widen what is served by naming another clips folder itself: only the folder
  // dialog's answer moves it.
  const held = (await call('clips_get_settings')).ok;
  const moved = await call('clips_set_settings', { s: { ...held, clipsDir: '/' } });
  assert.equal(moved.err, 'Složka s klipy se nezměnila: / nebyla vybrána v dialogu');
  assert.equal((await call('clips_get_settings')).ok.clipsDir, clipsDir);
  assert.equal(await readFile(outside), 'refused');

  await openEditor();
  const first = await until('const v = document.querySelector(".ce-video"); return v && v.readyState >= 2 && v.currentTime > 0.2 ? v.currentTime : null', 'the clip playing', 20000);
  const later = await until(`const v = document.querySelector('.ce-video'); return v.currentTime > arguments[0] + 0.3 || v.currentTime < arguments[0] ? v.currentTime : null`, 'the play time advancing', 10000, [first]);
  assert.ok(later !== first);
  assert.equal(await js('return !!document.querySelector(".ce-codec")'), false, 'no codec note');
  await stripShown();

  // In at 1 s, out at 3 s, then the trim.
  const pointAt = async (t, title) => {
    await js('const v = document.querySelector(".ce-video"); v.pause(); v.currentTime = arguments[0]; return 1', [t]);
    await until('return document.querySelector(".ce-time").textContent.startsWith(arguments[0])', `the playhead at ${t} s`, 10000, [`0:0${t}.0`]);
    await js('document.querySelector(`.ce-controls button[title="${arguments[0]}"]`).click(); return 1', [title]);
  };
  await pointAt(3, 'O');
  await pointAt(1, 'I');
  assert.equal(await js('return document.querySelector(".ce-len").textContent'), '2.0 s');
  const before = await cardCount();
  const source = await js('return document.querySelector(".ce-name").value');
  await js('document.querySelector(".ce-export .btn.primary").click(); return 1');
  await until('return document.querySelectorAll(".clip-grid .clip-card").length === arguments[0]', 'the trimmed clip in the grid', 60000, [before + 1]);
  const trimmed = await until('const n = document.querySelector(".ce-name").value; return n !== arguments[0] ? n : null', 'the editor on the new clip', 10000, [source]);
  assert.equal(await js('return document.querySelector(".clip-grid .clip-card .clip-name").textContent'), trimmed, 'the new clip comes first');
  const toast = await js('return [...document.querySelectorAll(".toast")].map((t) => t.textContent).join("|")');
  assert.match(toast, /Střih uložen · /);
  await js('document.querySelector(".ce-head button[aria-label=\'Zavřít\']").click(); return 1');
  await until('return !document.querySelector(".clip-editor")', 'the editor closed');
  await thumbnailsShown(4);
  const path = (await call('clips_list')).ok.find((c) => c.name === trimmed)?.path;
  assert.ok(path && existsSync(path), `the trimmed file ${path}`);
});

// Reads a local file through the page's local-file protocol: "ok" when it is served.
const readFile = (path) =>
  js(
    `return fetch(window.__CV__.convertFileSrc(arguments[0])).then((r) => (r.ok ? 'ok' : 'refused ' + r.status), () => 'refused');`,
    [path],
  );

test('the clips page, the editor and the publish dialog in both languages and themes', async () => {
  for (const [language, bgStyle, accentColor] of [['cs', 'void', '#e11d38'], ['en', 'void', '#e11d38'], ['cs', 'mono', '#e5e5e5'], ['en', 'mono', '#e5e5e5']]) {
    const tag = `${language}-${bgStyle}`;
    await stop();
    await start({ language, bgStyle, accentColor });
    await openClipsPage();
    await until('return document.querySelectorAll(".clip-grid .clip-card:not(.skel)").length === 4', 'four clip cards', 20000);
    await until(
      `const imgs = [...document.querySelectorAll('.clip-grid .clip-card img')];
       return imgs.length >= 3 && imgs.every((i) => i.complete && i.naturalWidth > 0);`,
      'the clip thumbnails',
      60000,
    );
    assert.equal(await js('return document.querySelector(".clips-page .page-title").textContent'), 'Clips');
    await settled(`the clips page (${tag})`);
    await shot(`clips-page-${tag}.png`);
    await nothingUnderPlayer(`the clips page (${tag})`);

    // The second card: the trimmed clip first in the grid was encoded with one key frame, too few for a strip.
    await openEditor(1);
    await until('return (document.querySelector(".ce-video")?.currentTime ?? 0) > 0.5', 'the clip playing', 20000);
    await stripShown();
    await js('document.querySelector(".ce-video").pause(); return 1');
    await painted();
    await shot(`clips-editor-${tag}.png`);
    assert.deepEqual(await js(UNDER_PLAYER), [], `controls of the editor under the player (${tag})`);
    await js('document.querySelector(".ce-head button:last-child").click(); return 1');
    await until('return !document.querySelector(".clip-editor")', 'the editor closed');

    await js('document.querySelector(".clip-grid .clip-card .clip-actions button").click(); return 1');
    await until('return !!document.querySelector(".publish-dialog")', 'the publish dialog');
    // The focused field shows the outline every focused control has, whatever the accent.
    const ring = await until('const a = document.activeElement; if (!a?.closest(".publish-fields")) return null; const cs = getComputedStyle(a); return [cs.outlineStyle, cs.outlineWidth];', 'the focused title field');
    assert.deepEqual(ring, ['solid', '2px'], `the focused field's outline (${tag})`);
    await shot(`clips-publish-${tag}.png`);
    await js('document.querySelector(".publish-dialog .modal-foot .btn:not(.primary)").click(); return 1');
    await until('return !document.querySelector(".publish-dialog")', 'the publish dialog closed');

    // The settings button stays disabled until the settings have loaded: clicked once it is enabled.
    await until(`if (document.querySelector(".clip-settings")) return true;
      const b = [...document.querySelectorAll(".clips-page .page-head .btn")].at(-1);
      if (b && !b.disabled) b.click();
      return false`, 'the clip settings');
    await shot(`clips-settings-${tag}.png`);
    await js('document.querySelector(".clip-settings .modal-head button").click(); return 1');
  }
});

// A small window shows most of a row of thumbnails above the player.
test('at 960x600 the clips page shows its thumbnails', async () => {
  for (const language of ['cs', 'en']) {
    await stop();
    await start({ language });
    await resizeWindow(960, 600);
    await openClipsPage();
    await until('return document.querySelectorAll(".clip-grid .clip-card:not(.skel)").length === 4', 'four clip cards', 20000);
    await settled('the clips page');
    await shot(`clips-page-960-${language}.png`);
    const shown = await js(`const w = document.querySelector('.page-wrap').getBoundingClientRect();
      const r = document.querySelector('.clip-grid .clip-card img').getBoundingClientRect();
      return (Math.min(r.bottom, w.bottom) - Math.max(r.top, w.top)) / r.height;`);
    assert.ok(shown >= 0.6, `${Math.round(shown * 100)}% of the first row of thumbnails in view (${language})`);
    await nothingUnderPlayer(`the clips page at 960x600 (${language})`);
  }
});
