// The pure rules behind the pages: formatters, translation, theme math, option normalisation,
// palette entries, log caps, icon texts and small layout rules.
import { afterEach, describe, expect, test, vi } from 'vitest';
import { errText, fmtAgo, fmtDuration, fmtNum, fmtSize } from '../src/format.js';
import { isEn, locale, plural, setLang, t, tr } from '../src/i18n.js';
import { luminance, mix, normalizeUiOptions, parseHexColor, themeTokens, applyTheme, applyUiOptions } from '../src/theme.js';
import { buildEntries, normalize } from '../src/layers/paletteEntries.js';
import { appendLine, frameCoalescer, LOG_COMMIT_GAP, lineClass, filterLines, runsOf } from '../src/logs/logic.js';
import { stableBlocks } from '../src/logs/LogLines.jsx';
import { parseIconText, lineIconFor } from '../src/components/InstanceIcon.jsx';
import { placePopup } from '../src/components/Select.jsx';
import { progressAmount, skeletonWidths } from '../src/components/Basics.jsx';
import { pillSummary } from '../src/layers/DownloadsPill.jsx';
import { KONAMI, konamiStep, isDiamondWord, speedrunText } from '../src/extras/effects.js';
import { historyGo, historyMove, progressStep } from '../src/store.jsx';
import { activeNavPage, badgeText, sectionPages, SECTIONS } from '../src/shell/nav.js';
import { messagePhrase } from '../src/App.jsx';
import { pixelRects } from '../src/components/pixels.js';

afterEach(() => setLang('cs'));

describe('formatters', () => {
  test.each([
    [1023, '1023 B'],
    [1024, '1 KB'],
    [1536, '2 KB'],
    [1048576, '1.0 MB'],
    [1073741824, '1.00 GB'],
  ])('fmtSize(%i) = %s', (n, s) => expect(fmtSize(n)).toBe(s));
  test.each([
    [999, '999'],
    [1000, '1.0k'],
    [9999, '10.0k'],
    [10000, '10k'],
    [999999, '1000k'],
    [1000000, '1.0M'],
  ])('fmtNum(%i) = %s', (n, s) => expect(fmtNum(n)).toBe(s));
  test.each([
    [59, '59 s'],
    [60, '1 min'],
    [3599, '59 min'],
    [3600, '1 h 0 min'],
    [7380, '2 h 3 min'],
  ])('fmtDuration(%i) = %s', (n, s) => expect(fmtDuration(n)).toBe(s));

  test('fmtAgo in both languages', () => {
    const now = 1_700_000_000_000;
    const s = now / 1000;
    const cases = [
      [0, 'nikdy', 'never'],
      [s - 30, 'právě teď', 'just now'],
      [s - 300, 'před 5 min', '5 min ago'],
      [s - 7200, 'před 2 h', '2 h ago'],
      [s - 86400, 'včera', 'yesterday'],
      [s - 3 * 86400, 'před 3 dny', '3 days ago'],
    ];
    for (const [t0, cs, en] of cases) {
      setLang('cs');
      expect(fmtAgo(t0, now)).toBe(cs);
      setLang('en');
      expect(fmtAgo(t0, now)).toBe(en);
    }
    setLang('cs');
    const old = s - 30 * 86400;
    expect(fmtAgo(old, now)).toBe(new Date(old * 1000).toLocaleDateString('cs-CZ'));
  });

  test('errText keeps texts, unwraps errors and writes other values as JSON', () => {
    expect(errText('plain')).toBe('plain');
    expect(errText(new Error('boom'))).toBe('boom');
    expect(errText({ a: 1 })).toBe('{"a":1}');
  });
});

describe('translation', () => {
  test('only "en" is English', () => {
    setLang('EN');
    expect([isEn(), tr('a', 'b'), locale(), t('Domů')]).toEqual([false, 'a', 'cs-CZ', 'Domů']);
    setLang('en');
    expect([isEn(), tr('a', 'b'), locale(), t('Domů'), t('Neznámé')]).toEqual([true, 'b', 'en-GB', 'Home', 'Neznámé']);
  });
  // Czech: 1, 2–4, a decimal (the genitive singular, or the many form when none is given), the rest.
  const THREADS = [['{n} vlákno', '{n} vlákna', '{n} vláken', '{n} vlákna'], ['{n} thread', '{n} threads']];
  const PLAYING = [['{n} kamarád hraje', '{n} kamarádi hrají', '{n} kamarádů hraje'], ['{n} friend playing', '{n} friends playing']];
  test.each([
    [0, THREADS, '0 vláken', '0 threads'],
    [1, THREADS, '1 vlákno', '1 thread'],
    [2, THREADS, '2 vlákna', '2 threads'],
    [4, THREADS, '4 vlákna', '4 threads'],
    [5, THREADS, '5 vláken', '5 threads'],
    [22, THREADS, '22 vláken', '22 threads'],
    [1.5, THREADS, '1,5 vlákna', '1.5 threads'],
    [3, PLAYING, '3 kamarádi hrají', '3 friends playing'],
    [15, PLAYING, '15 kamarádů hraje', '15 friends playing'],
    [0.5, PLAYING, '0,5 kamarádů hraje', '0.5 friends playing'],
  ])('plural(%s) in both languages', (n, [cs, en], inCs, inEn) => {
    expect(plural(n, cs, en)).toBe(inCs);
    setLang('en');
    expect(plural(n, cs, en)).toBe(inEn);
  });
});

describe('theme', () => {
  test('parseHexColor', () => {
    expect(parseHexColor('  #AbC ')).toBe('#aabbcc');
    expect(parseHexColor('E11D38')).toBe('#e11d38');
    expect(parseHexColor('#abcd')).toBeUndefined();
    expect(parseHexColor('#abcde')).toBeUndefined();
    expect(parseHexColor('#gggggg')).toBeUndefined();
  });
  test('mix and luminance', () => {
    expect(mix('#ff0000', '#000000', 0.5)).toBe('#800000');
    expect(luminance('#ffffff')).toBeCloseTo(1);
    expect(luminance('#000000')).toBe(0);
  });
  test('a white accent on the oled style gets dark text on accent fills', () => {
    const tk = themeTokens('#fff', 'oled');
    expect(tk['--red']).toBe('#ffffff');
    expect(tk['--on-red']).toBe('#0b0b0b');
    expect(tk['--bg']).toBe('#000000');
  });
  test('an unreadable accent and style give red on dark', () => {
    const tk = themeTokens('nope', 'nope');
    expect(tk['--red']).toBe('#e11d38');
    expect(tk['--bg']).toBe('#08080a');
    expect(tk['--on-red']).toBe('#ffffff');
    expect(tk['--red-2']).toBe(mix('#e11d38', '#000000', 0.12));
    expect(tk['--hero-tint']).toBe('rgba(113, 15, 28, 0.55)');
    applyTheme('nope', 'nope');
    expect(document.documentElement.style.getPropertyValue('--red-soft')).toBe(mix('#e11d38', '#ffffff', 0.45));
  });
  test('normalising the interface options', () => {
    const o = normalizeUiOptions({
      navOrder: ['clips', 'nope', 'home'],
      navHidden: ['friends', 'x'],
      scale: 3,
      quickCustom: [{ address: 'a' }, { address: ' ' }, 5, { address: 'b' }, { address: 'c' }, { address: 'd' }],
      soundVolume: -2,
      homeVersion: '1.21',
    });
    expect(o.navOrder).toEqual(['clips', 'home', 'instances', 'browse', 'recording', 'servers', 'friends']);
    expect(o.navHidden).toEqual(['friends']);
    expect(o.scale).toBe(1.25);
    expect(o.quickCustom.map((q) => q.address)).toEqual(['a', 'b', 'c']);
    expect(o.soundVolume).toBe(0);
    expect(o.homeVersion).toBe('1.21');
    expect(normalizeUiOptions({ scale: 'big' }).scale).toBe(1);
    expect(normalizeUiOptions({ scale: 0 }).scale).toBe(1);
    expect(normalizeUiOptions('junk')).toEqual(normalizeUiOptions(null));
    expect(normalizeUiOptions(null).soundVolume).toBe(0.5);
  });
  test('interface options on the root element', () => {
    vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue('Mozilla/5.0 (Windows NT 10.0)');
    const root = document.documentElement;
    const base = normalizeUiOptions(null);
    applyUiOptions({ ...base, radius: 'sharp', density: 'compact', animations: false, glass: true });
    expect([...root.classList].sort()).toEqual(['lowfx', 'ui-dense', 'ui-noanim', 'ui-sharp']);
    expect(root.style.getPropertyValue('--radius')).toBe('3px');
    // Without a picture, glass changes nothing.
    expect(root.style.getPropertyValue('--bg-image')).toBe('none');
    applyUiOptions({ ...base, bgImage: '/p/a b.png', font: 'mono' });
    expect(root.classList.contains('ui-bgimage')).toBe(true);
    expect(root.classList.contains('ui-glass')).toBe(true);
    expect(root.classList.contains('lowfx')).toBe(false);
    expect(root.style.getPropertyValue('--bg-image')).toContain('a%20b.png');
    expect(root.style.getPropertyValue('--font')).toContain('JetBrains Mono');
    // The platform rule keeps low effects on Linux even with animations on.
    vi.restoreAllMocks();
    vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue('Mozilla/5.0 (X11; Linux x86_64)');
    applyUiOptions(base);
    expect(root.classList.contains('lowfx')).toBe(true);
    vi.restoreAllMocks();
  });
});

describe('palette entries', () => {
  const instances = [
    { id: 'a', name: 'Survival', mcVersion: '1.21.1', loader: 'fabric' },
    { id: 'b', name: 'Creative', mcVersion: '1.20.4', loader: 'vanilla' },
    ...Array.from({ length: 10 }, (_, i) => ({ id: 'x' + i, name: 'Extra ' + i, mcVersion: '1.8.9', loader: 'neoforge' })),
  ];
  test('an empty query shows five instances and all twelve pages', () => {
    const e = buildEntries('', instances, []);
    expect(e.filter((x) => x.key.startsWith('i:'))).toHaveLength(5);
    expect(e.filter((x) => x.key.startsWith('p:'))).toHaveLength(12);
    expect(e.find((x) => x.key === 'mods')).toBeUndefined();
    expect(e[0].hint).toBe('Fabric 1.21.1');
    expect(e[1].hint).toBe('Vanilla 1.20.4');
    expect(e[2].hint).toBe('Neoforge 1.8.9');
  });
  test('a version finds instances; unaccented words find pages', () => {
    expect(buildEntries('1.21', instances, []).filter((x) => x.instance).map((x) => x.instance.id)).toEqual(['a']);
    expect(buildEntries('Nataceni', instances, []).some((x) => x.key === 'p:Recording')).toBe(true);
    expect(normalize('Natáčení')).toBe('nataceni');
  });
  test('a query adds friends and the two searches', () => {
    const e = buildEntries(' stev ', [], [{ uuid: 'u1', name: 'Steve', online: true }]);
    expect(e.map((x) => x.key)).toEqual(['f:u1', 'mods', 'packs']);
    expect(e[0].hint).toBe('online');
    expect(e[1].title).toBe('Hledat mody: „stev“');
    expect(e[2].action).toEqual({ go: { page: 'browse', tab: 'modpack', q: 'stev' } });
  });
});

describe('logs', () => {
  test('lines arriving within one frame are committed once, on that frame', () => {
    const frames = new Map();
    let next = 1;
    const raf = (cb) => (frames.set(next, cb), next++);
    const caf = (h) => frames.delete(h);
    const runFrame = () => {
      const due = [...frames.values()];
      frames.clear();
      due.forEach((cb) => cb());
    };
    const list = [];
    const seen = [];
    const c = frameCoalescer(() => seen.push(list.length), raf, caf);
    for (let i = 0; i < 3500; i++) {
      appendLine(list, i);
      c.schedule();
    }
    expect(frames.size).toBe(1);
    expect(seen).toEqual([]);
    runFrame();
    expect(seen).toEqual([2999]);
    runFrame();
    expect(seen).toEqual([2999]);
    // A later burst gets its own frame; a cancelled one commits nothing, and scheduling works again.
    appendLine(list, 3500);
    c.schedule();
    runFrame();
    appendLine(list, 3501);
    c.schedule();
    c.cancel();
    runFrame();
    expect(seen).toEqual([2999, 3000]);
    appendLine(list, 3502);
    c.schedule();
    runFrame();
    expect(seen).toEqual([2999, 3000, 2501]);
  });
  test('during a flood commits are spaced by the gap; after a quiet spell the next frame commits', () => {
    // A 60 Hz frame clock: every frame gets its timestamp, as requestAnimationFrame gives it.
    const frames = new Map();
    let next = 1;
    let now = 1000;
    const raf = (cb) => (frames.set(next, cb), next++);
    const caf = (h) => frames.delete(h);
    const runFrame = () => {
      now += 1000 / 60;
      const due = [...frames.values()];
      frames.clear();
      due.forEach((cb) => cb(now));
    };
    const commits = [];
    const c = frameCoalescer(() => commits.push(Math.round(now)), raf, caf, { gap: LOG_COMMIT_GAP });
    // One line per frame for half a second: a commit on the first frame, then every third frame.
    for (let i = 0; i < 30; i++) {
      c.schedule();
      runFrame();
    }
    const steps = commits.slice(1).map((t, i) => t - commits[i]);
    expect(commits[0]).toBe(1017);
    expect(new Set(steps)).toEqual(new Set([50]));
    expect(commits).toHaveLength(10);
    // The last lines of the flood still show: the pending commit lands at most one gap later.
    const before = commits.length;
    c.schedule();
    runFrame();
    runFrame();
    runFrame();
    expect(commits).toHaveLength(before + 1);
    expect(frames.size).toBe(0);
    // After a quiet spell a single line commits on the very next frame.
    for (let i = 0; i < 10; i++) runFrame();
    c.schedule();
    const at = now;
    runFrame();
    expect(commits.at(-1) - Math.round(at)).toBeLessThanOrEqual(17);
    // A cancel in the middle of a wait drops the commit and stops asking for frames.
    c.schedule();
    runFrame();
    c.cancel();
    expect(frames.size).toBe(0);
    const count = commits.length;
    for (let i = 0; i < 5; i++) runFrame();
    expect(commits).toHaveLength(count);
  });
  test('a tab grows to 3001 lines and then drops back to 2501', () => {
    const list = [];
    for (let i = 0; i < 3001; i++) appendLine(list, i);
    expect(list).toHaveLength(3001);
    appendLine(list, 3001);
    expect(list).toHaveLength(2501);
    expect(list[0]).toBe(501);
  });
  test.each([
    ['java.lang.NullPointerException', 'err'],
    ['Game CRASHED', 'err'],
    ['[main/WARN]: careful', 'warn'],
    ['forewarned is fine', ''],
    ['plain line', ''],
  ])('%s -> "%s"', (text, cls) => expect(lineClass(text)).toBe(cls));
  test('lines of one colour share a run; each line ends in a line break', () => {
    const lines = ['a', 'b', '[main/WARN]: w', 'WARN again', '', 'Exception', 'c'].map((text, i) => ({ seq: 10 + i, text }));
    expect(runsOf(lines, lineClass)).toEqual([
      { key: 10, cls: '', text: 'a\nb\n' },
      { key: 12, cls: 'warn', text: '[main/WARN]: w\nWARN again\n' },
      { key: 14, cls: '', text: '\n' },
      { key: 15, cls: 'err', text: 'Exception\n' },
      { key: 16, cls: '', text: 'c\n' },
    ]);
    expect(runsOf([], lineClass)).toEqual([]);
  });
  test('blocks keep their line arrays while unchanged and leave the cache once cut', () => {
    const list = [];
    for (let i = 0; i < 3001; i++) appendLine(list, { seq: i, text: 'l' + i });
    const cache = new Map();
    const first = stableBlocks(cache, list, false);
    expect(first.map(([key]) => key)).toEqual([...Array(31).keys()].map(String));
    appendLine(list, { seq: 3001, text: 'l3001' });
    const second = stableBlocks(cache, list, false);
    expect(second[0]).toEqual(['5', list.slice(0, 99)]);
    expect(second[1][1]).toBe(first[6][1]);
    expect(second.at(-1)[1]).not.toBe(first.at(-1)[1]);
    expect([...cache.keys()]).toEqual(second.map(([key]) => key));
  });
  test('the filter compares case-insensitively', () => {
    const lines = [{ text: 'Hello' }, { text: 'world' }];
    expect(filterLines(lines, 'HEL')).toEqual([{ text: 'Hello' }]);
    expect(filterLines(lines, '')).toBe(lines);
  });
});

describe('shared component rules', () => {
  test('instance icon texts', () => {
    expect(parseIconText('mc:emerald@#22c55e')).toEqual({ base: 'mc:emerald', tint: '#22c55e' });
    expect(parseIconText('img:/a@#b/c.png')).toEqual({ base: 'img:/a@#b/c.png', tint: null });
    expect(parseIconText('@#ffffff')).toEqual({ base: '@#ffffff', tint: null });
    expect(lineIconFor('@#ffffff', 'pvp')).toBe('sword');
    expect(lineIconFor('modpack')).toBe('layers');
    expect(lineIconFor('nonsense')).toBe('box');
  });
  test('select placement', () => {
    const rect = { top: 700, bottom: 736, left: 10, width: 100 };
    expect(placePopup(rect, 800)).toMatchObject({ up: true, width: 180, maxHeight: 340 });
    expect(placePopup({ ...rect, top: 100, bottom: 136 }, 800)).toMatchObject({ up: false, top: 142 });
    // Little room on both sides, more below: stays below.
    expect(placePopup({ top: 150, bottom: 186, left: 0, width: 300 }, 400)).toMatchObject({ up: false, maxHeight: 202 });
  });
  test('progress amounts and skeleton widths', () => {
    expect(progressAmount(0, 1)).toBe('');
    expect(progressAmount(3, 10)).toBe('3 / 10');
    expect(progressAmount(104857600, 250000000)).toBe('100 / 238 MB');
    expect(skeletonWidths(2)).toEqual([74, 47]);
  });
  test('downloads pill summary', () => {
    const s = pillSummary([
      { status: 'running', done: 50, total: 100, speed: 10 },
      { status: 'paused', done: 0, total: 100, speed: 99 },
      { status: 'done', done: 5, total: 5, speed: 7 },
    ]);
    expect(s).toEqual({ busy: true, speed: 10, percent: 25 });
    expect(pillSummary([{ status: 'running', done: 0, total: 0, speed: 0 }]).percent).toBeNull();
  });
  test('pixel rows become runs; an unknown name draws the diamond', () => {
    expect(pixelRects('nope')).toEqual(pixelRects('diamond'));
    expect(pixelRects('diamond', true).every((r) => r.fill.startsWith('#'))).toBe(true);
  });
});

describe('shell and extras rules', () => {
  test('the cheat code restarts on a third ArrowUp', () => {
    const run = (keys) => keys.reduce((p, k) => (p === KONAMI.length ? p : konamiStep(p, k)), 0);
    const code = ['ArrowUp', 'ArrowUp', 'ArrowDown', 'ArrowDown', 'ArrowLeft', 'ArrowRight', 'ArrowLeft', 'ArrowRight', 'b', 'A'];
    expect(run(code)).toBe(KONAMI.length);
    expect(run(['ArrowUp', ...code.slice(0, 9)])).not.toBe(KONAMI.length);
    expect(run(['ArrowUp', ...code])).not.toBe(KONAMI.length);
    expect(run(['x', ...code])).toBe(KONAMI.length);
  });
  test('diamond words and the speedrun clock', () => {
    expect(['Diamanty', ' diamond '].map(isDiamondWord)).toEqual([true, true]);
    expect(isDiamondWord('diamonds!')).toBe(false);
    expect(speedrunText(61_005)).toBe('01:01.005');
  });
  test('history and progress steps', () => {
    let h = { entries: [{ page: 'home' }], cursor: 0 };
    for (let i = 0; i < 30; i++) h = historyGo(h, { page: 'p' + i });
    expect(h.entries).toHaveLength(30);
    expect(h.entries[0]).toEqual({ page: 'p0' });
    expect(h.cursor).toBe(29);
    h = historyMove(historyMove(h, -1), -1);
    h = historyGo(h, { page: 'x' });
    expect(h.cursor).toBe(h.entries.length - 1);
    expect(h.entries.at(-1)).toEqual({ page: 'x' });
    expect(historyMove({ entries: [1], cursor: 0 }, -1).cursor).toBe(0);
    const m = progressStep({}, { task: 'a', done: 0, total: 0 });
    expect(m.a).toBeDefined();
    expect(progressStep(m, { task: 'a', done: 1, total: 0 })).toEqual({});
  });
  test('sidebar sections, active page and badges', () => {
    const ui = normalizeUiOptions({ navHidden: ['instances', 'browse', 'servers', 'friends'] });
    expect(sectionPages(SECTIONS[1], ui)).toEqual([]);
    expect(sectionPages(SECTIONS[3], ui)).toEqual([]);
    expect(SECTIONS[3].always).toBe(true);
    expect(activeNavPage({ page: 'instance' })).toBe('instances');
    expect(activeNavPage({ page: 'accounts' })).toBeNull();
    expect([badgeText(9), badgeText(10)]).toEqual(['9', '9+']);
  });
  test('message phrases', () => {
    expect(String(messagePhrase({ kind: 'world', body: 'Base' }))).toBe('tě zve do světa „Base“');
    expect(messagePhrase({ kind: 'text', body: 'x'.repeat(100) })).toBe(': ' + 'x'.repeat(80));
  });
});
