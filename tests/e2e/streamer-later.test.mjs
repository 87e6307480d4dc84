// Streamer mode turned on after texts were made, as a streamer does before going live: a world
// invite and a party call joined while the mode was off keep no address or world name once it is
// on, neither in the toasts still on screen nor in the notification list, nor in the chat and the
// party; turned off, the same entries read whole again. In both languages.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { finish, heldClocks, holdClocks, js, prepare, releaseClocks, s, settled, shot, start, stop, until } from './layout-kit.mjs';
import { SOCIAL_FAKE, push } from './social-fake.mjs';

before(prepare);
after(finish);

const ADDRESS = 'warp.secret.example';
const WORLD = 'Alexuv Tajny Svet';
const HIDDEN = '••••••';
const TEXTS = {
  cs: { recording: 'Natáčení', friends: 'Přátelé', streamer: 'Streamer mód', join: 'Připojit' },
  en: { recording: 'Recording', friends: 'Friends', streamer: 'Streamer mode', join: 'Join' },
};
const secretIn = (text) => [ADDRESS, WORLD].filter((x) => text.includes(x));

// The social service signed in, with a world in Alex's chat and Kai playing on the hidden server in
// the user's party.
const SOCIAL_STATE = `
const F = window.__sf;
F.status = { signedIn: true, uuid: 'me-uuid' };
F.messages.push({ id: 6, from: 'u-alex', to: 'me-uuid', kind: 'world', body: arguments[0], meta: { world: 'w1', mc: '1.21.1', loader: 'fabric' }, created: Math.floor(Date.now() / 1000) - 60 });
F.party = { party: { id: 'p-me', leader: 'me-uuid', members: [{ uuid: 'me-uuid', name: 'Steve', online: true },
  { uuid: 'u-kai', name: 'Kai', online: true, presence: { state: 'playing', instance: 'Survival', mc: '1.21.1', server: arguments[1] } }], invited: [] }, invites: [] };
return 1;`;

// In the page, without a round trip between the steps: the party call's Join pressed, both toasts
// waited for, the streamer switch turned on, and the toasts on screen read once the title bar shows
// the mode. The toasts' clocks (an info toast goes after 4 s) are held meanwhile.
const JOIN_THEN_STREAMER = `
const [join, title, texts, done] = arguments;
const toastTexts = () => [...document.querySelectorAll('.toasts .toast-text')].map((t) => t.textContent);
const step = (test, then) => {
  const started = performance.now();
  const tick = () => {
    if (test()) return then();
    if (performance.now() - started > 15000) return done({ stuck: test.toString(), toasts: toastTexts() });
    requestAnimationFrame(tick);
  };
  tick();
};
step(() => [...document.querySelectorAll('.party-prompt .btn')].some((b) => b.textContent === join), () => {
  [...document.querySelectorAll('.party-prompt .btn')].find((b) => b.textContent === join).click();
  step(() => texts.every((x) => toastTexts().some((t) => t.includes(x))), () => {
    const before = toastTexts();
    document.querySelector('label.switch[title="' + title + '"] input').click();
    step(() => !!document.querySelector('.titlebar .badge.streamer'), () => done({ before, after: toastTexts() }));
  });
});`;

const bellTexts = async () => {
  await js('document.querySelector(".bell").click(); return 1');
  await until('return document.querySelectorAll(".bell-pop .bell-item").length >= 2', 'the notification list');
  return js('return [...document.querySelectorAll(".bell-pop .bell-text")].map((t) => t.textContent)');
};
const closeBell = async () => {
  await js('document.querySelector(".bell").click(); return 1');
  await until('return !document.querySelector(".bell-pop")', 'the notification list closed');
};
const goTo = async (label) => {
  await js('document.querySelector(`.sidebar .navbtn[aria-label="${arguments[0]}"]`).click(); return 1', [label]);
  await settled(label);
};

for (const language of ['cs', 'en']) {
  test(`texts made before streamer mode was turned on are masked once it is (${language})`, async () => {
    const t = TEXTS[language];
    await stop();
    await start({ language });
    await js(SOCIAL_FAKE);
    await js(SOCIAL_STATE, [WORLD, ADDRESS]);
    await goTo(t.recording);
    await until('return !!document.querySelector(`label.switch[title="${arguments[0]}"] input`)', 'the streamer switch', 15000, [t.streamer]);
    assert.equal(await js('return !!document.querySelector(".titlebar .badge.streamer")'), false, 'the mode starts off');

    // While the mode is off: Alex invites the user into a world, Kai calls the party to a server.
    await holdClocks();
    await push({ type: 'message', message: { id: 60, from: 'u-alex', to: 'me-uuid', kind: 'world', body: WORLD, meta: { world: 'w1', mc: '1.21.1' }, created: Math.floor(Date.now() / 1000) } });
    await push({ type: 'party-warp', from: { uuid: 'u-kai', name: 'Kai' }, target: { kind: 'server', address: ADDRESS, instance: 'Survival', mc: '1.21.1', loader: 'fabric' } });
    const seen = await s().executeAsync(JOIN_THEN_STREAMER, [t.join, t.streamer, [WORLD, ADDRESS]]);
    assert.ok(!seen.stuck, `stuck waiting for ${seen.stuck} (toasts: ${JSON.stringify(seen.toasts)})`);
    assert.ok((await heldClocks()) >= 2, "the toasts' clocks held");
    await shot(`streamer-later-toasts-${language}.png`);
    await releaseClocks();
    // Every toast still on screen that showed a secret shows the mask in its place.
    const shown = seen.before.map((text, i) => [text, seen.after[i]]).filter(([text]) => secretIn(text).length);
    assert.equal(shown.length, 2, `both toasts on screen before the switch: ${JSON.stringify(seen.before)}`);
    for (const [was, now] of shown) {
      assert.deepEqual(secretIn(now ?? ''), [], `a toast on screen once the mode is on: "${now}" (was "${was}")`);
      assert.ok((now ?? '').includes(HIDDEN), `the toast "${now}" shows the mask`);
    }

    // The notification list, opened with the mode on.
    const listed = await bellTexts();
    await shot(`streamer-later-list-${language}.png`);
    const secretEntries = listed.filter((x) => x.includes(HIDDEN));
    assert.ok(secretEntries.length >= 2, `the world invite and the join masked in the list: ${JSON.stringify(listed)}`);
    assert.deepEqual(listed.filter((x) => secretIn(x).length), [], 'entries of the list showing a secret');
    await closeBell();

    // The chat's history and the party, kept from before the mode.
    await goTo(t.friends);
    await until('return document.querySelectorAll(".frow.friend").length === 3', 'the friend list');
    await until('return !!document.querySelector(".party-panel, .party")', 'the party');
    await js('[...document.querySelectorAll(".frow.friend")].find((r) => r.textContent.includes("Alex")).click(); return 1');
    await until('return document.querySelectorAll(".chat-list .msg").length === 6', 'the history');
    await settled('the chat');
    await shot(`streamer-later-chat-${language}.png`);
    const page = await js('return document.querySelector(".page-wrap").textContent + [...document.querySelectorAll(".page-wrap [title]")].map((e) => e.title).join(" ")');
    assert.deepEqual(secretIn(page), [], 'the chat or the party showing a secret');
    assert.ok(page.includes(HIDDEN), 'the chat and the party show the mask');

    // Turned off again, the list reads whole: nothing was lost, only hidden.
    await goTo(t.recording);
    await until('const i = document.querySelector(`label.switch[title="${arguments[0]}"] input`); i?.click(); return !!i', 'the streamer switch', 15000, [t.streamer]);
    await until('return !document.querySelector(".titlebar .badge.streamer")', 'the mode off');
    const whole = await bellTexts();
    assert.ok(whole.some((x) => x.includes(WORLD)) && whole.some((x) => x.includes(ADDRESS)), `the list whole again: ${JSON.stringify(whole)}`);
    await closeBell();
  });
}
