// Every page in both languages and two themes, against the loopback fakes and offline, as
// pictures; Tesmara's chat with an answer; the chosen pack's check mark in the mono theme, Modrinth categories named in the
// page's language, and a toast above the new-instance dialog offline.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { dialogReady, everyPage, finish, js, KEY, nav, painted, prepare, press, searches, settled, shot, start, stop, typeText, until } from './layout-kit.mjs';
import { waitFor } from './webdriver.mjs';

before(prepare);
after(finish);

test('every page in both languages and two themes against the fakes; the chosen pack reads in mono', async () => {
  for (const [language, bgStyle, accentColor] of [['cs', 'void', '#e11d38'], ['en', 'void', '#e11d38'], ['cs', 'mono', '#e5e5e5'], ['en', 'mono', '#e5e5e5']]) {
    await stop();
    await start({ language, bgStyle, accentColor });
    const tag = `${language}-${bgStyle}`;
    await everyPage(tag);
    // Search hits name their Modrinth categories in the page's language.
    await nav(2);
    await js('document.querySelector(".cb-search").focus(); return 1');
    await typeText('o');
    await until(
      'const b = [...document.querySelectorAll(".cb-card .cb-meta .badge")].map((e) => e.textContent); return b.includes(arguments[0]) && b.includes("Some new tag")',
      'the hits with their categories named',
      15000,
      [language === 'en' ? 'Optimization' : 'Optimalizace'],
    );
    // The loopback search answers every query alike, so the hits of the empty query pass the
    // check above: the picture waits for the typed query's own answer.
    await waitFor(() => searches.at(-1) === 'o', 15000, 'the typed query to be searched');
    await settled('the typed search');
    assert.ok(!(await js('return document.querySelector(".cb-list, .browse-page").textContent.includes("some_new-tag")')), 'no raw slug');
    await shot(`layout-${tag}-search.png`);
    // Tesmara's chat from the modpack tab: the greeting, then an answer with its suggestions ticked.
    await js('[...document.querySelectorAll(".tabs [role=tab]")][1].click(); return 1');
    await until('return !!document.querySelector(".cb-head .btn.primary")', 'the assistant button');
    await js('document.querySelector(".cb-head .btn.primary").click(); return 1');
    await until('return !!document.querySelector(".mp-modal .mp-chip")', 'the chat with its starters');
    // The composer holds the focus: the typing below goes there.
    await dialogReady('.mp-modal', 'the chat');
    await shot(`layout-${tag}-assistant.png`);
    await typeText('fps');
    await press(KEY.enter);
    await until('return document.querySelectorAll(".mp-modal .mp-card.on").length === 2', 'two ticked suggestions', 20000);
    await painted();
    await shot(`layout-${tag}-assistant-answer.png`);
    await press(KEY.escape);
    await until('return !document.querySelector(".mp-modal")', 'the chat closed');
    await nav(1);
    await js('document.querySelector(".page-head .btn").click(); return 1');
    await until('return !!document.querySelector(".newinst .ni-check")', 'a chosen pack');
    await dialogReady('.newinst', 'the new-instance dialog');
    // The check mark on a chosen pack differs from its disc.
    const [mark, disc] = await js('const c = document.querySelector(".ni-check"); return [getComputedStyle(c.querySelector("svg")).color, getComputedStyle(c).backgroundColor]');
    assert.notEqual(mark, disc, `the check mark shows on its disc (${tag})`);
    await shot(`layout-${tag}-new-instance.png`);
    await press(KEY.escape);
  }
});

test('offline: a toast sits above the new-instance dialog; pages in both languages', async () => {
  for (const language of ['cs', 'en']) {
    await stop();
    await start({ language, offline: true });
    await nav(1);
    await js('document.querySelector(".page-head .btn").click(); return 1');
    await until('return !!document.querySelector(".newinst")', 'the dialog');
    const top = await until(
      `const t = document.querySelector('.toast');
       if (!t) return null;
       const r = t.getBoundingClientRect();
       const at = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
       return { onTop: !!at && !!at.closest('.toast'), text: t.textContent };`,
      'a toast while the dialog is open',
      30000,
    );
    assert.ok(top.onTop, `the toast "${top.text}" is above the dialog`);
    await shot(`layout-offline-${language}-new-instance.png`);
    await dialogReady('.newinst', 'the new-instance dialog');
    await press(KEY.escape);
    await until('return !document.querySelector(".newinst")', 'the dialog closed');
    await everyPage(`offline-${language}`);
  }
});
