// The recording page in both languages and two themes, with the OBS card open, as pictures;
// nothing of it lies under the floating player.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { finish, js, nav, nothingUnderPlayer, prepare, shot, start, stop, until } from './layout-kit.mjs';

before(prepare);
after(finish);

test('recording page in both languages and themes; nothing under the floating player', async () => {
  for (const [language, bgStyle, accentColor] of [['cs', 'void', '#e11d38'], ['en', 'void', '#e11d38'], ['cs', 'mono', '#e5e5e5'], ['en', 'mono', '#e5e5e5']]) {
    await stop();
    await start({ language, bgStyle, accentColor });
    await nav(3);
    await until('return !!document.querySelector(".recording-page .obs-card")', 'the OBS card');
    await js('document.querySelector(".obs-card .switch input").click(); return 1');
    await until('return !!document.querySelector(".obs-card .obs-fields")', 'the OBS fields');
    await until('return !document.querySelector(".recording-page .skel-list")', 'the media list');
    const head = await js('return document.querySelector(".recording-page .page-title").textContent');
    assert.equal(head, language === 'en' ? 'Recording' : 'Natáčení');
    await shot(`layout-recording-${language}-${bgStyle}.png`);
    await nothingUnderPlayer(`the recording page (${language}, ${bgStyle})`);
  }
});
