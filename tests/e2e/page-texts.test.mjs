// What a new user reads, in the real window: muted text at 4.5:1 on the window and both panels of
// every background style, yet below the secondary text; counts in the form the count takes, in
// both languages; the companion card's credit in the page's language; the skin frame saying the
// skin could not be loaded when offline; an error toast put away by a click on it or on its
// close button at 960x600 and 480x520, kept in the notifications; a quick join without an account
// refused the way a launch is; the new instance's version pickers named by their labels, as a
// screen reader hears them; and the hardware tiles left at "…" by a failed probe.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { seenContrast } from './contrast.mjs';
import { CUT_TEXTS, KEY, call, dialogReady, js, press, resizeWindow, s, settled, shot, start, stop, until } from './layout-kit.mjs';
import { SOCIAL_FAKE } from './social-fake.mjs';

after(stop);

const LABELS = { home: ['Domů', 'Home'], instances: ['Instance', 'Instances'], settings: ['Nastavení', 'Settings'] };
const go = async (page) => {
  await js('[...document.querySelectorAll(".sidebar .navbtn")].find((b) => arguments[0].includes(b.getAttribute("aria-label"))).click(); return 1', [LABELS[page]]);
  await settled(page);
};

// A press of the mouse at the middle of the first element matching `selector`, as a hand does it:
// whatever lies on top there takes the click. The element is measured at rest: one still sliding in
// (a toast) would move from under the press.
async function clickOn(selector) {
  const r = await until(
    `const el = document.querySelector(arguments[0]);
     if (!el) return null;
     const moving = (a) => a.getAnimations().some((x) => x.playState === 'running' && x.effect?.getComputedTiming().iterations !== Infinity);
     for (let a = el; a; a = a.parentElement) if (moving(a)) return null;
     const r = el.getBoundingClientRect();
     return [r.left + r.width / 2, r.top + r.height / 2];`,
    `${selector} at rest`,
    15000,
    [selector],
  );
  await s().cmd('POST', '/actions', {
    actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [
      { type: 'pointerMove', x: Math.round(r[0]), y: Math.round(r[1]), origin: 'viewport' },
      { type: 'pointerDown', button: 0 },
      { type: 'pointerUp', button: 0 },
    ] }],
  });
}

// Page script: an answer of the page client for one command, ahead of the native side (with
// `fails`, the value is the error text it is refused with). Every command the page calls is
// listed in window.__calls, and each one answered here in window.__answered once its answer is out.
const ANSWER = `
const [name, value, fails] = arguments;
if (!window.__answers) {
  window.__answers = {};
  window.__calls = [];
  window.__answered = [];
  window.addEventListener('cv-bridge-call', (e) => {
    const msg = JSON.parse(e.detail);
    window.__calls.push(msg.name);
    const answer = window.__answers[msg.name];
    if (!answer) return;
    e.stopImmediatePropagation();
    const detail = JSON.stringify({ id: msg.id, ok: !answer.fails, text: answer.fails ? answer.value : JSON.stringify(answer.value) });
    setTimeout(() => {
      document.dispatchEvent(new CustomEvent('cv-bridge-reply', { detail }));
      window.__answered.push(msg.name);
    }, 5);
  }, true);
}
if (name) window.__answers[name] = { value, fails: !!fails };
return 1;`;

// The accessible name WebKit gives the first element matching `css`, as a screen reader reads it.
async function computedLabel(css) {
  const el = await s().cmd('POST', '/element', { using: 'css selector', value: css });
  return s().cmd('GET', `/element/${Object.values(el)[0]}/computedlabel`);
}

// Page script: the WCAG contrast of the colours the theme's tokens resolve to.
const TOKEN_CONTRAST = `
const rgb = (token) => {
  const probe = document.createElement('i');
  probe.style.color = 'var(' + token + ')';
  document.body.append(probe);
  const c = getComputedStyle(probe).color.match(/\\d+/g).map(Number);
  probe.remove();
  return c;
};
const lin = (v) => ((v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
const lum = ([r, g, b]) => 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
const ratio = (a, b) => {
  const [x, y] = [lum(rgb(a)), lum(rgb(b))].sort((p, q) => q - p);
  return Math.round(((x + 0.05) / (y + 0.05)) * 100) / 100;
};
return { '--bg': ratio('--text-3', '--bg'), '--panel': ratio('--text-3', '--panel'), '--panel-2': ratio('--text-3', '--panel-2'), '--text-2': ratio('--text-2', '--text-3') };`;

test('muted text reads at 4.5:1 on the window and both panels of every background style, below the secondary text', async () => {
  await start({ offline: true });
  await go('settings');
  const styles = await until('const n = document.querySelectorAll(".chip > .bg-sample").length; return n > 0 && n', 'the background styles');
  assert.equal(styles, 8);
  const faults = [];
  for (let i = 0; i < styles; i++) {
    const name = await js('const c = document.querySelectorAll(".chip > .bg-sample")[arguments[0]].parentElement; c.click(); return c.textContent', [i]);
    // The style is applied once the root's raised panel is the colour its sample shows.
    await until(
      `const sample = document.querySelectorAll('.chip > .bg-sample')[arguments[0]];
       const probe = document.createElement('i');
       probe.style.color = 'var(--panel-2)';
       document.body.append(probe);
       const applied = getComputedStyle(probe).color === getComputedStyle(sample).backgroundColor;
       probe.remove();
       return applied && sample.parentElement.classList.contains('on');`,
      `the ${name} style`, 15000, [i],
    );
    const seen = await js(TOKEN_CONTRAST);
    for (const surface of ['--bg', '--panel', '--panel-2']) if (seen[surface] < 4.5) faults.push(`${name}: ${seen[surface]}:1 on ${surface}`);
    // Muted stays a step below the secondary text.
    if (seen['--text-2'] < 1.25) faults.push(`${name}: --text-2 only ${seen['--text-2']}:1 over --text-3`);
  }
  assert.deepEqual(faults, []);

  // As the window shows it: the notifications' muted line on graphite's raised panel, the darkest pair.
  await js('[...document.querySelectorAll(".chip > .bg-sample")].find((s) => s.parentElement.textContent === "Grafit").parentElement.click(); return 1');
  await js('document.querySelector(".bell").click(); return 1');
  const rect = await until(
    `const m = document.querySelector('.bell-pop .muted');
     if (!m) return null;
     const range = document.createRange();
     range.selectNodeContents(m);
     const r = range.getBoundingClientRect();
     return [r.left, r.top + 2, r.width, r.height - 4];`,
    'the notifications',
  );
  await settled('the graphite style');
  await shot('texts-muted-graphite-bell.png');
  const seen = await seenContrast(s(), rect);
  assert.ok(seen.ratio >= 4.5, `muted ${seen.text} on ${seen.fill} reads ${seen.ratio}:1`);
});

test('counts take the form their number asks for, and the companion card speaks the page language', async () => {
  const CASES = {
    cs: { tile: '2 vlákna', hint: 'Máš 2 vlákna procesoru.', playing: { 3: '3 kamarádi hrají', 5: '5 kamarádů hraje' }, credit: 'Používá Ombresca' },
    en: { tile: '2 threads', hint: 'Your CPU has 2 threads.', playing: { 3: '3 friends playing', 5: '5 friends playing' }, credit: 'Uses Ombresca' },
  };
  for (const [language, want] of Object.entries(CASES)) {
    await stop();
    await start({ language, offline: true });
    await js(ANSWER, ['hardware_info', { cpu: 'Celeron N4020', threads: 2, gpus: [] }]);
    await js(SOCIAL_FAKE);
    await go('settings');
    const cpu = await until(
      `const tile = document.querySelector('.hw-tiles > .hw-tile:first-child > span:last-child');
       const hint = document.querySelector('.hw-card > p');
       return tile && hint && { tile: tile.textContent, hint: hint.textContent };`,
      'the CPU tile and its hint',
    );
    assert.equal(cpu.tile, want.tile);
    assert.ok(cpu.hint.startsWith(want.hint), cpu.hint);
    assert.equal(await js('return document.querySelector(".obk-credit").textContent'), want.credit);

    for (const [n, text] of Object.entries(want.playing)) {
      await js(
        `const F = window.__sf;
         F.status = { signedIn: true, uuid: 'me-uuid' };
         F.friends.friends = Array.from({ length: arguments[0] }, (_, i) => ({ uuid: 'u' + i, name: 'Player' + i, online: true, badges: [], profile: {}, presence: { state: 'playing', instance: 'Survival', mc: '1.21.1' } }));
         return 1;`,
        [Number(n)],
      );
      await go('instances');
      await go('home');
      assert.equal(await until('return document.querySelector(".hero-friends")?.textContent', `${n} friends playing`), text);
    }
    await shot(`texts-${language}-home-playing.png`);
  }
});

test('offline, the skin frame says the skin could not be loaded, whole at every size', async () => {
  const frameSaid = { cs: 'Skin se nepodařilo načíst', en: "Couldn't load the skin" };
  for (const language of ['cs', 'en']) {
    await stop();
    await start({ language, offline: true });
    if (!(await call('list_accounts')).ok.length) {
      assert.deepEqual(await call('add_offline_account', { name: 'Tester' }), { ok: null });
      await s().reload();
    }
    for (const [width, height] of [[1280, 800], [480, 520]]) {
      await resizeWindow(width, height);
      await js('document.querySelector(".account-card").click(); return 1');
      const said = await until(
        `const t = document.querySelector('.skin-frame .skin-failed .error-notice-text');
         const c = document.querySelector('.skin-frame canvas');
         if (!t || !c) return null;
         const a = document.querySelector('.skin-failed').getBoundingClientRect(), b = c.getBoundingClientRect();
         return { text: t.textContent, inside: a.left >= b.left && a.right <= b.right && a.top >= b.top && a.bottom <= b.bottom };`,
        `the skin frame's message at ${width}x${height}`,
        20000,
      );
      assert.ok(said.text.startsWith(frameSaid[language]), said.text);
      assert.ok(said.inside, 'the message lies inside the frame');
      await js('document.querySelector(".skin-frame").scrollIntoView({ block: "center" }); return 1');
      await settled('the accounts page');
      assert.deepEqual(await js(CUT_TEXTS('.skin-failed')), []);
      await shot(`texts-${language}-${width}-skin-offline.png`);
    }
  }
});

test('offline, an error toast goes at a click on it or on its close button and stays in the notifications', async () => {
  for (const language of ['cs', 'en']) {
    await stop();
    await start({ language, offline: true });
    for (const [width, height] of [[960, 600], [480, 520]]) {
      const at = `${language} ${width}x${height}`;
      await resizeWindow(width, height);
      await go('instances');
      await js('document.querySelector(".page-head .btn").click(); return 1');
      await until(
        `const t = document.querySelectorAll('.toast.error');
         if (t.length !== 1 || !document.querySelector('.newinst')) return false;
         t[0].dataset.first = '1';
         return true;`,
        `the version list's toast over the dialog (${at})`,
        30000,
      );
      // Its keys are attached now; the clicks on the toasts below take the focus out of it.
      await dialogReady('.newinst', `the new-instance dialog (${at})`);
      // The toast's own buttons work it rather than put it away: a retry raises a second toast.
      await clickOn('.toast[data-first] .error-notice-actions .btn:not(.ghost)');
      await until('return document.querySelectorAll(".toast.error").length === 2', `a second toast after the retry (${at})`, 30000);
      // A click on the newer one's text puts it away while the older, due to leave first, stays.
      await clickOn('.toast.error:not([data-first]) .toast-text');
      await until('const t = document.querySelectorAll(".toast.error"); return t.length === 1 && !!t[0].dataset.first', `the clicked toast gone, the other kept (${at})`);
      await shot(`texts-${language}-${width}-toast.png`);
      // The close button lies inside the window, on top, and closes the older one.
      const close = await js(`const b = document.querySelector('.toast[data-first] .toast-close');
        if (!b) return null;
        const r = b.getBoundingClientRect();
        return { inside: r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight, onTop: document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2)?.closest('.toast-close') === b };`);
      assert.deepEqual(close, { inside: true, onTop: true }, `the close button (${at})`);
      await clickOn('.toast[data-first] .toast-close');
      await until('return !document.querySelector(".toast")', `no toast left (${at})`);
      assert.ok(await js('return !!document.querySelector(".newinst")'), 'the dialog stays open');
      await press(KEY.escape);
      await until('return !document.querySelector(".newinst")', `the dialog closed (${at})`);
      // Both stay in the notifications.
      await js('document.querySelector(".bell").click(); return 1');
      const kept = await until('const t = [...document.querySelectorAll(".bell-pop .bell-text")].map((e) => e.textContent); return t.length && t', `the notifications (${at})`);
      const said = language === 'cs' ? 'Seznam verzí se nepodařilo načíst' : "Couldn't load the version list";
      assert.ok(kept.filter((t) => t.startsWith(said)).length >= 2, kept.join(' | '));
      await shot(`texts-${language}-${width}-notifications.png`);
      await js('document.querySelector(".bell").click(); return 1');
      await until('return !document.querySelector(".bell-pop")', 'the notifications closed');
    }
  }
});

test('without an account, a quick join from the title bar or the home page asks for no instance: it says so and leads to the accounts page', async () => {
  const SAID = {
    cs: { text: 'Nejdřív přidej účet (vlevo\u00a0dole)', button: 'Přidat účet' },
    en: { text: 'Add an account first (bottom\u00a0left)', button: 'Add account' },
  };
  const WHERE = { 'title bar': '.tb-quick .tb-server', 'home page': '.servers-card .srv-row' };
  for (const [language, said] of Object.entries(SAID)) {
    await stop();
    await start({ language, offline: true });
    // An account an earlier journey added goes.
    const accounts = (await call('list_accounts')).ok;
    for (const a of accounts) assert.deepEqual(await call('remove_account', { id: a.id }), { ok: null });
    if (accounts.length) {
      await s().reload();
    }
    // Nothing answered in the page: only the commands it calls are listed.
    await js(ANSWER, [null]);
    for (const [where, selector] of Object.entries(WHERE)) {
      const at = `${language}, ${where}`;
      await go('home');
      await js('document.querySelector(arguments[0]).scrollIntoView({ block: "center" }); window.__calls.length = 0; return 1', [selector]);
      await settled(`the home page (${at})`);
      await clickOn(selector);
      const seen = await until(
        `const t = document.querySelector('.toast.error');
         const asked = !!document.querySelector('.quickjoin');
         if (!t && !asked) return null;
         return { asked, text: t?.querySelector('.toast-text').textContent, buttons: [...(t?.querySelectorAll('.error-notice-actions .btn') ?? [])].map((b) => b.textContent), read: window.__calls.includes('list_accounts') };`,
        `the quick join's answer (${at})`,
      );
      await settled(`the refusal (${at})`);
      await shot(`texts-${language}-quick-join-${where.replace(' ', '-')}.png`);
      assert.deepEqual(seen, { asked: false, text: said.text, buttons: [said.button], read: true }, at);
      await clickOn('.toast.error .error-notice-actions .btn');
      await until('return !!document.querySelector(".accounts-page") && !document.querySelector(".toast.error")', `the accounts page (${at})`);
    }
    // An account added elsewhere counts at once: the next quick join asks for the instance.
    assert.deepEqual(await call('add_offline_account', { name: 'Tester' }), { ok: null });
    await clickOn(WHERE['title bar']);
    await until('return !!document.querySelector(".quickjoin") && !document.querySelector(".toast.error")', `the instance choice (${language})`);
    await dialogReady('.quickjoin', `the instance choice (${language})`);
    await press(KEY.escape);
    await until('return !document.querySelector(".quickjoin")', `the instance choice closed (${language})`);
  }
});

test("the new instance's version pickers and the list they open are named by their labels", async () => {
  const NAMED = {
    cs: { version: 'Verze Minecraftu 26.2', loader: 'Verze loaderu Doporučená (automaticky)', list: 'Verze Minecraftu' },
    en: { version: 'Minecraft version 26.2', loader: 'Loader version Recommended (automatic)', list: 'Minecraft version' },
  };
  for (const [language, want] of Object.entries(NAMED)) {
    await stop();
    await start({ language, offline: true });
    await js(ANSWER, ['game_versions', [{ id: '26.2', kind: 'release' }, { id: '26.1', kind: 'release' }]]);
    await js(ANSWER, ['loader_versions', [{ version: '0.17.3', stable: true }]]);
    await go('instances');
    await js('document.querySelector(".page-head .btn").click(); return 1');
    const pickers = '.newinst .ni-grid > .field';
    await until(
      `const b = document.querySelectorAll(arguments[0] + ' .sel-btn');
       return b.length === 2 && b[0].querySelector('.sel-label').textContent === '26.2' && !b[1].disabled;`,
      `the version pickers filled (${language})`, 15000, [pickers],
    );
    await settled('the new instance dialog');
    await shot(`texts-${language}-new-instance-pickers.png`);
    const named = {
      version: await computedLabel(`${pickers}:nth-child(1) .sel-btn`),
      loader: await computedLabel(`${pickers}:nth-child(2) .sel-btn`),
    };
    await js('document.querySelector(arguments[0]).click(); return 1', [`${pickers}:nth-child(1) .sel-btn`]);
    await until('return !!document.querySelector(".sel-pop .sel-list")', `the version list (${language})`);
    named.list = await computedLabel('.sel-pop .sel-list');
    await settled('the version list');
    await shot(`texts-${language}-new-instance-version-list.png`);
    assert.deepEqual(named, want);
  }
});

test('a failed hardware probe leaves the CPU and GPU tiles at "…", not saying none was found', async () => {
  const TILES = { cs: ['Procesor', 'Grafika'], en: ['CPU', 'GPU'] };
  for (const [language, names] of Object.entries(TILES)) {
    await stop();
    await start({ language, offline: true });
    await js(ANSWER, ['hardware_info', 'the hardware probe failed', true]);
    await go('settings');
    await until('return window.__answered.includes("hardware_info")', `the probe's failure (${language})`);
    await js('document.querySelector(".hw-card").scrollIntoView({ block: "center" }); return 1');
    await settled('the settings');
    const tiles = await js(`return [...document.querySelectorAll('.hw-tiles > .hw-tile')].slice(0, 2).map((t) => [t.firstElementChild.textContent, t.querySelector('b').textContent])`);
    await shot(`texts-${language}-hardware-failed.png`);
    assert.deepEqual(tiles, [[names[0], '…'], [names[1], '…']]);
  }
});
