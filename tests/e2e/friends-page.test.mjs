// The friends page, the chat and the party prompts in the real web view, in both languages and two
// themes, as pictures. The social service is answered inside the page: a listener ahead of the
// page client's bridge answers the social commands, and pushed events are delivered the way the
// native side delivers them, so the page runs its own code against a service in a known state.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { seenColours } from './contrast.mjs';
import { CUT_TEXTS, finish, js, nothingUnderPlayer, painted, prepare, resizeWindow, s, settled, shot, start, stop, until, UNDER_PLAYER } from './layout-kit.mjs';
import { crowd, goFriends, holdTyping, push, SOCIAL_FAKE, stopTyping } from './social-fake.mjs';

before(prepare);
after(finish);

test('sign in, a friend comes online, a message each way, a party invitation accepted; pictures in both languages and themes', async () => {
  for (const [language, bgStyle, accentColor] of [['cs', 'void', '#e11d38'], ['en', 'void', '#e11d38'], ['cs', 'mono', '#e5e5e5'], ['en', 'mono', '#e5e5e5']]) {
    const en = language === 'en';
    const tag = `${language}-${bgStyle}`;
    await stop();
    await start({ language, bgStyle, accentColor });
    await js(SOCIAL_FAKE);
    await goFriends(en ? 'Friends' : 'Přátelé');
    await until('return !!document.querySelector(".social-signin")', 'the sign-in card');
    await painted();
    await shot(`friends-${tag}-signed-out.png`);

    await js('document.querySelector(".social-signin .btn.primary").click(); return 1');
    await until('return document.querySelectorAll(".frow.friend").length === 3', 'the friend list');
    await until('return !!document.querySelector(".fo-card")', 'the online overview');
    await painted();
    await shot(`friends-${tag}-overview.png`);
    await nothingUnderPlayer(`the friends page (${tag})`);

    // Alex comes online and moves up among the online friends.
    assert.equal(await js('return document.querySelector(".frow.friend .fname").textContent'), 'Kai');
    await push({ type: 'presence', uuid: 'u-alex', online: true, presence: { state: 'online' } });
    await until('return document.querySelector(".frow.friend .fname").textContent === "Alex" && !!document.querySelector(".frow.friend .dot.on")', 'Alex online at the top');

    // The chat: the history with its cards, a message from Alex, one back.
    await js('document.querySelector(".frow.friend").click(); return 1');
    await until('return document.querySelectorAll(".chat-list .msg").length === 5', 'the history');
    await push({ type: 'typing', from: 'u-alex' });
    await until('return !!document.querySelector(".typing")', 'the typing line');
    await push({ type: 'message', message: { id: 50, from: 'u-alex', to: 'me-uuid', kind: 'text', body: 'Party tonight?', meta: {}, created: Math.floor(Date.now() / 1000) } });
    await until('return document.querySelectorAll(".chat-list .msg").length === 6 && !document.querySelector(".typing")', 'the message from Alex');
    await js('document.querySelector(".composer .input").focus(); return 1');
    await js(
      `const input = document.querySelector(".composer .input");
       const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
       set.call(input, arguments[0]);
       input.dispatchEvent(new Event("input", { bubbles: true }));
       return 1`,
      [en ? 'Count me in' : 'Jasně, jdu'],
    );
    await js('document.querySelector(".composer .btn.primary").click(); return 1');
    await until('return document.querySelectorAll(".chat-list .msg.mine").length === 2', 'the sent message shown');
    const sent = await js('return window.__sf.posts.filter(([p]) => p === "/messages").map(([, b]) => b)');
    assert.deepEqual(sent, [{ to: 'u-alex', kind: 'text', body: en ? 'Count me in' : 'Jasně, jdu', meta: {} }]);
    await painted();
    await shot(`friends-${tag}-chat.png`);
    await nothingUnderPlayer(`the chat (${tag})`);

    // Invite Alex to a party from the chat header; an invitation arrives and is accepted.
    await js(`document.querySelector('.chat-head [title="${en ? 'Invite to a party' : 'Pozvat do party'}"]').click(); return 1`);
    await until('return window.__sf.posts.some(([p]) => p === "/party/invite")', 'the party invitation sent');
    await js(`window.__sf.party = { party: null, invites: [{ id: 'p-kai', leader: 'u-kai', members: [{ uuid: 'u-kai', name: 'Kai', online: true }], invited: [] }] }; return 1`);
    await push({ type: 'party-invite', from: { uuid: 'u-kai', name: 'Kai' }, party: { id: 'p-kai' } });
    await until('return !!document.querySelector(".party-prompt") && !!document.querySelector(".party-invite")', 'the prompt and the panel row');
    await painted();
    await shot(`friends-${tag}-party-prompt.png`);
    const onTop = await js('const p = document.querySelector(".party-prompt").getBoundingClientRect(); const at = document.elementFromPoint(p.left + 20, p.top + p.height / 2); return !!at && !!at.closest(".party-prompt")');
    assert.ok(onTop, 'the prompt is above the page');
    await js(
      `window.__sf.party = { party: { id: 'p-kai', leader: 'u-kai', members: [{ uuid: 'u-kai', name: 'Kai', online: true, presence: { state: 'playing', instance: 'Survival', mc: '1.21.1', server: 'play.example.com' } }, { uuid: 'me-uuid', name: 'Steve', online: true }], invited: [] }, invites: [] };
       document.querySelector(".party-prompt .btn.primary").click(); return 1`,
    );
    await until('return window.__sf.posts.some(([p, b]) => p === "/party/accept" && b.id === "p-kai")', 'the acceptance');
    await push({ type: 'party', party: null });
    await until('return document.querySelectorAll(".party-member").length === 2 && !document.querySelector(".party-prompt")', 'the party panel');
    await painted();
    await shot(`friends-${tag}-party.png`);
    // At 1280x800 the column reaches the window's foot: below the own card, the party, the add
    // field and the requests, the friend list begins in view.
    await resizeWindow(1280, 800);
    const listed = await js(`const fl = document.querySelector('.fl');
      fl.scrollTop = 0;
      const box = fl.getBoundingClientRect();
      return [...fl.querySelectorAll('.frow.friend')].filter((r) => { const q = r.getBoundingClientRect(); return q.top >= box.top && q.bottom <= box.bottom; }).length;`);
    assert.ok(listed >= 1, `${listed} friend rows in view beside the party at 1280x800 (${tag})`);
    await shot(`friends-${tag}-party-1280.png`);
    await resizeWindow(1180, 720);

    // The profile editor and the leaderboard.
    await js(`document.querySelector('.me-card .btn').click(); return 1`);
    await until('return !!document.querySelector(".profile-editor")', 'the profile editor');
    await painted();
    await shot(`friends-${tag}-profile-editor.png`);
    await js('document.querySelector(".modal-head .btn").click(); return 1');
    await js(`document.querySelector('.fl-title .btn').click(); return 1`);
    await until('return !!document.querySelector(".lb tbody tr.me")', 'the leaderboard');
    await painted();
    await shot(`friends-${tag}-leaderboard.png`);
    await js('document.querySelector(".modal-head .btn").click(); return 1');
  }
});


// The primary buttons in view in the friend column above its foot, each with a band along its top
// and one along its foot (inside the border, clear of the label).
const BUTTON_BANDS = `const box = document.querySelector('.fl').getBoundingClientRect();
  return [...document.querySelectorAll('.fl .btn.primary')]
    .map((b) => [b.textContent.trim() || b.getAttribute('aria-label'), b.getBoundingClientRect()])
    .filter(([, r]) => r.top >= box.top && r.bottom <= box.bottom - 28)
    .map(([name, r]) => [name, [r.left + 8, r.top + 3, r.width - 16, 4], [r.left + 8, r.bottom - 7, r.width - 16, 4]]);`;
// The column's fade belongs at its foot: above it the window shows each button's fill alike at its
// top and at its foot. Answers the buttons looked at and those something dims.
async function dimmedButtons() {
  const buttons = await js(BUTTON_BANDS);
  const seen = await seenColours(s(), buttons.flatMap(([, top, foot]) => [top, foot]));
  const dimmed = buttons.flatMap(([name], i) => {
    const [top, foot] = [seen[2 * i].fill, seen[2 * i + 1].fill];
    return top === foot ? [] : [`${name}: ${top} at its top, ${foot} at its foot`];
  });
  return { looked: buttons.map(([name]) => name), dimmed };
}

test('a crowded friends page: long texts end in an ellipsis, nothing dims the party panel, and the friend list scrolls into view, at 1180x720, 1280x800 and 960x600', async () => {
  for (const language of ['cs', 'en']) {
    const en = language === 'en';
    await stop();
    await start({ language });
    await js(SOCIAL_FAKE);
    await js(crowd());
    await goFriends(en ? 'Friends' : 'Přátelé');
    await until('return !!document.querySelector(".social-signin")', 'the sign-in card');
    await js('document.querySelector(".social-signin .btn.primary").click(); return 1');
    await until('return document.querySelectorAll(".frow.friend").length === 13 && !!document.querySelector(".party-invite") && !!document.querySelector(".party")', 'the crowded column');
    // The chat with Alex while Alex types.
    await js('[...document.querySelectorAll(".frow.friend")].find((r) => r.textContent.includes("Alex")).click(); return 1');
    await until('return document.querySelectorAll(".chat-list .msg").length === 5', 'the history');
    for (const [width, height] of [[1180, 720], [1280, 800], [960, 600]]) {
      await resizeWindow(width, height);
      await holdTyping('u-alex');
      await until('return !!document.querySelector(".typing")', 'the typing line');
      // The list follows its new foot for a few frames.
      await settled('the chat with the typing line');
      const where = `${language} ${width}x${height}`;
      await shot(`friends-crowded-${language}-${width}.png`);
      const typing = await js(`const t = document.querySelector('.typing').getBoundingClientRect(); const l = document.querySelector('.chat-list').getBoundingClientRect();
        return t.top >= l.top && t.bottom <= l.bottom;`);
      assert.ok(typing, `the typing line shows whole at the chat's foot (${where})`);
      assert.deepEqual(await js(CUT_TEXTS('.friends')), [], `texts cut on the friends page (${where})`);
      // The column at its top, with the party panel's own button among those looked at.
      assert.equal(await js('return document.querySelector(".fl").scrollTop'), 0);
      const buttons = await dimmedButtons();
      assert.ok(buttons.looked.includes(en ? 'Bring the party to me' : 'Přivést partu ke mně'), `the party's button looked at (${where}): ${buttons.looked}`);
      assert.deepEqual(buttons.dimmed, [], `buttons dimmed in the friend column (${where})`);
      await js('document.querySelector(".frow.request").scrollIntoView({ block: "center" }); return 1');
      await painted();
      await shot(`friends-crowded-${language}-${width}-requests.png`);
      // The column scrolls, and its foot (the last friend) comes into view above the player.
      const foot = await js(`const fl = document.querySelector('.fl');
        fl.scrollTop = fl.scrollHeight;
        const last = [...fl.querySelectorAll('.frow.friend')].at(-1).getBoundingClientRect();
        const box = fl.getBoundingClientRect();
        return { scrolls: fl.scrollHeight > fl.clientHeight, inView: last.top >= box.top && last.bottom <= box.bottom + 1 && last.bottom <= innerHeight };`);
      assert.ok(foot.inView, `the last friend scrolled into view (${where}): ${JSON.stringify(foot)}`);
      await painted();
      assert.deepEqual(await js(UNDER_PLAYER), [], `controls under the player (${where})`);
      await shot(`friends-crowded-${language}-${width}-foot.png`);
      await js('document.querySelector(".fl").scrollTop = 0; return 1');
      await stopTyping();
    }
    await resizeWindow(1180, 720);
  }
});
