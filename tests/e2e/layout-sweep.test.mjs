// The pages a new user opens first, at 1280x800, 960x600, 720x600 and the window's least size
// (480x520) in both languages with the music player showing a track, as pictures: home, the mods
// browser, the friends page (party, invitation, requests, forty friends), the chat, an instance's
// content tab, clips, servers, accounts and the settings at their Music card. On each the texts
// are read as a user reads them: none cut without an ellipsis, no word, time or address broken
// across lines, no number parted from its unit, no page scrolling sideways and no stray scrollbar,
// no column squeezed to about a word a line, no control over another; and the texts that name
// something (a server's instance, a friend's status, a clip's time, a version tile, the mods
// browser's title and note) keep their line. No control lies under the player in a page's first
// view, nor once the player is turned back on while the settings are read at their end. The lit
// settings entry stays in view. The chat leaves no band above the player, its typing line and last
// message clear of the player, and its composer sits beside a player over its foot only with a
// field wide enough to type in. Where the friends page shows the chat alone, a way back leads to
// the friend list. The instance page's header is read so at 600x560 too, its parts never over one
// another. A new user's onboarding and the dialogs with a foot keep their buttons in view; after
// the account step is skipped, the accounts and instances pages' first views leave the player's
// room free at every size, and the first PLAY says where accounts are added instead of preparing
// a game.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startStatusServer } from './fake-status.mjs';
import { CONTROLS_OVERLAP, CUT_TEXTS, dialogReady, FOOT_SHOWN, KEY, LAYOUT_FAULTS, LIT_ENTRY, OVERLAPS, UNDER_PLAYER, call, finish, js, makeClip, painted, playerBackAtEnd, prepare, press, resizeWindow, s, settled, shot, start, stop, until } from './layout-kit.mjs';
import { crowd, holdTyping, push, SOCIAL_FAKE, stopTyping } from './social-fake.mjs';

let busy, quiet;

before(async () => {
  // A message of the day of two long lines, as a busy server writes one.
  busy = await startStatusServer({
    version: { name: 'Paper 1.21.1', protocol: 767 },
    players: { max: 1000, online: 874 },
    description: {
      text: '',
      extra: [
        { text: 'Corvane Survival', color: 'gold', bold: true },
        { text: ' — nová sezóna s novými světy, obchody a výpravami pro celou partu, turnaje a eventy každý týden\n', color: 'gray' },
        { text: 'Přidej se k více než tisícovce hráčů, připoj se ještě dnes a získej startovní balíček zdarma', color: 'green' },
      ],
    },
  });
  quiet = await startStatusServer({ version: { name: '1.20.4' }, players: { online: 0, max: 20 }, description: 'Build server' });
  await prepare();
  assert.deepEqual(await call('add_offline_account', { name: 'Tester' }), { ok: null });
  for (const server of [
    { name: 'Corvane Survival', address: busy.address, instance: 'survival', pinned: true },
    { name: 'Build', address: quiet.address, instance: 'deleted-one', pinned: false },
  ]) {
    const r = await call('save_server', { server });
    assert.equal(typeof r.ok?.id, 'string', JSON.stringify(r));
  }
  const clipsDir = (await call('clips_get_settings')).ok.clipsDir;
  makeClip(join(clipsDir, 'Survival', 'Survival 2026-12-01 18-30-00.mp4'), 3, 0);
  makeClip(join(clipsDir, 'Survival', 'Survival 2026-12-02 20-15-10.mp4'), 2, 90);
  makeClip(join(clipsDir, 'Creative Build World With Friends', 'Creative Build World With Friends 2026-12-03 09-05-42.mp4'), 2, 200);
});
after(async () => {
  await finish();
  await busy?.close();
  await quiet?.close();
});

const LABELS = { home: ['Domů', 'Home'], instances: ['Instance', 'Instances'], servers: ['Servery', 'Servers'], friends: ['Přátelé', 'Friends'], clips: ['Klipy', 'Clips'], settings: ['Nastavení', 'Settings'], mods: ['Mody', 'Mods'] };
const go = (page) =>
  js('const b = [...document.querySelectorAll(".sidebar .navbtn")].find((b) => arguments[0].includes(b.getAttribute("aria-label"))); b.click(); return 1', [LABELS[page]]);

// The picture, then every fault on the page (see CUT_TEXTS and LAYOUT_FAULTS); in a page's first
// view (`first`), also the controls under the player.
async function look(name, root = '.page-wrap', first = true) {
  await settled(name);
  await shot(`sweep-${name}.png`);
  const under = first ? (await js(UNDER_PLAYER)).map((c) => 'under the player in the first view: ' + c) : [];
  return [...(await js(CUT_TEXTS(root))), ...(await js(LAYOUT_FAULTS(root))), ...(await js(CONTROLS_OVERLAP(root))), ...under];
}

// The picture of a page's first view: the controls under the player there, and each of the
// controls matching `shown` that does not lie whole in the page area, unscrolled.
async function firstView(name, shown) {
  await settled(name);
  await shot(`sweep-${name}.png`);
  const out = await js(`const w = document.querySelector('.page-wrap').getBoundingClientRect();
    const found = [...document.querySelectorAll(arguments[0])];
    if (!found.length) return ['nothing matches ' + arguments[0]];
    return found.filter((el) => { const r = el.getBoundingClientRect(); return r.top < w.top - 0.5 || r.bottom > w.bottom + 0.5; })
      .map((el) => 'out of the first view: ' + el.textContent.trim());`, [shown]);
  return [...(await js(UNDER_PLAYER)).map((c) => 'under the player in the first view: ' + c), ...out];
}

// How many lines the text under each element takes (a line starts below the middle of the last).
const LINES = `return [...document.querySelectorAll(arguments[0])].map((el) => {
  const range = document.createRange();
  range.selectNodeContents(el);
  const rects = [...range.getClientRects()].filter((q) => q.width > 0).sort((a, b) => a.top - b.top);
  let lines = 0, bottom = -Infinity;
  for (const q of rects) if (q.top > bottom - q.height / 2) (lines++, (bottom = q.bottom));
  return lines;
});`;
const lines = (selector) => js(LINES, [selector]);
const SHOWN = 'const r = document.querySelector(arguments[0])?.getBoundingClientRect(); return !!r && r.width > 0 && r.height > 0';

// The instance page's header: the banner's parts side by side or wrapped, never over one another,
// with a name that fits shown whole and each fact on one line; the tab row's labels whole.
const HEADER_PARTS = '.ibanner-back, .ibanner-main > .ico, .ibanner-main .btn, .ibanner-name, .ibanner .fact';
const header = async () => [
  ...(await js(OVERLAPS('.ibanner', HEADER_PARTS))),
  ...(await lines('.ibanner .fact')).filter((n) => n > 1).map((n) => `a fact on ${n} lines`),
  ...(await js(CUT_TEXTS('.instance-page > .tabs'))),
  ...(await js('const n = document.querySelector(".ibanner-name"); return n.textContent === "Survival" && n.scrollWidth > n.clientWidth ? ["the name cut: Survival"] : []')),
];
const openSurvival = async () => {
  await go('instances');
  // Found and clicked in one call: the list may render again between two calls.
  await until('const c = [...document.querySelectorAll(".icard-name")].find((e) => e.textContent === "Survival"); c?.click(); return !!c', 'the instance cards');
};

// Alex plays on a server with a long name and is the one the chat is with.
const ALEX_PLAYING = `
const alex = window.__sf.friends.friends.find((f) => f.uuid === 'u-alex');
alex.online = true;
alex.presence = { state: 'playing', instance: 'Creative Build World With Friends', mc: '1.21.1', loader: 'fabric', server: 'play.a-very-long-server-name.example.com' };
return 1;`;

const SIZES = [[1280, 800], [960, 600], [720, 600], [480, 520]];

// A page-script function: whether the text under an element meets the floating player's box.
const TEXT_UNDER_PLAYER = `const textUnderPlayer = (el) => {
  const p = document.querySelector('.mplayer')?.getBoundingClientRect();
  if (!p || !el) return false;
  const range = document.createRange();
  range.selectNodeContents(el);
  return [...range.getClientRects()].some((q) => q.width > 0 && Math.min(q.right, p.right) > Math.max(q.left, p.left) && Math.min(q.bottom, p.bottom) > Math.max(q.top, p.top));
};`;

// The chat against the floating player: no band between the chat and what lies under it (the
// player where it covers the chat's foot, else the page area's foot), the typing line clear of the
// player, and a composer beside the player (sharing its rows) only with a field of 280 px or more.
const CHAT_ROOM = `${TEXT_UNDER_PLAYER}
  const p = document.querySelector('.mplayer').getBoundingClientRect();
  const chat = document.querySelector('.chat').getBoundingClientRect();
  const wrap = document.querySelector('.page-wrap');
  const foot = wrap.getBoundingClientRect().bottom - parseFloat(getComputedStyle(wrap).paddingBottom);
  const under = p.left < chat.right && p.right > chat.left && p.bottom > chat.bottom ? Math.min(p.top, foot) : foot;
  const bad = [];
  if (under - chat.bottom > 24) bad.push('a band of ' + Math.round(under - chat.bottom) + ' px under the chat');
  if (textUnderPlayer(document.querySelector('.typing'))) bad.push('the typing line under the player');
  const c = document.querySelector('.composer').getBoundingClientRect();
  const field = document.querySelector('.composer .input').getBoundingClientRect().width;
  if (c.bottom > p.top && c.top < p.bottom && field < 280) bad.push('the typing field beside the player is ' + Math.round(field) + ' px wide');
  return bad;`;
// The player dragged by its grip `by` px up from where it stands, or (null) back to its corner by a
// double click on the grip.
const movePlayer = async (by) => {
  await js(`const grip = document.querySelector('.mplayer .mp-grip');
    const r = grip.getBoundingClientRect(), x = r.left + r.width / 2, y = r.top + r.height / 2;
    const at = (type, dy, target = window) => target.dispatchEvent(new PointerEvent(type, { bubbles: true, button: 0, clientX: x, clientY: y - dy }));
    if (arguments[0] === null) grip.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
    else (at('pointerdown', 0, grip), at('pointermove', arguments[0] / 2), at('pointermove', arguments[0]), at('pointerup', arguments[0]));
    return 1`, [by]);
  await settled('the player in its place');
};

test('the first pages read whole at every window size in both languages', async () => {
  const faults = [];
  const note = (where, list) => list.length && faults.push(`${where}:\n    ${list.join('\n    ')}`);
  for (const language of ['cs', 'en']) {
    await stop();
    await start({ language });
    await js(SOCIAL_FAKE);
    await js(crowd(37));
    await js(ALEX_PLAYING);
    for (const [width, height] of SIZES) {
      await resizeWindow(width, height);
      const tag = `${language}-${width}`;

      // The version tiles read alike: each label on one line.
      await go('home');
      await until('return !!document.querySelector(".version-row")', 'home');
      const tiles = await js('return [...document.querySelectorAll(".vcard:not(.more) b")].map((b) => b.textContent)');
      const tileLines = await lines('.vcard:not(.more) b');
      note(`home ${tag}`, [...(await look(`${tag}-home`)), ...tileLines.flatMap((n, i) => (n > 1 ? [`the tile ${tiles[i]} on ${n} lines`] : []))]);

      // The mods browser's title and its note each keep a line; the tools go below where they do not fit.
      await go('mods');
      await until('return document.querySelectorAll(".cb-card").length > 0', 'the search hits', 20000);
      const headLines = await lines('.cb-head h1, .cb-head > .grow > .muted');
      note(`mods ${tag}`, [...(await look(`${tag}-mods`)), ...headLines.flatMap((n, i) => (n > 1 ? [`the ${i ? 'note' : 'title'} on ${n} lines`] : []))]);

      // Each card names the instance it joins with in full; the message of the day shows its
      // second line however long the first.
      await go('servers');
      await until('return document.querySelectorAll(".srv-card").length === 2 && ![...document.querySelectorAll(".srv-ping")].some((p) => p.textContent === "…")', 'every ping answered', 20000);
      const servers = await js(`const cut = [...document.querySelectorAll('.srv-card .chip2')].filter((c) => c.scrollWidth > c.clientWidth).map((c) => c.textContent);
        const motd = document.querySelector('.srv-card .motd');
        const walk = document.createTreeWalker(motd, NodeFilter.SHOW_TEXT);
        let second = null;
        for (let n = walk.nextNode(); n && !second; n = walk.nextNode()) if (n.textContent.startsWith('Přidej')) second = n;
        const range = document.createRange();
        range.setStart(second, 0);
        range.setEnd(second, 1);
        const at = range.getBoundingClientRect(), box = motd.getBoundingClientRect();
        return { cut, secondLineShown: at.top >= box.top && at.bottom <= box.bottom + 1 };`);
      note(`servers ${tag}`, [
        ...(await look(`${tag}-servers`)),
        ...servers.cut.map((t) => 'an instance name cut: ' + t),
        ...(servers.secondLineShown ? [] : ["the message's second line hidden"]),
      ]);

      // A clip's meta line keeps one line.
      await go('clips');
      await until('return document.querySelectorAll(".clip-grid .clip-card:not(.skel)").length === 3', 'three clip cards', 20000);
      const clipLines = await lines('.clip-card .clip-sub > .muted');
      note(`clips ${tag}`, [...(await look(`${tag}-clips`)), ...clipLines.filter((n) => n > 1).map((n) => `a meta line on ${n} lines`)]);
      await js('document.querySelector(".clip-grid").scrollIntoView({ block: "end" }); return 1');
      await painted();
      await shot(`sweep-${tag}-clips-cards.png`);

      await js('document.querySelector(".account-card").click(); return 1');
      await until('return !!document.querySelector(".accounts-page .skinlib")', 'the accounts page');
      note(`accounts ${tag}`, [...(await look(`${tag}-accounts`)), ...(await lines('.skinlib h3')).filter((n) => n > 1).map(() => 'the library title wraps')]);
      await js('document.querySelector(".skinlib").scrollIntoView({ block: "end" }); return 1');
      await painted();
      await shot(`sweep-${tag}-accounts-skins.png`);

      await openSurvival();
      await until('return document.querySelectorAll(".ct-row").length >= 14', 'the content list', 20000);
      note(`content tab ${tag}`, [...(await look(`${tag}-content`)), ...(await header())]);
      await js('document.querySelector(".ct-row").scrollIntoView({ block: "start" }); return 1');
      await painted();
      await shot(`sweep-${tag}-content-rows.png`);

      await go('settings');
      await until('return !!document.getElementById("set-music")', 'the settings');
      // A data folder path too long for its box shows its end, the folder's own name.
      const tail = await js(DATA_TAIL);
      if (tail.cut && !tail.shown) note(`settings ${tag}`, [`the data folder's end is hidden: ${tail.text}`]);
      // Scrolled down to the Music section, the lit entry stays in view.
      await js('document.getElementById("set-music").scrollIntoView({ block: "start" }); return 1');
      const found = await look(`${tag}-settings-music`, '.page-wrap', false);
      const lit = await js(LIT_ENTRY);
      note(`settings ${tag}`, [...found, ...(lit.shown ? [] : [`the lit entry "${lit.text}" out of view: ${lit.at}`])]);
      // Read to their end, the player turned off and on again.
      note(`settings ${tag}`, await playerBackAtEnd('the settings'));
      await shot(`sweep-${tag}-settings-player-back.png`);

      await go('friends');
      if ((await until('return document.querySelector(".social-signin") ? "out" : document.querySelector(".frow.friend") ? "in" : null', 'the friends page')) === 'out') {
        await js('document.querySelector(".social-signin .btn.primary").click(); return 1');
      }
      await until('return document.querySelectorAll(".frow.friend").length === 40 && !!document.querySelector(".party-invite") && !!document.querySelector(".party")', 'the crowded column');
      note(`friends ${tag}`, await look(`${tag}-friends`));
      await js('document.querySelector(".frow.request").scrollIntoView({ block: "center" }); return 1');
      await painted();
      await shot(`sweep-${tag}-friends-requests.png`);
      await js('const fl = document.querySelector(".fl"); fl.scrollTop = fl.scrollHeight; return 1');
      await painted();
      await shot(`sweep-${tag}-friends-foot.png`);
      await js('document.querySelector(".fl").scrollTop = 0; return 1');

      // The chat: the friend's status keeps one line, and the typing line, shown while the reader is
      // at the end, lies under the last message rather than over it.
      await js('[...document.querySelectorAll(".frow.friend")].find((r) => r.textContent.includes("Alex")).click(); return 1');
      await until('return document.querySelectorAll(".chat-list .msg").length === 5', 'the history');
      await settled('the chat');
      // A reader at the end, as a busy machine may not have had the list follow its last growth.
      await js('const l = document.querySelector(".chat-list"); l.scrollTop = l.scrollHeight; return 1');
      await painted();
      await holdTyping('u-alex');
      await until('return !!document.querySelector(".typing")', 'the typing line');
      const chatFaults = await look(`${tag}-chat`);
      const [statusLines] = await lines('.chat-head .grow > .small');
      const covered = await js(`const last = [...document.querySelectorAll('.chat-list .msg')].at(-1).getBoundingClientRect();
        return Math.max(0, Math.round(last.bottom - document.querySelector('.typing').getBoundingClientRect().top));`);
      note(`chat ${tag}`, [
        ...chatFaults,
        ...(statusLines > 1 ? [`the status on ${statusLines} lines`] : []),
        ...(covered > 0 ? [`the typing line lies ${covered} px over the last message`] : []),
        ...(await js(CHAT_ROOM)),
        ...(await js(UNDER_PLAYER)).map((c) => 'under the player: ' + c),
      ]);
      await stopTyping();
      // The player placed by hand a little above the window's foot, over the chat's foot.
      if (height >= 600) {
        await js('const l = document.querySelector(".chat-list"); l.scrollTop = l.scrollHeight; return 1');
        await painted();
        await movePlayer(60);
        assert.ok(await js('return document.querySelector(".mplayer").getBoundingClientRect().bottom < innerHeight - 40'), 'the player moved up');
        await shot(`sweep-${tag}-chat-player-lifted.png`);
        // Read at its end before, the list keeps its end as the chat makes room.
        const left = await js('const l = document.querySelector(".chat-list"); return Math.round(l.scrollHeight - l.clientHeight - l.scrollTop)');
        note(`chat ${tag}, the player placed higher`, [
          ...(await js(CHAT_ROOM)),
          ...(left > 1 ? [`the list left its end by ${left} px`] : []),
          ...(await js(UNDER_PLAYER)).map((c) => 'under the player: ' + c),
        ]);
        await movePlayer(null);
      }
      // Alex's own words last: scrolled to the end, the last message on the right clears the player.
      await push({ type: 'message', message: { id: `m-${tag}`, from: 'me-uuid', to: 'u-alex', kind: 'text', body: 'On my way to the base now', meta: {}, created: Math.floor(Date.now() / 1000) } });
      await until(`const l = document.querySelector('.chat-list');
        return [...l.querySelectorAll('.msg')].at(-1).textContent === 'On my way to the base now' && l.scrollHeight - l.clientHeight - l.scrollTop < 2`, 'my message at the end');
      await settled('the chat at its end');
      await shot(`sweep-${tag}-chat-mine.png`);
      note(`chat ${tag}`, await js(`${TEXT_UNDER_PLAYER} return textUnderPlayer([...document.querySelectorAll('.chat-list .msg')].at(-1)) ? ['my last message under the player'] : [];`));
      // The friend list beside the chat, or a way back to it.
      if (!(await js(SHOWN, ['.fl']))) {
        await js('document.querySelector(".chat-back").click(); return 1');
        await until('return !document.querySelector(".chat")', 'the chat closed');
        if (!(await js(SHOWN, ['.fl .frow.friend']))) note(`chat ${tag}`, ['no way back to the friend list']);
      }
    }
    // The instance page's header between the sizes above.
    await openSurvival();
    await resizeWindow(600, 560);
    await until('return !!document.querySelector(".ibanner-name")', 'the instance page');
    note(`instance header ${language}-600`, [...(await look(`${language}-600-instance`, '.ibanner')), ...(await header())]);
  }
  // A name and a last place longer than their line end in an ellipsis beside the rest of the header.
  const long = 'Survival with Friends and Family over the Long Weekend';
  const survival = (await call('get_instance', { id: 'survival' })).ok;
  assert.equal((await call('update_instance', { instance: { ...survival, name: long } })).ok?.name, long);
  const world = join((await call('instance_path', { id: 'survival' })).ok, 'saves', 'Our Big Island Base for the Whole Summer');
  mkdirSync(world, { recursive: true });
  writeFileSync(join(world, 'level.dat'), 'not a real level');
  await s().reload();
  await go('instances');
  await until('const c = [...document.querySelectorAll(".icard-name")].find((e) => e.textContent === arguments[0]); c?.click(); return !!c', 'the renamed card', 15000, [long]);
  for (const [width, height] of [[480, 520], [960, 600]]) {
    await resizeWindow(width, height);
    await until('return document.querySelector(".ibanner-name")?.textContent === arguments[0] && document.querySelectorAll(".ibanner .fact").length === 3', 'the renamed instance page with its last place', 15000, [long]);
    note(`a long name at ${width}`, [...(await look(`en-${width}-instance-long-name`, '.ibanner')), ...(await header())]);
  }
  assert.ok(faults.length === 0, faults.join('\n'));
});

// A new user's first start at every size in both languages: the onboarding's buttons show without
// scrolling inside it, on both steps, and its data folder shows the folder's own name at the end
// of its path. Then the dialogs with a foot at the window's least size, each with its buttons in view.
// Clicks the first element matching `selector` whose text matches `text` (a RegExp), once there is one.
const clickOn = (selector, text) =>
  until('const b = [...document.querySelectorAll(arguments[0])].find((b) => new RegExp(arguments[1]).test(b.textContent)); b?.click(); return !!b', `${text}`, 15000, [selector, text.source]);
const DIALOGS = [
  ['new instance', 'instances', () => clickOn('.page-head .btn', /Nová instance|New instance/), '.newinst'],
  ['server editor', 'servers', () => clickOn('.btn.primary', /Přidat server|Add server/), '.modal'],
  ['project details', 'mods', () => clickOn('.cb-card', /Sodium/), '.modal.wide'],
  ['assistant', 'mods', async () => (await clickOn('.tabs [role=tab]', /Modpacky|Modpacks/), await clickOn('.cb-head .btn.primary', /Tesmara/)), '.mp-modal'],
];
// Whether the data folder path's last character lies inside its box. WebKit reports no places worth
// reading for an ellipsised text, so it is measured with the ellipsis off for the moment: the text
// lies where it did.
const DATA_TAIL = `const c = document.querySelector('.data-folder code');
  c.scrollIntoView({ block: 'center' });
  c.style.textOverflow = 'clip';
  const t = c.querySelector('bdi')?.firstChild ?? c.firstChild;
  const r = document.createRange(); r.setStart(t, t.length - 1); r.setEnd(t, t.length);
  const q = r.getBoundingClientRect(), b = c.getBoundingClientRect();
  c.style.textOverflow = '';
  return { cut: c.scrollWidth > c.clientWidth + 1, shown: q.width > 0 && q.left >= b.left - 1 && q.right <= b.right + 1, text: c.textContent };`;
const PATH_END = `const f = document.querySelector('.onboarding .path-end, .onboarding input[readonly]');
  return { cut: f.scrollWidth > f.clientWidth + 1, end: f.scrollLeft + f.clientWidth >= f.scrollWidth - 1, value: f.value };`;

test('the onboarding and every dialog keep their foot in view; the data folder shows its end', async () => {
  const faults = [];
  const note = (where, list) => list.length && faults.push(`${where}:\n    ${list.join('\n    ')}`);
  for (const language of ['cs', 'en']) {
    await stop();
    await start({ fresh: true });
    await until('return !!document.querySelector(".onboarding .modal-foot")', 'the onboarding');
    if (language === 'en') {
      await js('[...document.querySelectorAll(".onboarding .chip")].find((c) => c.textContent === "English").click(); return 1');
      await until('return document.querySelector(".onboarding .modal-foot").textContent.includes("Continue")', 'the onboarding in English');
    }
    let cutAtLeast = false;
    for (const [width, height] of SIZES) {
      await resizeWindow(width, height);
      const tag = `${language}-${width}`;
      await settled('the onboarding');
      await shot(`sweep-${tag}-onboarding.png`);
      const path = await js(PATH_END);
      cutAtLeast ||= path.cut;
      note(`onboarding ${tag}`, [...(await js(FOOT_SHOWN('.onboarding'))), ...(path.cut && !path.end ? [`the data folder's end hidden: ${path.value}`] : [])]);
      await js('document.querySelector(".onboarding .modal-foot .btn.primary").click(); return 1');
      await until('return !!document.querySelector(".onboarding .signin")', 'the account step');
      await settled('the account step');
      await shot(`sweep-${tag}-onboarding-account.png`);
      note(`onboarding's account step ${tag}`, await js(FOOT_SHOWN('.onboarding')));
      await js('document.querySelector(".onboarding .modal-foot .btn.ghost").click(); return 1');
      await until('return !!document.querySelector(".onboarding .path-end, .onboarding input[readonly]")', 'the first step again');
    }
    assert.ok(cutAtLeast, 'the data folder is longer than its field at the least size');

    // The account step skipped: the first buttons a new user must press lie clear of the player.
    await js('document.querySelector(".onboarding .modal-foot .btn.primary").click(); return 1');
    await until('return !!document.querySelector(".onboarding .signin")', 'the account step');
    await js('document.querySelector(".onboarding .modal-foot .btn.primary").click(); return 1');
    await until('return !document.querySelector(".onboarding")', 'the onboarding done');
    for (const [width, height] of SIZES) {
      await resizeWindow(width, height);
      const tag = `${language}-${width}`;
      await js('document.querySelector(".account-card").click(); return 1');
      await until('return !!document.querySelector(".accounts-page .signin")', 'the accounts page');
      note(`a new user's accounts page ${tag}`, await firstView(`${tag}-new-accounts`, '.signin .ms-btn, .signin .offline-open'));
      await go('instances');
      await until('return !!document.querySelector(".instances-page .empty")', 'the empty instances page');
      note(`a new user's instances page ${tag}`, await firstView(`${tag}-new-instances`, '.page-head .btn.primary'));
    }
    // The first PLAY without an account prepares nothing and says where accounts are added; the
    // toast's button opens the accounts page.
    await resizeWindow(1280, 800);
    await go('home');
    await until('return !!document.querySelector(".hero-play")', 'home');
    await js('document.querySelector(".hero-play").click(); return 1');
    await until('return document.querySelectorAll(".toasts .toast").length > 0', 'a toast');
    await settled('the refusal');
    await shot(`sweep-${language}-1280-first-play.png`);
    const told = await js('return [...document.querySelectorAll(".toasts .toast-text")].map((t) => t.textContent)');
    const refusal = language === 'en' ? 'Add an account first (bottom\u00a0left)' : 'Nejdřív přidej účet (vlevo\u00a0dole)';
    note(`the first PLAY ${language}`, [
      ...told.filter((t) => t !== refusal).map((t) => 'a toast besides the refusal: ' + t),
      ...(told.includes(refusal) ? [] : ['no refusal that says where accounts are added']),
      ...((await call('list_instances')).ok.length ? ['an instance was set up'] : []),
    ]);
    await js('const b = [...document.querySelectorAll(".toasts .toast button")].find((b) => b.textContent === arguments[0]); b?.click(); return 1', [language === 'en' ? 'Add account' : 'Přidat účet']);
    await until('return !!document.querySelector(".accounts-page")', "the accounts page from the toast's button");

    await stop();
    await start({ language });
    await resizeWindow(480, 520);
    for (const [name, page, open, dialog] of DIALOGS) {
      await go(page);
      await settled(page);
      await open();
      await until('return !!document.querySelector(arguments[0])', `the ${name} dialog`, 15000, [dialog]);
      await settled(`the ${name} dialog`);
      await shot(`sweep-${language}-480-dialog-${name.replace(/ /g, '-')}.png`);
      note(`${name} ${language}-480`, await js(FOOT_SHOWN(dialog)));
      await dialogReady(dialog, `the ${name} dialog`);
      await press(KEY.escape);
      await until('return !document.querySelector(".overlay .modal")', `the ${name} dialog closed`);
    }
  }
  assert.ok(faults.length === 0, faults.join('\n'));
});
