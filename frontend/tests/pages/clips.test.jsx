// The clips page: the recorder card, the library grid and its events, deleting, and the clip
// settings dialog; the rules behind them as tables.
import { act, fireEvent, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { setLang } from '../../src/i18n.js';
import ClipsPage from '../../src/pages/clips/ClipsPage.jsx';
import {
  feedQuery,
  fmtBufferSecs,
  fmtClock,
  fmtOffsetMs,
  gameChips,
  hotkeyFromEvent,
  inPoint,
  lengthBadge,
  memoryEstimateMb,
  monitorLabel,
  outPoint,
  shownClips,
  superTracker,
  tagList,
  timeAt,
  trimRefused,
} from '../../src/pages/clips/logic.js';
import { lastToast, renderPage, settle, setupPageTest, toasts } from './helpers.jsx';
import { CLIP_SETTINGS, STATUS, clip, clipsHandlers } from './clipsFixtures.js';

beforeEach(setupPageTest);
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  setLang('cs');
});

const cards = () => [...document.querySelectorAll('.clip-grid .clip-card')];
const cardNames = () => cards().map((c) => c.querySelector('.clip-name').textContent);

describe('clips page rules', () => {
  test('game chips: by count, largest first; equal counts keep the order of first sight', () => {
    const list = ['A', 'B', 'A', 'C', 'B'].map((game, i) => clip(`c${i}`, { game }));
    expect(gameChips(list)).toEqual([
      { game: 'A', count: 2 },
      { game: 'B', count: 2 },
      { game: 'C', count: 1 },
    ]);
  });

  test('shown clips: game filter and a case-insensitive search over name and game', () => {
    const list = [clip('Epic Win', { game: 'Survival' }), clip('lava', { game: 'SkyBlock' }), clip('other', { game: 'Survival' })];
    const names = (game, q) => shownClips(list, game, q).map((c) => c.name);
    expect(names('', '')).toEqual(['Epic Win', 'lava', 'other']);
    expect(names('Survival', '')).toEqual(['Epic Win', 'other']);
    expect(names('', 'EPIC')).toEqual(['Epic Win']);
    expect(names('', 'sky')).toEqual(['lava']);
    expect(names('SkyBlock', 'epic')).toEqual([]);
  });

  test.each([
    [59.6, '1:00'],
    [5, '0:05'],
    [0, '0:00'],
    [125.4, '2:05'],
    [undefined, '0:00'],
  ])('length badge of %s s is %s', (secs, shown) => expect(lengthBadge(secs)).toBe(shown));

  test('settings texts: memory estimate, clip length, offset and monitor names', () => {
    expect(memoryEstimateMb(60, 1.0, 'balanced')).toBe(96);
    expect(memoryEstimateMb(300, 5, 'high')).toBe(847);
    expect(memoryEstimateMb(15, 0, 'small')).toBe(16);
    expect([fmtBufferSecs(45), fmtBufferSecs(60), fmtBufferSecs(95)]).toEqual(['45 s', '1:00 min', '1:35 min']);
    expect([fmtOffsetMs(120), fmtOffsetMs(0), fmtOffsetMs(-40)]).toEqual(['+120 ms', '0 ms', '-40 ms']);
    expect(monitorLabel({ index: 0, name: 'DP-1', width: 2560, height: 1440, primary: true })).toBe('Monitor 1 · 2560×1440 (hlavní)');
    expect(monitorLabel({ index: 2 })).toBe('Monitor 3');
  });

  test.each([
    [{ code: 'F8', key: 'F8' }, { action: 'set', hotkey: 'F8' }],
    [{ code: 'KeyS', key: 'S', ctrlKey: true, shiftKey: true }, { action: 'set', hotkey: 'Ctrl+Shift+S' }],
    [{ code: 'Digit4', key: '4', altKey: true, ctrlKey: true }, { action: 'set', hotkey: 'Ctrl+Alt+4' }],
    [{ code: 'ShiftLeft', key: 'Shift', shiftKey: true }, { action: 'ignore' }],
    [{ code: 'ControlRight', key: 'Control', ctrlKey: true }, { action: 'ignore' }],
    [{ code: 'MetaLeft', key: 'Meta', metaKey: true }, { action: 'ignore' }],
    // Super under the name the shortcut service reads, with or without Shift and the others.
    [{ code: 'KeyK', key: 'k', metaKey: true }, { action: 'set', hotkey: 'Super+K' }],
    [{ code: 'Digit1', key: '!', metaKey: true, shiftKey: true }, { action: 'set', hotkey: 'Super+Shift+1' }],
    [{ code: 'Enter', key: 'Enter', metaKey: true, ctrlKey: true, altKey: true }, { action: 'set', hotkey: 'Ctrl+Alt+Super+Enter' }],
    [{ code: 'Escape', key: 'Escape' }, { action: 'cancel' }],
    [{ code: 'F13', key: 'F13' }, { action: 'set', hotkey: 'F13' }],
    [{ code: 'Pause', key: 'Pause' }, { action: 'set', hotkey: 'Pause' }],
    [{ code: 'ScrollLock', key: 'ScrollLock' }, { action: 'set', hotkey: 'ScrollLock' }],
    [{ code: 'F8', key: 'F8', shiftKey: true }, { action: 'set', hotkey: 'Shift+F8' }],
    [{ code: 'KeyA', key: 'A', altKey: true }, { action: 'set', hotkey: 'Alt+A' }],
    [{ code: 'Space', key: ' ', ctrlKey: true, shiftKey: true }, { action: 'set', hotkey: 'Ctrl+Shift+Space' }],
    // Every key the shortcut service knows by name, under the name the page stores.
    [{ code: 'ArrowUp', key: 'ArrowUp', ctrlKey: true }, { action: 'set', hotkey: 'Ctrl+ArrowUp' }],
    [{ code: 'BracketLeft', key: '[', ctrlKey: true }, { action: 'set', hotkey: 'Ctrl+BracketLeft' }],
    [{ code: 'Semicolon', key: ';', altKey: true }, { action: 'set', hotkey: 'Alt+Semicolon' }],
    [{ code: 'Backquote', key: '`', ctrlKey: true }, { action: 'set', hotkey: 'Ctrl+Backquote' }],
    [{ code: 'Quote', key: "'", ctrlKey: true }, { action: 'set', hotkey: 'Ctrl+Quote' }],
    [{ code: 'Numpad1', key: '1', ctrlKey: true }, { action: 'set', hotkey: 'Ctrl+Numpad1' }],
  ])('hotkey capture of %o', (event, result) => expect(hotkeyFromEvent(event)).toEqual(result));

  // Where the view reports Super with each key, the key's own state decides: a Super press whose
  // release went elsewhere is not held any more. Where it never does, the presses and releases do.
  test.each([
    [
      'a view that reports Super',
      [{ code: 'MetaLeft', key: 'Meta', metaKey: true }, { code: 'KeyK', key: 'k' }],
      [true, false],
    ],
    [
      'a view that reports Super, a chord',
      [{ code: 'MetaLeft', key: 'Meta', metaKey: true }, { code: 'KeyK', key: 'k', metaKey: true }],
      [true, true],
    ],
    ['WebKitGTK', [{ code: 'OSLeft', key: 'Super' }, { code: 'KeyK', key: 'k' }], [true, true]],
    ['WebKitGTK, released', [{ code: 'OSLeft', key: 'Super' }, 'up', { code: 'KeyK', key: 'k' }], [true, false]],
    ['WebKitGTK, forgotten', [{ code: 'OSLeft', key: 'Super' }, 'forget', { code: 'KeyK', key: 'k' }], [true, false]],
  ])('Super held with each press in %s', (_, steps, held) => {
    const t = superTracker();
    const seen = [];
    for (const step of steps) {
      if (step === 'up') t.up({ code: 'OSLeft' });
      else if (step === 'forget') t.forget();
      else seen.push(t.down(step));
    }
    expect(seen).toEqual(held);
  });

  test('hotkey capture with a Super key held', () => {
    expect(hotkeyFromEvent({ code: 'KeyK', key: 'k' }, true)).toEqual({ action: 'set', hotkey: 'Super+K' });
    expect(hotkeyFromEvent({ code: 'OSLeft', key: 'Super' }, true)).toEqual({ action: 'ignore' });
    expect(hotkeyFromEvent({ code: 'KeyK', key: 'k' }, false).action).toBe('refuse');
  });

  // Refused presses keep the capture listening and say why: a key that types text or moves focus
  // needs Ctrl, Alt or Super (Shift alone only types another character or moves focus back), and a key
  // the shortcut service has no name for is never stored.
  const TYPES = 'klávesa, která píše text nebo přesouvá fokus, potřebuje Ctrl, Alt nebo Super (Shift se k nim může přidat)';
  const UNKNOWN = 'tuhle klávesu globální zkratka použít neumí';
  test.each([
    [{ code: 'KeyA', key: 'a' }, 'A', TYPES],
    [{ code: 'Enter', key: 'Enter' }, 'Enter', TYPES],
    [{ code: 'Space', key: ' ' }, 'Space', TYPES],
    [{ code: 'ArrowUp', key: 'ArrowUp' }, 'ArrowUp', TYPES],
    [{ code: 'Digit1', key: '1' }, '1', TYPES],
    [{ code: 'KeyA', key: 'A', shiftKey: true }, 'Shift+A', TYPES],
    [{ code: 'Digit1', key: '!', shiftKey: true }, 'Shift+1', TYPES],
    [{ code: 'Space', key: ' ', shiftKey: true }, 'Shift+Space', TYPES],
    [{ code: 'Tab', key: 'Tab', shiftKey: true }, 'Shift+Tab', TYPES],
    [{ code: 'Enter', key: 'Enter', shiftKey: true }, 'Shift+Enter', TYPES],
    [{ code: 'Numpad1', key: '1' }, 'Numpad1', TYPES],
    [{ code: 'IntlBackslash', key: '\\', ctrlKey: true }, 'Ctrl+IntlBackslash', UNKNOWN],
    [{ code: 'ContextMenu', key: 'ContextMenu', altKey: true }, 'Alt+ContextMenu', UNKNOWN],
    [{ code: 'CapsLock', key: 'CapsLock' }, 'CapsLock', UNKNOWN],
  ])('hotkey capture refuses %o as %s', (event, hotkey, why) =>
    expect(hotkeyFromEvent(event)).toEqual({ action: 'refuse', message: `Klávesu ${hotkey} nejde zaregistrovat: ${why}` }),
  );

  test('tag lists: blanks and commas split, one # or @ dropped, ten at most', () => {
    expect(tagList('#pvp, clutch  montage')).toEqual(['pvp', 'clutch', 'montage']);
    expect(tagList('@Steve,@Alex ,, ##double')).toEqual(['Steve', 'Alex', '#double']);
    expect(tagList('  ')).toEqual([]);
    const eleven = Array.from({ length: 11 }, (_, i) => `t${i}`);
    expect(tagList(eleven.join(' '))).toEqual(eleven.slice(0, 10));
  });

  test.each([
    ['#pvp', { hashtag: 'pvp', player: '' }],
    ['@Notch', { hashtag: '', player: 'Notch' }],
    ['pvp', { hashtag: '', player: '' }],
    ['', { hashtag: '', player: '' }],
  ])('feed search %j', (text, q) => expect(feedQuery(text)).toEqual(q));

  test.each([
    [65.3, '1:05.3'],
    [0, '0:00.0'],
    [9.04, '0:09.0'],
    [59.96, '1:00.0'],
    [-3, '0:00.0'],
    [NaN, '0:00.0'],
    [Infinity, '0:00.0'],
  ])('editor clock of %s is %s', (secs, shown) => expect(fmtClock(secs)).toBe(shown));

  test('in and out points keep half a second apart; the timeline maps and clamps positions', () => {
    expect(inPoint(9.9, [2, 10])).toBe(9.5);
    expect(inPoint(3, [2, 10])).toBe(3);
    expect(outPoint(1, [2, 10])).toBe(2.5);
    expect(outPoint(8, [2, 10])).toBe(8);
    const rect = { left: 100, width: 200 };
    expect([timeAt(100, rect, 30), timeAt(200, rect, 30), timeAt(50, rect, 30), timeAt(400, rect, 30)]).toEqual([0, 15, 0, 30]);
  });

  const base = { range: [0, 30], duration: 30, audio: 'mix', precise: false, speed: 1, caption: '' };
  test.each([
    ['whole clip, nothing chosen, two tracks', base, 2, true],
    ['whole clip within 0.05 s', { ...base, range: [0.04, 29.96] }, 1, true],
    ['whole clip, three tracks', base, 3, false],
    ['a range', { ...base, range: [2, 30] }, 2, false],
    ['game audio only', { ...base, audio: 'game' }, 2, false],
    ['precise', { ...base, precise: true }, 2, false],
    ['speed', { ...base, speed: 1.5 }, 2, false],
    ['a caption', { ...base, caption: 'gg' }, 2, false],
    ['a caption of blanks', { ...base, caption: '   ' }, 2, true],
  ])('trim refused: %s', (_, s, tracks, refused) => expect(trimRefused(s, tracks)).toBe(refused));
});

describe('clips page', () => {
  test('start-up: cards with thumbnails, game chips, the summary; events update the list', async () => {
    const list = [clip('a', { game: 'A' }), clip('b', { game: 'B', thumb: '' }), clip('c', { game: 'A', duration: 59.6 })];
    const { shell } = await renderPage(<ClipsPage />, clipsHandlers(list));
    expect(cardNames()).toEqual(['a', 'b', 'c']);
    expect(cards()[0].querySelector('img').getAttribute('src')).toBe('cv-file://localhost' + list[0].thumb);
    expect(cards()[1].querySelector('img')).toBeNull();
    expect(cards()[2].querySelector('.clip-len').textContent).toBe('1:00');
    expect([...document.querySelectorAll('.clips-toolbar .chip')].map((c) => c.textContent)).toEqual(['Vše 3', 'A 2', 'B 1']);
    expect(document.querySelector('.clips-summary').textContent).toBe('3 klipy · 9.0 MB');
    expect(document.querySelector('.clips-status.rec').textContent).toContain('Poslední 60\u00a0s v paměti · F8 uloží klip');
    for (const e of ['clips-status', 'clips-saved', 'clips-thumb', 'clips-toast']) expect(shell.listening(e)).toBe(true);

    // A saved clip already in the list moves to the top, marked fresh, with the success toast.
    await act(async () => shell.emit('clips-saved', { ...list[2], size: 2048 }));
    expect(cardNames()).toEqual(['c', 'a', 'b']);
    expect(cards()[0].classList.contains('fresh')).toBe(true);
    expect(lastToast()).toEqual(['success', 'Klip uložen · 2 KB']);

    await act(async () => shell.emit('clips-thumb', { path: list[1].path, thumb: '/tmp/new.jpg' }));
    await settle();
    expect(cards()[2].querySelector('img').getAttribute('src')).toBe('cv-file://localhost/tmp/new.jpg');

    await act(async () => shell.emit('clips-toast', { text: 'Disk plný', kind: 'error' }));
    expect(lastToast()).toEqual(['error', 'Disk plný']);

    // A chip filters by game; the search narrows further, case-insensitively.
    fireEvent.click(screen.getByText('A', { selector: '.chip' }));
    expect(cardNames()).toEqual(['c', 'a']);
    fireEvent.change(screen.getByPlaceholderText('Hledat klip…'), { target: { value: 'C' } });
    expect(cardNames()).toEqual(['c']);
    fireEvent.change(screen.getByPlaceholderText('Hledat klip…'), { target: { value: 'zzz' } });
    expect(screen.getByText('Nic nenalezeno')).toBeTruthy();
  });

  test('status polling every 1.5 s stops when the page closes; list failure keeps the skeleton', async () => {
    const { shell, view } = await renderPage(
      <ClipsPage />,
      clipsHandlers([], {
        clips_list: () => {
          throw 'clips folder unreadable';
        },
      }),
    );
    expect(lastToast()).toEqual(['error', 'clips folder unreadable']);
    expect(document.querySelector('.clip-grid[aria-busy="true"]')).toBeTruthy();
    const asked = shell.called('clips_status').length;
    await act(async () => vi.advanceTimersByTime(3000));
    expect(shell.called('clips_status').length).toBe(asked + 2);
    view.unmount();
    await act(async () => vi.advanceTimersByTime(6000));
    expect(shell.called('clips_status').length).toBe(asked + 2);
    expect(shell.listening('clips-saved')).toBe(false);
  });

  test.each([
    ['starting', 'Spouští se…', 'Zastavit', false, true],
    ['recording', 'Nahrává', 'Zastavit', false, false],
    ['paused', 'Čeká na hru', 'Nahrávat teď', true, true],
    ['error', 'Chyba', 'Nahrávat teď', true, true],
  ])('recorder in state %s', async (state, title, button, on, saveDisabled) => {
    const { shell } = await renderPage(<ClipsPage />, clipsHandlers([], { clips_status: { ...STATUS, state, error: 'GPU busy' }, clips_set_recording: null }));
    expect(document.querySelector('.clips-status b').textContent).toBe(title);
    expect(screen.getByText('Uložit klip').closest('button').disabled).toBe(saveDisabled);
    const asked = shell.called('clips_status').length;
    await act(async () => fireEvent.click(screen.getByText(button)));
    await settle();
    expect(shell.called('clips_set_recording').at(-1).args).toEqual({ on });
    expect(shell.called('clips_status').length).toBe(asked + 1);
  });

  test('warnings: recorder missing, no ffmpeg, hotkey error; the off badge; an empty library names the hotkey', async () => {
    await renderPage(
      <ClipsPage />,
      clipsHandlers([], {
        clips_status: { ...STATUS, recorderMissing: true, ffmpeg: '', hotkeyError: 'F8 is taken' },
        clips_get_settings: { ...CLIP_SETTINGS, enabled: false, hotkey: 'F9', bufferSecs: 90 },
      }),
    );
    expect([...document.querySelectorAll('.callout.warn')].map((w) => w.textContent)).toEqual([
      'Na Linuxu Clips nahrávají přes gpu-screen-recorder. Nainstaluj ho: „yay -S gpu-screen-recorder“ (AUR) nebo z Flathubu.',
      'Chybí ffmpeg (náhledy a střih klipů). Nainstaluj ho: „sudo pacman -S ffmpeg“.',
      'F8 is taken',
    ]);
    expect(screen.getByText('Automatické nahrávání je vypnuté')).toBeTruthy();
    expect(screen.getByText('Zatím žádné klipy')).toBeTruthy();
    expect(screen.getByText('Spusť Minecraft z launcheru a stiskni F9, když se stane něco dobrého. Uloží se posledních 90 s.')).toBeTruthy();
  });

  test('a chosen ffmpeg that must be chosen again says so instead of the missing ffmpeg', async () => {
    const again = 'ffmpeg /opt/bin/ffmpeg-static nebyl vybrán v dialogu pro ffmpeg: vyber ho znovu v nastavení Clips (ffmpeg, Vybrat)';
    await renderPage(<ClipsPage />, clipsHandlers([], { clips_status: { ...STATUS, ffmpeg: null, ffmpegError: again } }));
    expect([...document.querySelectorAll('.callout.warn')].map((w) => w.textContent)).toEqual([again]);
  });

  test('deleting from a card: gone with an info toast, no question; a failure keeps the card', async () => {
    const list = [clip('a'), clip('b')];
    const { shell } = await renderPage(<ClipsPage />, clipsHandlers(list, { clips_delete: null, clips_reveal: null }));
    await act(async () => fireEvent.click(within(cards()[1]).getByTitle('Ukázat ve složce')));
    expect(shell.called('clips_reveal').at(-1).args).toEqual({ path: list[1].path });
    await act(async () => fireEvent.click(within(cards()[0]).getByTitle('Smazat')));
    await settle();
    expect(shell.called('clips_delete').at(-1).args).toEqual({ path: list[0].path });
    expect(cardNames()).toEqual(['b']);
    expect(lastToast()).toEqual(['info', 'Klip přesunut do koše']);
    expect(document.querySelector('.clip-editor')).toBeNull();

    shell.handlers.clips_delete = () => {
      throw 'Soubor je otevřený';
    };
    await act(async () => fireEvent.click(within(cards()[0]).getByTitle('Smazat')));
    await settle();
    expect(cardNames()).toEqual(['b']);
    expect(lastToast()).toEqual(['error', 'Soubor je otevřený']);
  });

  test('a large library: every card is laid out, pictures only for cards near the view', async () => {
    vi.stubGlobal(
      'IntersectionObserver',
      class {
        observe() {}
        unobserve() {}
        disconnect() {}
      },
    );
    const list = Array.from({ length: 200 }, (_, i) => clip(`clip ${i}`));
    await renderPage(<ClipsPage />, clipsHandlers(list));
    expect(cards().length).toBe(200);
    expect(document.querySelectorAll('.clip-grid img').length).toBe(0);
    // The entrance delay stops growing after the twelfth card.
    expect(cards()[3].style.animationDelay).toBe('75ms');
    expect(cards()[150].style.animationDelay).toBe('300ms');
  });
});

describe('clip settings dialog', () => {
  const openSettings = async (handlers = {}, status = STATUS) => {
    const r = await renderPage(
      <ClipsPage />,
      clipsHandlers([clip('a')], {
        clips_status: status,
        clips_set_settings: ({ s }) => s,
        clips_devices: { outputs: ['Speakers', 'HDMI'], inputs: ['USB Mic'], defaultOutput: 'Speakers', defaultInput: null },
        clips_monitors: [
          { index: 0, name: 'DP-1', width: 2560, height: 1440, primary: true },
          { index: 1, name: 'HDMI-1', width: 1920, height: 1080, primary: false },
        ],
        clips_log: [],
        'plugin:dialog|open': '/mnt/clips',
        ...handlers,
      }),
    );
    await act(async () => fireEvent.click(screen.getByText('Nastavení')));
    await settle();
    return r;
  };

  test('a switch writes the merged record at once; only a new clips folder reloads the list, 300 ms later', async () => {
    const { shell } = await openSettings();
    const listed = shell.called('clips_list').length;
    await act(async () => fireEvent.click(screen.getByTitle('Zvuk po uložení').querySelector('input')));
    await settle();
    expect(shell.called('clips_set_settings').at(-1).args.s).toEqual({ ...CLIP_SETTINGS, sound: false });
    await act(async () => vi.advanceTimersByTime(1000));
    expect(shell.called('clips_list').length).toBe(listed);

    await act(async () => fireEvent.click(screen.getByText('Změnit')));
    await settle();
    expect(shell.called('plugin:dialog|open').at(-1).args).toEqual({ purpose: 'clipsFolder', defaultPath: CLIP_SETTINGS.clipsDir });
    expect(shell.called('clips_set_settings').at(-1).args.s).toEqual({ ...CLIP_SETTINGS, sound: false, clipsDir: '/mnt/clips' });
    await act(async () => vi.advanceTimersByTime(299));
    expect(shell.called('clips_list').length).toBe(listed);
    await act(async () => vi.advanceTimersByTime(1));
    await settle();
    expect(shell.called('clips_list').length).toBe(listed + 1);
  });

  test('a failed write is an error toast and the changed value stays shown', async () => {
    await openSettings({
      clips_set_settings: () => {
        throw 'clips.json is read-only';
      },
    });
    await act(async () => fireEvent.click(screen.getByTitle('Nahrávat kurzor myši').querySelector('input')));
    await settle();
    expect(lastToast()).toEqual(['error', 'clips.json is read-only']);
    expect(screen.getByTitle('Nahrávat kurzor myši').querySelector('input').checked).toBe(false);
  });

  test('sliders: the estimate follows the pending value; the write happens on release', async () => {
    const { shell } = await openSettings();
    expect(screen.getByText('Kolik sekund zpátky se uloží · ≈ 96 MB RAM')).toBeTruthy();
    const slider = screen.getByLabelText('Délka klipu');
    fireEvent.change(slider, { target: { value: '120' } });
    expect(screen.getByText('2:00 min')).toBeTruthy();
    expect(screen.getByText('Kolik sekund zpátky se uloží · ≈ 186 MB RAM')).toBeTruthy();
    expect(shell.called('clips_set_settings')).toEqual([]);
    await act(async () => fireEvent.pointerUp(slider));
    await settle();
    expect(shell.called('clips_set_settings').at(-1).args.s.bufferSecs).toBe(120);
  });

  test('hotkey capture: a lone Shift is ignored, a bare letter and Shift+A are refused with the reason, Escape keeps the old key, a combination is written', async () => {
    const { shell } = await openSettings();
    const button = () => document.querySelector('.hotkey-btn');
    const note = () => screen.getByText('Klávesa pro uložení klipu').closest('.set-row').querySelector('.muted').textContent;
    const defaultNote = note();
    fireEvent.click(button());
    expect(button().textContent).toBe('Stiskni klávesu…');
    fireEvent.keyDown(window, { code: 'ShiftLeft', key: 'Shift', shiftKey: true });
    expect(button().textContent).toBe('Stiskni klávesu…');
    fireEvent.keyDown(window, { code: 'KeyA', key: 'a' });
    expect(button().textContent).toBe('Stiskni klávesu…');
    expect(note()).toMatch(/^Klávesu A nejde zaregistrovat: /);
    fireEvent.keyDown(window, { code: 'KeyA', key: 'A', shiftKey: true });
    expect(button().textContent).toBe('Stiskni klávesu…');
    expect(note()).toMatch(/^Klávesu Shift\+A nejde zaregistrovat: /);
    expect(shell.called('clips_set_settings')).toEqual([]);
    fireEvent.keyDown(window, { code: 'Escape', key: 'Escape' });
    expect(button().textContent).toBe('F8');
    expect(note()).toBe(defaultNote);
    expect(document.querySelector('.clip-settings')).toBeTruthy(); // the dialog did not take the Escape
    fireEvent.click(button());
    await act(async () => fireEvent.keyDown(window, { code: 'KeyS', key: 'S', ctrlKey: true, shiftKey: true }));
    await settle();
    expect(shell.called('clips_set_settings').at(-1).args.s.hotkey).toBe('Ctrl+Shift+S');
    expect(button().textContent).toBe('Ctrl+Shift+S');
  });

  // WebKitGTK reports Super as its own key ("OSLeft") and sets no metaKey on the key pressed with it.
  test('hotkey capture: Super held as WebKitGTK reports it is stored as the shortcut service names it', async () => {
    const { shell } = await openSettings();
    const button = () => document.querySelector('.hotkey-btn');
    fireEvent.click(button());
    fireEvent.keyDown(window, { code: 'OSLeft', key: 'Super' });
    expect(button().textContent).toBe('Stiskni klávesu…');
    await act(async () => fireEvent.keyDown(window, { code: 'KeyK', key: 'k' }));
    await settle();
    expect(shell.called('clips_set_settings').at(-1).args.s.hotkey).toBe('Super+K');
    expect(button().textContent).toBe('Super+K');

    // Released before the key: a bare K again.
    fireEvent.click(button());
    fireEvent.keyDown(window, { code: 'OSLeft', key: 'Super' });
    fireEvent.keyUp(window, { code: 'OSLeft', key: 'Super' });
    fireEvent.keyDown(window, { code: 'KeyK', key: 'k' });
    expect(button().textContent).toBe('Stiskni klávesu…');
    expect(shell.called('clips_set_settings').length).toBe(1);
  });

  // The dialog renders again whenever the recorder's status comes (every 1.5 s, and on its event),
  // so a Super press and its key often have a render between them: the press is still held.
  test('hotkey capture: a Super press outlasts the renders of the dialog before its key', async () => {
    let polled = 0;
    const { shell } = await openSettings({ clips_status: () => ({ ...STATUS, bufferSecs: ++polled }) });
    const button = () => document.querySelector('.hotkey-btn');
    fireEvent.click(button());
    fireEvent.keyDown(window, { code: 'OSLeft', key: 'Super' });
    const before = polled;
    await act(async () => shell.emit('clips-status', {}));
    await act(async () => vi.advanceTimersByTime(1500));
    await settle();
    expect(polled).toBe(before + 2);
    await act(async () => fireEvent.keyDown(window, { code: 'KeyK', key: 'k' }));
    await settle();
    expect(shell.called('clips_set_settings').at(-1)?.args.s.hotkey).toBe('Super+K');
    expect(button().textContent).toBe('Super+K');

    // The next listening starts without it: Super's release came after the capture ended.
    fireEvent.keyUp(window, { code: 'OSLeft', key: 'Super' });
    fireEvent.click(button());
    fireEvent.keyDown(window, { code: 'KeyJ', key: 'j' });
    expect(button().textContent).toBe('Stiskni klávesu…');
    expect(shell.called('clips_set_settings').length).toBe(1);
  });

  // A Super tap that opens the desktop's overview takes the focus, and its release never reaches
  // the window: the next K is a K alone, refused, not Super+K.
  test.each([
    ['the window losing the focus', () => fireEvent.blur(window)],
    [
      'the page being hidden',
      () => {
        vi.spyOn(document, 'hidden', 'get').mockReturnValue(true);
        fireEvent(document, new Event('visibilitychange'));
      },
    ],
  ])('hotkey capture: a Super press is forgotten on %s', async (_, leave) => {
    const { shell } = await openSettings();
    const button = () => document.querySelector('.hotkey-btn');
    const note = () => screen.getByText('Klávesa pro uložení klipu').closest('.set-row').querySelector('.muted').textContent;
    fireEvent.click(button());
    fireEvent.keyDown(window, { code: 'OSLeft', key: 'Super' });
    leave();
    vi.restoreAllMocks();
    fireEvent.keyDown(window, { code: 'KeyK', key: 'k' });
    expect(note()).toMatch(/^Klávesu K nejde zaregistrovat: /);
    expect(button().textContent).toBe('Stiskni klávesu…');
    expect(shell.called('clips_set_settings')).toEqual([]);

    // A real chord after it is still Super+K.
    fireEvent.keyDown(window, { code: 'OSLeft', key: 'Super' });
    await act(async () => fireEvent.keyDown(window, { code: 'KeyK', key: 'k' }));
    await settle();
    expect(shell.called('clips_set_settings').at(-1).args.s.hotkey).toBe('Super+K');
  });

  test('devices, monitors, sub-rows disabled without their switch, the log box', async () => {
    await openSettings({}, { ...STATUS, ffmpeg: '/usr/bin/ffmpeg' });
    expect(screen.getByTitle('Výstupní zařízení').textContent).toContain('Výchozí zařízení Windows (Speakers)');
    expect(screen.getByTitle('Monitor').textContent).toContain('Monitor 1 · 2560×1440 (hlavní)');
    const micDevice = screen.getByText('Mikrofon – zařízení').closest('.set-row');
    expect(micDevice.classList.contains('disabled')).toBe(true);
    expect(screen.getByText('Výstupní zařízení').closest('.set-row').classList.contains('disabled')).toBe(false);
    expect(screen.getByText('/usr/bin/ffmpeg')).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByText('Zobrazit log')));
    await settle();
    expect(document.querySelector('.clips-log').textContent).toBe('(prázdný)');
    fireEvent.click(screen.getByText('Skrýt log'));
    expect(document.querySelector('.clips-log')).toBeNull();
  });
});

describe('clips page in English', () => {
  test('texts follow the language', async () => {
    await renderPage(<ClipsPage />, clipsHandlers([clip('a'), clip('b')], { clips_status: { ...STATUS, state: 'paused' } }), { language: 'en' });
    expect(screen.getByText('Save the last few seconds with one key')).toBeTruthy();
    expect(screen.getByText('Waiting for a game')).toBeTruthy();
    expect(screen.getByText('Record now')).toBeTruthy();
    expect(document.querySelector('.clips-summary').textContent).toBe('2 clips · 6.0 MB');
    expect(toasts()).toEqual([]);
  });
});
