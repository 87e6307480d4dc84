// The servers page in the real web view: saved servers are listed through the native commands,
// pinged against loopback status servers (one with an icon and a coloured message of the day, one
// with no player limit, one that refuses), their answers shown on the cards; the editor adds a
// server; pictures in both languages and two themes. Streamer mode, switched on from the
// recording page, hides every address, the title of a nameless server too, and keeps the names. A
// server whose message of the day is megabytes of colour codes shows only its head and leaves the
// page responsive.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { png } from './fake-services.mjs';
import { startStatusServer } from './fake-status.mjs';
import { CUT_TEXTS, call, dialogReady, finish, js, KEY, nav, nothingUnderPlayer, painted, prepare, press, resizeWindow, settled, shot, start, stop, until } from './layout-kit.mjs';

const icon = 'data:image/png;base64,' + png(64, 64, (x, y) => [0x22 + x * 3, 0x88, 0xd0 - y * 2, 0xff]).toString('base64');
let busy, quiet, refused;

before(async () => {
  busy = await startStatusServer({
    version: { name: 'Paper 1.21.1', protocol: 767 },
    players: { max: 120, online: 87, sample: [{ name: 'Alex', id: 'ec561538-f3fd-461d-aff5-086b22154bce' }] },
    description: { text: 'Corvane ', color: 'gold', bold: true, extra: [{ text: 'Survival', color: 'aqua' }, '\u00a7r \u00a77· new season'] },
    favicon: icon,
    modinfo: { type: 'FML', modList: [] },
  });
  quiet = await startStatusServer({ version: { name: '1.20.4' }, players: { online: 0, max: 0 }, description: 'Build server' });
  // A port just given up: nothing listens there any more.
  const gone = await startStatusServer({});
  refused = gone.address;
  await gone.close();
  await prepare();
});
after(async () => {
  await finish();
  await busy?.close();
  await quiet?.close();
});

const goServers = async (label) => {
  await js('document.querySelector(`.sidebar .navbtn[aria-label="${arguments[0]}"]`).click(); return 1', [label]);
  await until('return !!document.querySelector(".servers-page")', 'the servers page');
};

test('saved servers are listed, pinged and shown; the editor adds one; pictures in both languages and themes', async () => {
  // Saved through the native commands, as the editor does.
  const saved = [];
  for (const server of [
    { name: 'Build', address: quiet.address, instance: 'survival', pinned: false },
    { name: 'Corvane Survival', address: busy.address, instance: 'survival', pinned: true },
    { name: '', address: refused, instance: 'deleted-one', pinned: false },
  ]) {
    const r = await call('save_server', { server });
    assert.equal(typeof r.ok?.id, 'string', JSON.stringify(r));
    saved.push(r.ok);
  }
  const listed = (await call('list_servers')).ok;
  assert.deepEqual(listed.map((s) => s.name), ['Corvane Survival', 'Build', ''], 'pinned first');

  for (const [language, bgStyle, accentColor] of [['cs', 'void', '#e11d38'], ['en', 'void', '#e11d38'], ['cs', 'mono', '#e5e5e5'], ['en', 'mono', '#e5e5e5']]) {
    const en = language === 'en';
    const tag = `${language}-${bgStyle}`;
    await stop();
    await start({ language, bgStyle, accentColor });
    const before = busy.handshakes.length;
    await goServers(en ? 'Servers' : 'Servery');
    await until('return document.querySelectorAll(".srv-card").length === 3 && ![...document.querySelectorAll(".srv-ping")].some((p) => p.textContent === "…")', 'every ping answered', 20000);
    assert.equal(busy.handshakes.length, before + 1, 'one ping per load');
    assert.deepEqual(busy.handshakes.at(-1), { host: '127.0.0.1', port: busy.port });

    const cards = await js(`return [...document.querySelectorAll(".srv-card")].map((c) => ({
      off: c.classList.contains("off"),
      title: c.querySelector(".srv-title b").textContent,
      ping: c.querySelector(".srv-ping").textContent,
      motd: c.querySelector(".srv-motd").textContent,
      players: c.querySelector(".srv-players").textContent,
      bar: c.querySelector(".bar > span").style.width,
      chip: c.querySelector(".chip2").textContent,
      icon: !!c.querySelector("img.srv-icon") && c.querySelector("img.srv-icon").naturalWidth,
      bold: [...c.querySelectorAll(".motd span")].map((s) => s.style.fontWeight),
    }))`);
    assert.equal(cards[0].title, 'Corvane Survival');
    assert.match(cards[0].ping, /^\d+ ms$/);
    assert.equal(cards[0].motd, 'Corvane Survival · new season');
    assert.deepEqual(cards[0].bold, ['700', '400', '400', '400']);
    assert.equal(cards[0].players, en ? '87 / 120 players · Paper 1.21.1' : '87 / 120 hráčů · Paper 1.21.1');
    assert.equal(cards[0].bar, `${(87 / 120) * 100}%`);
    assert.equal(cards[0].icon, 64, 'the favicon drawn');
    assert.equal(cards[0].chip, 'Survival');
    assert.equal(cards[1].motd, 'Build server');
    assert.equal(cards[1].bar, '0%');
    assert.equal(cards[2].title, refused, 'a nameless server shows its address');
    assert.equal(cards[2].off, true);
    assert.equal(cards[2].ping, 'offline');
    assert.equal(cards[2].motd, en ? 'The server is offline or not responding' : 'Server je offline nebo neodpovídá');
    assert.equal(cards[2].chip, en ? 'First instance' : 'První instance');
    await painted();
    await shot(`servers-${tag}.png`);
    await nothingUnderPlayer(`the servers page (${tag})`);

    // The editor holds the focus and saves a new server, which is listed and pinged at once.
    await js('document.querySelector(".servers-page .page-head .btn.primary").click(); return 1');
    await until('return !!document.querySelector(".modal .srv-form")', 'the editor');
    await dialogReady('.modal .srv-form', 'the editor');
    assert.equal(await js('return document.querySelector(".modal-foot .btn.primary").disabled'), true);
    await painted();
    await shot(`servers-${tag}-editor.png`);
    if (language === 'en' && bgStyle === 'mono') {
      await js(
        `const [name, address] = document.querySelectorAll(".srv-form input.input");
         const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
         set.call(name, "Second build"); name.dispatchEvent(new Event("input", { bubbles: true }));
         set.call(address, arguments[0]); address.dispatchEvent(new Event("input", { bubbles: true }));
         return 1`,
        [quiet.address],
      );
      await until('return !document.querySelector(".modal-foot .btn.primary").disabled', 'Save enabled');
      await js('document.querySelector(".modal-foot .btn.primary").click(); return 1');
      await until('return !document.querySelector(".modal") && document.querySelectorAll(".srv-card").length === 4', 'the new card');
      const stored = (await call('list_servers')).ok.find((s) => s.name === 'Second build');
      assert.equal(stored.pinned, true);
      assert.equal(stored.instance, 'survival');
      await until('return [...document.querySelectorAll(".srv-card")].some((c) => c.textContent.includes("Second build") && c.querySelector(".srv-ping.on"))', 'the new card pinged');
    } else {
      await press(KEY.escape);
      await until('return !document.querySelector(".modal")', 'the editor closed');
    }
  }
});

// The streamer card's switch, as a user turns it on or off.
const streamerSwitch = async (language, on) => {
  await js('document.querySelector(`.sidebar .navbtn[aria-label="${arguments[0]}"]`).click(); return 1', [language === 'en' ? 'Recording' : 'Natáčení']);
  const title = language === 'en' ? 'Streamer mode' : 'Streamer mód';
  await until('return !!document.querySelector(`label.switch[title="${arguments[0]}"] input`)', 'the streamer switch', 15000, [title]);
  await js('const i = document.querySelector(`label.switch[title="${arguments[0]}"] input`); if (i.checked !== arguments[1]) i.click(); return 1', [title, on]);
  await until('return !!document.querySelector(".titlebar .badge.streamer") === arguments[0]', 'the streamer badge', 15000, [on]);
};

test('streamer mode hides every address on the servers page, the title of a nameless server too, in both languages', async () => {
  for (const language of ['cs', 'en']) {
    await stop();
    await start({ language });
    await streamerSwitch(language, true);
    await goServers(language === 'en' ? 'Servers' : 'Servery');
    await until('return document.querySelectorAll(".srv-card").length >= 3 && ![...document.querySelectorAll(".srv-ping")].some((p) => p.textContent === "…")', 'every ping answered', 20000);
    const seen = await js(`const grid = document.querySelector(".srv-grid");
      return {
        text: grid.textContent + [...grid.querySelectorAll("[title], [aria-label]")].map((e) => (e.title || "") + (e.getAttribute("aria-label") || "")).join(""),
        titles: [...grid.querySelectorAll(".srv-title b")].map((b) => b.textContent),
        addresses: [...grid.querySelectorAll(".srv-title .mono")].map((d) => d.textContent),
      }`);
    for (const address of [busy.address, quiet.address, refused]) assert.ok(!seen.text.includes(address), `${address} shown (${language})`);
    assert.ok(seen.titles.includes('Corvane Survival') && seen.titles.includes('Build'), `the names stay (${language})`);
    assert.ok(seen.titles.includes('••••••'), `the nameless server's title is masked (${language})`);
    assert.ok(seen.addresses.length >= 3 && seen.addresses.every((a) => a === '••••••'), `every address line masked (${language})`);
    await painted();
    await shot(`servers-streamer-${language}.png`);
    await streamerSwitch(language, false);
  }
});

test('a message of the day of 1.84 MB of colour codes shows only its head; the page stays responsive', async () => {
  // "§aX§lY" is 8 bytes in UTF-8: the reply stays under the 2 MB cap.
  const flood = await startStatusServer({ version: { name: '1.21.1' }, players: { online: 1, max: 10 }, description: '\u00a7aX\u00a7lY'.repeat(230_000) });
  let id = null;
  try {
    id = (await call('save_server', { server: { name: 'Colour flood', address: flood.address, instance: 'survival', pinned: true } })).ok.id;
    await nav(0);
    await goServers('Servers');
    const floodCard = 'return [...document.querySelectorAll(".srv-card")].find((c) => c.querySelector(".srv-title b").textContent === "Colour flood")';
    await until(`const c = (() => { ${floodCard} })(); return !!c && !!c.querySelector(".srv-ping.on")`, 'the flood answered', 20000);
    const motd = await js(`const c = (() => { ${floodCard} })(); const spans = c.querySelectorAll(".motd span");
      return { spans: spans.length, text: c.querySelector(".motd").textContent, first: [spans[0].style.color, spans[1].style.fontWeight] }`);
    assert.deepEqual(motd, { spans: 256, text: 'XY'.repeat(128), first: ['rgb(85, 255, 85)', '700'] });

    // The page still answers: the editor opens and closes, and another page shows.
    await painted();
    await shot('servers-colour-flood.png');
    await js('document.querySelector(".servers-page .page-head .btn.primary").click(); return 1');
    await until('return !!document.querySelector(".modal .srv-form")', 'the editor');
    await dialogReady('.modal .srv-form', 'the editor');
    await press(KEY.escape);
    await until('return !document.querySelector(".modal")', 'the editor closed');
    await nav(0);
    await until('return !document.querySelector(".servers-page")', 'another page');
  } finally {
    if (id) await call('remove_server', { id });
    await flood.close();
  }
});

// A small window: the first card shows whole, a long instance name ends in an ellipsis inside its
// chip, and nothing lies under the player.
test('at 960x600 a server card shows whole and its long texts end in an ellipsis', async () => {
  const made = await call('create_instance', {
    instance: { name: 'Creative Build World', icon: 'mc:grass_block', group: '', mcVersion: '1.21.1', loader: 'fabric', loaderVersion: '0.16.10' },
    packs: [],
    optimize: false,
  });
  assert.equal(typeof made.ok?.id, 'string', JSON.stringify(made));
  const saved = await call('save_server', { server: { name: 'A creative server with a long name', address: quiet.address, instance: made.ok.id, pinned: true } });
  assert.equal(typeof saved.ok?.id, 'string', JSON.stringify(saved));
  for (const language of ['cs', 'en']) {
    await stop();
    await start({ language });
    await resizeWindow(960, 600);
    await goServers(language === 'en' ? 'Servers' : 'Servery');
    await until('return [...document.querySelectorAll(".srv-card .chip2")].some((c) => c.textContent === "Creative Build World")', 'the card with the long instance name', 20000);
    // A ping's answer changes its card: the cards are read once every ping is answered.
    await until('return ![...document.querySelectorAll(".srv-ping")].some((p) => p.textContent === "…")', 'every ping answered', 20000);
    await settled('the servers page');
    await shot(`servers-960-${language}.png`);
    const first = await js(`const c = document.querySelector('.srv-card').getBoundingClientRect(); const w = document.querySelector('.page-wrap').getBoundingClientRect();
      return c.top >= w.top && c.bottom <= w.bottom;`);
    assert.ok(first, 'the first card shows whole');
    assert.deepEqual(await js(CUT_TEXTS('.srv-grid')), [], `texts cut on the server cards (${language})`);
    await nothingUnderPlayer(`the servers page at 960x600 (${language})`);
  }
});
