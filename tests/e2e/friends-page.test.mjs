// The friends page, the chat and the party prompts in the real web view, in both languages and two
// themes, as pictures. The social service is answered inside the page: a listener ahead of the
// page client's bridge answers the social commands, and pushed events are delivered the way the
// native side delivers them, so the page runs its own code against a service in a known state.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { CUT_TEXTS, finish, js, nothingUnderPlayer, painted, prepare, resizeWindow, shot, start, stop, until, UNDER_PLAYER } from './layout-kit.mjs';

before(prepare);
after(finish);

const FAKE = `
const ME = 'me-uuid';
const profile = (status, banner, extra = {}) => ({ status, bio: '', cape: '', banner, ...extra });
const friend = (uuid, name, extra = {}) => ({ uuid, name, online: false, lastSeen: Math.floor(Date.now() / 1000) - 7200, badges: [], profile: profile('', 'night'), created: 1700000000, ...extra });
const F = (window.__sf = {
  status: { signedIn: false, uuid: null },
  posts: [],
  me: { uuid: ME, name: 'Steve', created: 1700000000, badges: ['early'], profile: profile('Building a base', 'aurora', { cape: 'galaxy', stats: { playtimeSecs: 40000, instances: 1, clips: 0, friends: 3, pvp: { kills: 12, deaths: 4, bestCombo: 7, hits: 90 } }, achievements: ['first', 'h10', 'friend1', 'kill1'] }) },
  friends: {
    friends: [
      friend('u-alex', 'Alex', { unread: 2 }),
      friend('u-kai', 'Kai', { online: true, presence: { state: 'playing', instance: 'Survival', mc: '1.21.1', loader: 'fabric', server: 'play.example.com' } }),
      friend('u-nora', 'Nora', { online: true, presence: { state: 'online' }, badges: ['team'] }),
    ],
    incoming: [{ uuid: 'u-finn', name: 'Finn' }],
    outgoing: [{ uuid: 'u-zoe', name: 'Zoe' }],
  },
  party: { party: null, invites: [] },
  messages: [],
});
const now = Math.floor(Date.now() / 1000);
F.messages = [
  { id: 1, from: 'u-alex', to: ME, kind: 'text', body: 'Hey, are you on tonight?', meta: {}, created: now - 4000 },
  { id: 2, from: ME, to: 'u-alex', kind: 'text', body: 'Sure, after dinner', meta: {}, created: now - 3900 },
  { id: 3, from: 'u-alex', to: ME, kind: 'clip', body: 'Clutch save', meta: { url: 'https://cdn.invalid/c.mp4', size: 5242880, duration: 42 }, created: now - 600 },
  { id: 4, from: 'u-alex', to: ME, kind: 'pack', body: 'Skyblock', meta: { code: 'CORVANE1:x', name: 'Skyblock', mc: '1.21.1', loader: 'fabric' }, created: now - 590 },
  { id: 5, from: 'u-alex', to: ME, kind: 'invite', body: 'Join me!', meta: { server: 'play.example.com', instance: 'Survival', mc: '1.21.1', loader: 'fabric', code: '' }, created: now - 580 },
];
const push = (payload) =>
  document.dispatchEvent(new CustomEvent('cv-bridge-event', { detail: JSON.stringify([['e', 'social-event', payload]]) }));
window.__sfPush = push;
const handlers = {
  social_status: () => F.status,
  social_login: () => {
    F.status = { signedIn: true, uuid: ME };
    return null;
  },
  social_get: ({ path }) => {
    if (path === '/me') return F.me;
    if (path === '/friends') return F.friends;
    if (path === '/party') return F.party;
    if (path.startsWith('/messages/')) return { messages: path.includes('?before=') ? [] : F.messages };
    throw 'not found';
  },
  social_post: ({ path, body }) => {
    F.posts.push([path, body]);
    if (path === '/messages') {
      const m = { id: 100 + F.posts.length, from: ME, to: body.to, kind: body.kind, body: body.body, meta: body.meta, created: Math.floor(Date.now() / 1000) };
      setTimeout(() => push({ type: 'message', message: m }), 30);
    }
    if (path === '/friends/request') return { status: 'pending' };
    return null;
  },
  social_put: ({ body }) => {
    F.me = { ...F.me, profile: body.profile };
    return F.me;
  },
  social_typing: () => null,
  pvp_stats: () => ({ kills: 12, deaths: 4, bestCombo: 7, hits: 90 }),
  party_warp_here: () => null,
};
window.addEventListener(
  'cv-bridge-call',
  (e) => {
    const msg = JSON.parse(e.detail);
    if (!Object.hasOwn(handlers, msg.name)) return;
    e.stopImmediatePropagation();
    setTimeout(() => {
      let ok = true;
      let v;
      try {
        v = handlers[msg.name](msg.args ?? {});
      } catch (err) {
        ok = false;
        v = String(err);
      }
      const detail = JSON.stringify({ id: msg.id, ok, text: ok ? JSON.stringify(v ?? null) : v });
      document.dispatchEvent(new CustomEvent('cv-bridge-reply', { detail }));
    }, 5);
  },
  true,
);
return 1;`;

const push = (payload) => js('window.__sfPush(arguments[0]); return 1', [payload]);
const goFriends = async (label) => {
  await js('document.querySelector(`.sidebar .navbtn[aria-label="${arguments[0]}"]`).click(); return 1', [label]);
  await new Promise((r) => setTimeout(r, 700));
};

test('sign in, a friend comes online, a message each way, a party invitation accepted; pictures in both languages and themes', async () => {
  for (const [language, bgStyle, accentColor] of [['cs', 'void', '#e11d38'], ['en', 'void', '#e11d38'], ['cs', 'mono', '#e5e5e5'], ['en', 'mono', '#e5e5e5']]) {
    const en = language === 'en';
    const tag = `${language}-${bgStyle}`;
    await stop();
    await start({ language, bgStyle, accentColor });
    await js(FAKE);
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

// A crowded left column: a party invitation, a party, requests with long names and many friends.
const CROWD = `
const F = window.__sf;
const more = ['Dinnerbone', 'Grumm', 'Jeb_', 'Notch', 'Sparkles', 'Xisuma', 'Tango', 'Zedaph', 'Mumbo', 'Grian'];
F.friends.friends = F.friends.friends.concat(more.map((name, i) => ({ uuid: 'u-m' + i, name, online: i % 3 === 0, lastSeen: Math.floor(Date.now() / 1000) - 600 * (i + 1), badges: [], created: 1700000000, profile: { status: '', bio: '', cape: '', banner: 'night' }, presence: i % 3 === 0 ? { state: 'playing', instance: 'Creative Build World With Friends', mc: '1.21.1', loader: 'fabric' } : undefined })));
F.friends.incoming = [{ uuid: 'u-dinner', name: 'DinnerboneTheGreat' }, { uuid: 'u-finn', name: 'Finn' }];
F.friends.outgoing = [{ uuid: 'u-zoe', name: 'ZoeTheBuilderQueen' }];
F.party = {
  party: { id: 'p-me', leader: 'me-uuid', members: [{ uuid: 'me-uuid', name: 'Steve', online: true }, { uuid: 'u-kai', name: 'Kai', online: true, presence: { state: 'playing', instance: 'Creative Build World With Friends', mc: '1.21.1', server: 'play.a-very-long-server-name.example.com' } }], invited: [{ uuid: 'u-nora', name: 'Nora' }] },
  invites: [{ id: 'p-lea', leader: 'u-lea', members: [{ uuid: 'u-lea', name: 'LeaWithAVeryLongName', online: true }], invited: [] }],
};
return 1;`;

test('a crowded friends page: long texts end in an ellipsis and the friend list scrolls into view, at 1180x720 and 960x600', async () => {
  for (const language of ['cs', 'en']) {
    const en = language === 'en';
    await stop();
    await start({ language });
    await js(FAKE);
    await js(CROWD);
    await goFriends(en ? 'Friends' : 'Přátelé');
    await until('return !!document.querySelector(".social-signin")', 'the sign-in card');
    await js('document.querySelector(".social-signin .btn.primary").click(); return 1');
    await until('return document.querySelectorAll(".frow.friend").length === 13 && !!document.querySelector(".party-invite") && !!document.querySelector(".party")', 'the crowded column');
    // The chat with Alex while Alex types.
    await js('[...document.querySelectorAll(".frow.friend")].find((r) => r.textContent.includes("Alex")).click(); return 1');
    await until('return document.querySelectorAll(".chat-list .msg").length === 5', 'the history');
    for (const [width, height] of [[1180, 720], [960, 600]]) {
      await resizeWindow(width, height);
      await push({ type: 'typing', from: 'u-alex' });
      await until('return !!document.querySelector(".typing")', 'the typing line');
      await painted();
      const where = `${language} ${width}x${height}`;
      await shot(`friends-crowded-${language}-${width}.png`);
      const typing = await js(`const t = document.querySelector('.typing').getBoundingClientRect(); const l = document.querySelector('.chat-list').getBoundingClientRect();
        return t.top >= l.top && t.bottom <= l.bottom;`);
      assert.ok(typing, `the typing line shows whole at the chat's foot (${where})`);
      assert.deepEqual(await js(CUT_TEXTS('.friends')), [], `texts cut on the friends page (${where})`);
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
    }
    await resizeWindow(1180, 720);
  }
});
