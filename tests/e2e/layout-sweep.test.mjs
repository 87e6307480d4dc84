// The pages a new user opens first, at 1280x800, 960x600, 720x600 and the window's least size
// (480x520) in both languages with the music player showing a track, as pictures: home, the
// friends page (party, invitation, requests, forty friends), the chat, an instance's content tab,
// clips, servers, accounts and the settings at their Music card. On each the texts are read as a
// user reads them: none cut without an ellipsis, no word, time or address broken across lines, no
// number parted from its unit, no page scrolling sideways and no stray scrollbar, no column
// squeezed to about a word a line, no control over another; and the texts that name something (a
// server's instance, a friend's status, a clip's time) show whole. Where the friends page shows
// the chat alone, a way back leads to the friend list. The instance page's header is read so at
// 600x560 too, its parts never over one another.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startStatusServer } from './fake-status.mjs';
import { CONTROLS_OVERLAP, CUT_TEXTS, LAYOUT_FAULTS, OVERLAPS, call, finish, js, makeClip, painted, prepare, resizeWindow, settled, shot, start, stop, until } from './layout-kit.mjs';
import { crowd, push, SOCIAL_FAKE } from './social-fake.mjs';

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

const LABELS = { home: ['Domů', 'Home'], instances: ['Instance', 'Instances'], servers: ['Servery', 'Servers'], friends: ['Přátelé', 'Friends'], clips: ['Klipy', 'Clips'], settings: ['Nastavení', 'Settings'] };
const go = (page) =>
  js('const b = [...document.querySelectorAll(".sidebar .navbtn")].find((b) => arguments[0].includes(b.getAttribute("aria-label"))); b.click(); return 1', [LABELS[page]]);

// The picture, then every fault on the page (see CUT_TEXTS and LAYOUT_FAULTS).
async function look(name, root = '.page-wrap') {
  await settled(name);
  await shot(`sweep-${name}.png`);
  return [...(await js(CUT_TEXTS(root))), ...(await js(LAYOUT_FAULTS(root))), ...(await js(CONTROLS_OVERLAP(root)))];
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
  await until('return [...document.querySelectorAll(".icard-name")].some((e) => e.textContent === "Survival")', 'the instance cards');
  await js('[...document.querySelectorAll(".icard-name")].find((e) => e.textContent === "Survival").click(); return 1');
};

// Alex plays on a server with a long name and is the one the chat is with.
const ALEX_PLAYING = `
const alex = window.__sf.friends.friends.find((f) => f.uuid === 'u-alex');
alex.online = true;
alex.presence = { state: 'playing', instance: 'Creative Build World With Friends', mc: '1.21.1', loader: 'fabric', server: 'play.a-very-long-server-name.example.com' };
return 1;`;

const SIZES = [[1280, 800], [960, 600], [720, 600], [480, 520]];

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

      await go('home');
      await until('return !!document.querySelector(".version-row")', 'home');
      note(`home ${tag}`, await look(`${tag}-home`));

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
      await js('document.getElementById("set-music").scrollIntoView({ block: "start" }); return 1');
      note(`settings ${tag}`, await look(`${tag}-settings-music`));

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
      await push({ type: 'typing', from: 'u-alex' });
      await until('return !!document.querySelector(".typing")', 'the typing line');
      const found = await look(`${tag}-chat`);
      const [statusLines] = await lines('.chat-head .grow > .small');
      const covered = await js(`const last = [...document.querySelectorAll('.chat-list .msg')].at(-1).getBoundingClientRect();
        return Math.max(0, Math.round(last.bottom - document.querySelector('.typing').getBoundingClientRect().top));`);
      note(`chat ${tag}`, [
        ...found,
        ...(statusLines > 1 ? [`the status on ${statusLines} lines`] : []),
        ...(covered > 0 ? [`the typing line lies ${covered} px over the last message`] : []),
      ]);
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
  await js('location.reload(); return 1');
  await until('return !!document.querySelector(".shell") && !document.querySelector(".splash")', 'the splash after the reload', 30000);
  await go('instances');
  await until('return [...document.querySelectorAll(".icard-name")].some((e) => e.textContent === arguments[0])', 'the renamed card', 15000, [long]);
  await js('[...document.querySelectorAll(".icard-name")].find((e) => e.textContent === arguments[0]).click(); return 1', [long]);
  for (const [width, height] of [[480, 520], [960, 600]]) {
    await resizeWindow(width, height);
    await until('return document.querySelector(".ibanner-name")?.textContent === arguments[0] && document.querySelectorAll(".ibanner .fact").length === 3', 'the renamed instance page with its last place', 15000, [long]);
    note(`a long name at ${width}`, [...(await look(`en-${width}-instance-long-name`, '.ibanner')), ...(await header())]);
  }
  assert.ok(faults.length === 0, faults.join('\n'));
});
