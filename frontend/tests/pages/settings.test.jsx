// The settings page: colours, interface options, quick join, data folder and performance.
import { act, cleanup, fireEvent, screen, within } from '@testing-library/react';
import { computeAccessibleName } from 'dom-accessibility-api';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { setLang } from '../../src/i18n.js';
import SettingsPage, { SECTIONS, sectionAt } from '../../src/pages/settings/SettingsPage.jsx';
import { reloader } from '../../src/pages/settings/General.jsx';
import { customServer, withServer } from '../../src/pages/settings/QuickJoinSection.jsx';
import { shortcutCandidates } from '../../src/pages/settings/Layout.jsx';
import { sizeOr } from '../../src/pages/settings/Performance.jsx';
import { resetCompanionForTests } from '../../src/music/companionStore.js';
import { instance, lastToast, renderPage, settle, setupPageTest, state } from './helpers.jsx';

beforeEach(setupPageTest);
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  setLang('cs');
});

const open = (handlers = {}, settings = {}) => renderPage(<SettingsPage nav={{ page: 'settings' }} />, { save_settings: null, ...handlers }, settings);
const saved = (shell) => shell.called('save_settings').map((c) => c.args.settings);
const section = (key) => document.getElementById('set-' + key).parentElement;

describe('settings rules', () => {
  test('quick-join maps, custom ids, shortcut candidates and sizes', () => {
    expect(withServer({ a: '1', b: '2' }, 'a', '')).toEqual({ b: '2' });
    expect(withServer(undefined, 'a', 'x')).toEqual({ a: 'x' });
    expect(customServer(' Home ', ' mc.home.net ', 36 ** 3)).toEqual({ id: 'custom-1000', name: 'Home', address: 'mc.home.net' });
    const servers = [{ id: 's1', name: 'S1', instance: 'i' }, { id: 's2', name: 'S2', instance: '' }];
    expect(shortcutCandidates('server', [], [], servers).map((c) => c.id)).toEqual(['s1']);
    expect(shortcutCandidates('instance', [{ kind: 'instance', id: 'a' }], [instance('a'), instance('b')], []).map((c) => c.id)).toEqual(['b']);
    expect([['', 1280], ['0', 1280], ['-5', 1280], ['1919.6', 1920]].map(([t, f]) => sizeOr(t, f))).toEqual([1280, 1280, 1280, 1920]);
  });

  // A scroller 800 px high from y = 100: the band's lower edge lies at 100 + 240 = 340.
  test.each([
    ['the top of the page: every title lower', [['appearance', 400], ['customize', 900]], 'appearance'],
    ['a title inside the band', [['appearance', -300], ['customize', 200], ['quick', 700]], 'customize'],
    ['a step over the band: one title above it, the next far below', [['appearance', -900], ['customize', 20], ['quick', 600]], 'customize'],
    ['two titles above the edge: the later one is being read', [['general', -40], ['performance', 330], ['integrations', 341]], 'performance'],
    ['a title exactly on the edge', [['music', 100], ['secrets', 340]], 'secrets'],
    ['a title not drawn', [['appearance', -50], ['customize', Infinity]], 'appearance'],
    ["the page's end: the last title, though below the band", [['music', -200], ['secrets', 120], ['about', 520]], 'about', true],
    ["the page's end: the last title drawn", [['secrets', 120], ['about', 520], ['extra', Infinity]], 'about', true],
  ])('the section being read: %s', (_, titles, key, atEnd = false) => {
    expect(sectionAt(titles, 800, 100, atEnd)).toBe(key);
  });
});

describe('section highlight', () => {
  // The titles' places as the page would lay them out, then a scroll of the page area.
  const placeTitles = (tops) => {
    for (const [key] of SECTIONS) {
      const top = tops[key] ?? 5000;
      document.getElementById('set-' + key).getBoundingClientRect = () => ({ top, bottom: top + 28, left: 0, right: 100, width: 100, height: 28 });
    }
  };
  const scrolled = async (wrap) => {
    fireEvent.scroll(wrap);
    await act(() => vi.advanceTimersByTimeAsync(20));
  };
  const lit = () => document.querySelector('.set-nav-item.on').textContent;

  test('paging lights the section being read; a click keeps its entry lit until the user scrolls', async () => {
    await renderPage(
      <div className="page-wrap">
        <SettingsPage nav={{ page: 'settings' }} />
      </div>,
      { save_settings: null },
    );
    const wrap = document.querySelector('.page-wrap');
    wrap.getBoundingClientRect = () => ({ top: 60, bottom: 860, left: 0, right: 1000, width: 1000, height: 800 });
    expect(lit()).toBe('Vzhled');
    // A page-sized step: the Layout title went past the band's top, the next one lies below it.
    placeTitles({ appearance: -900, customize: 40, quick: 700 });
    await scrolled(wrap);
    expect(lit()).toBe('Rozložení');
    placeTitles({ appearance: -2000, customize: -1000, quick: -600, general: -300, performance: 250, integrations: 900 });
    await scrolled(wrap);
    expect(lit()).toBe('Výkon');

    // About cannot come to the top: its smooth scroll ends with Secrets in the band.
    fireEvent.click(screen.getByRole('button', { name: 'O aplikaci' }));
    expect(lit()).toBe('O aplikaci');
    placeTitles({ music: -200, secrets: 120, about: 520 });
    await scrolled(wrap);
    await scrolled(wrap);
    expect(lit()).toBe('O aplikaci');
    // The user's own scroll hands the highlight back to the page: a little way up, Secrets is read;
    // at the page's end, About.
    const extent = { scrollHeight: 3000, clientHeight: 800, scrollTop: 2100 };
    for (const [k, value] of Object.entries(extent)) Object.defineProperty(wrap, k, { configurable: true, get: () => extent[k], set: () => {} });
    fireEvent.wheel(wrap);
    await scrolled(wrap);
    expect(lit()).toBe('Tajemství');
    extent.scrollTop = 2200;
    placeTitles({ music: -300, secrets: 20, about: 420 });
    await scrolled(wrap);
    expect(lit()).toBe('O aplikaci');
    extent.scrollTop = 2100;

    fireEvent.click(screen.getByRole('button', { name: 'Hudba' }));
    placeTitles({ music: 200 });
    await scrolled(wrap);
    fireEvent.keyDown(window, { key: 'PageUp' });
    placeTitles({ performance: -100, integrations: 250, music: 700 });
    await scrolled(wrap);
    expect(lit()).toBe('Integrace');
  });
});

describe('appearance', () => {
  test('the preview row is a picture: hidden from screen readers and without a Tab stop', async () => {
    await open();
    const row = document.querySelector('.preview-row');
    expect(row.getAttribute('aria-hidden')).toBe('true');
    const controls = [...row.querySelectorAll('button, input, select, textarea, a[href], [tabindex]')];
    expect(controls.length).toBeGreaterThan(0);
    expect(controls.filter((el) => el.tabIndex >= 0).map((el) => el.outerHTML)).toEqual([]);
  });

  test('a three-digit code is written expanded; two digits say invalid; six typed key by key end stored and shown', async () => {
    const { shell } = await open();
    const hex = screen.getByPlaceholderText('#e11d38');
    fireEvent.change(hex, { target: { value: '#3b8' } });
    await settle();
    expect(saved(shell).at(-1).accentColor).toBe('#33bb88');
    expect(hex.value).toBe('#3b8');
    const count = saved(shell).length;
    fireEvent.change(hex, { target: { value: '#3b82' } });
    fireEvent.change(hex, { target: { value: '#3b82f' } });
    await settle();
    expect(saved(shell)).toHaveLength(count);
    fireEvent.change(hex, { target: { value: '#3b82f6' } });
    await settle();
    expect(saved(shell).at(-1).accentColor).toBe('#3b82f6');
    expect(hex.value).toBe('#3b82f6');
    fireEvent.change(hex, { target: { value: '#12' } });
    expect(screen.getByText('Neplatný hex kód — použij formát #rrggbb.')).toBeTruthy();
    fireEvent.click(screen.getByLabelText('Růžová'));
    await settle();
    expect(hex.value).toBe('#ec4899');
    fireEvent.click(screen.getByText('Midnight', { selector: 'b' }));
    await settle();
    expect(saved(shell).at(-1)).toMatchObject({ accentColor: '#3b82f6', bgStyle: 'midnight' });
    expect(hex.value).toBe('#3b82f6');
    expect(screen.getByText('Midnight', { selector: 'b' }).closest('button').className).toContain('on');
  });
});

describe('control names', () => {
  // Controls as a screen reader names them; a switch or field with no name of its own takes the
  // title of its row, the text the eye reads beside it.
  test.each(['cs', 'en'])('every control of the page has a name, each switch and the JVM field their rows\' titles (%s)', async (language) => {
    await open({}, { language });
    const controls = [...document.querySelectorAll('button, input, select, textarea')];
    expect(controls.length).toBeGreaterThan(20);
    // As WebKit names them, past what the test library computes: a field's placeholder, and the
    // title of the label a switch is drawn by.
    const webkitName = (el) => computeAccessibleName(el).trim() || el.getAttribute('placeholder') || el.closest('label[title]')?.title || '';
    expect(controls.filter((el) => !webkitName(el)).map((el) => el.outerHTML.slice(0, 80))).toEqual([]);
    const rowNamed = [...document.querySelectorAll('.set-row')].flatMap((row) =>
      [...row.querySelectorAll('label.switch:not([title]) input, input.input.mono.wide')].map((el) => [computeAccessibleName(el), row.querySelector('.set-text b').textContent]),
    );
    expect(rowNamed.length).toBeGreaterThanOrEqual(11);
    expect(rowNamed.filter(([name, title]) => name !== title)).toEqual([]);
    const named = (title) => rowNamed.some(([name]) => name === title);
    const [jvm, animations, logs] =
      language === 'en'
        ? ['Extra JVM arguments (all instances)', 'Animations', 'Open the log window when a game starts']
        : ['Extra JVM argumenty (všechny instance)', 'Animace', 'Otevřít okno s logy při spuštění hry'];
    expect([jvm, animations, logs].filter((t) => !named(t))).toEqual([]);
  });
});

describe('layout', () => {
  test('the size slider shows at once and writes on release', async () => {
    const { shell } = await open();
    const slider = screen.getByLabelText('Velikost rozhraní');
    fireEvent.change(slider, { target: { value: '1.1' } });
    expect(screen.getByText('Velikost rozhraní 110 %')).toBeTruthy();
    expect(saved(shell)).toHaveLength(0);
    fireEvent.pointerUp(slider);
    await settle();
    expect(saved(shell).at(-1).ui.scale).toBe(1.1);
  });

  test('home chips, sidebar order and the shortcut adder', async () => {
    const { shell } = await open({ list_instances: [instance('only', { name: 'Only' })], list_servers: [] });
    await settle();
    fireEvent.click(screen.getByText('Kamarádi', { selector: '.chip' }));
    await settle();
    expect(saved(shell).at(-1).ui.homeHidden).toEqual(['friends']);
    fireEvent.click(screen.getAllByLabelText('Dolů')[0]);
    await settle();
    expect(saved(shell).at(-1).ui.navOrder.slice(0, 2)).toEqual(['instances', 'home']);
    const adder = screen.getByText('+ Přidat…').closest('button');
    fireEvent.click(adder);
    fireEvent.click(screen.getByRole('option', { name: 'Only' }));
    await settle();
    expect(saved(shell).at(-1).ui.shortcuts).toEqual([{ kind: 'instance', id: 'only' }]);
    expect(screen.getByText('Není co přidat')).toBeTruthy();
  });
});

describe('quick join', () => {
  test('"Ask when clicked" removes the key; three custom servers hide the adder; removing one saves both keys at once', async () => {
    const custom = [1, 2].map((n) => ({ id: 'custom-' + n, name: 'C' + n, address: `c${n}.net` }));
    const { shell } = await open(
      { list_instances: [instance('fit', { name: 'Fit', mcVersion: '1.21.11' })] },
      { quickServers: { corvanesmp: 'fit', 'custom-1': 'fit' }, ui: { quickCustom: custom } },
    );
    const row = screen.getByText('Corvane SMP').closest('.quick-row');
    fireEvent.click(within(row).getByText('Fit — 1.21.11'));
    fireEvent.click(screen.getByRole('option', { name: 'Zeptat se při kliknutí' }));
    await settle();
    expect(saved(shell).at(-1).quickServers).toEqual({ 'custom-1': 'fit' });
    fireEvent.change(screen.getByPlaceholderText('mc.example.com'), { target: { value: ' c3.net ' } });
    fireEvent.keyDown(screen.getByPlaceholderText('mc.example.com'), { key: 'Enter' });
    await settle();
    expect(saved(shell).at(-1).ui.quickCustom.map((c) => c.address)).toEqual(['c1.net', 'c2.net', 'c3.net']);
    expect(screen.queryByText('Přidat vlastní server')).toBeNull();
    fireEvent.click(within(screen.getByText('C1').closest('.quick-row')).getByTitle('Odebrat z horní lišty'));
    await settle();
    const last = saved(shell).at(-1);
    expect(last.quickServers).toEqual({});
    expect(last.ui.quickCustom.map((c) => c.id)).not.toContain('custom-1');
    expect(screen.getByText('Přidat vlastní server')).toBeTruthy();
  });

  test('a hidden featured server has its choice locked', async () => {
    await open({}, { ui: { quickHidden: ['brisolm'] } });
    const row = screen.getByText('Brisolm').closest('.quick-row');
    expect(row.querySelector('.sel-btn').disabled).toBe(true);
    expect(row.querySelector('input[type=checkbox]').checked).toBe(false);
  });
});

describe('general and performance', () => {
  test('low free space is red; a refused move is an error toast and reloads lists; a move reloads the page', async () => {
    vi.spyOn(reloader, 'reload').mockImplementation(() => {});
    const { shell } = await open({
      free_space: 5 * 1024 ** 3,
      'plugin:dialog|open': '/mnt/big',
      'plugin:path|join': ({ paths }) => paths.join('/'),
      move_data_dir: () => Promise.reject('Close the game first.'),
    });
    await settle();
    const line = screen.getByText(/Volné místo na disku/);
    expect(line.textContent).toBe('Volné místo na disku: 5.00 GB — málo místa, přesuň data na jiný disk');
    expect(line.style.color).toBe('#ef4444');
    const lists = shell.called('list_instances').length;
    fireEvent.click(screen.getByText('Přesunout data'));
    await settle();
    expect(shell.called('plugin:dialog|open')[0].args).toMatchObject({ purpose: 'dataFolder' });
    expect(shell.called('move_data_dir')[0].args).toEqual({ dest: '/mnt/big/CorvaneClient' });
    expect(lastToast()).toEqual(['error', 'Close the game first.']);
    expect(shell.called('list_instances').length).toBe(lists + 1);
    expect(reloader.reload).not.toHaveBeenCalled();
    shell.handlers.move_data_dir = null;
    fireEvent.click(screen.getByText('Přesunout data'));
    await settle();
    expect(reloader.reload).toHaveBeenCalledTimes(1);
  });

  test('memory: 8 GiB ends the slider at 6144 MB; "Use recommended" writes RAM and GC together', async () => {
    const { shell } = await open({ system_info: { totalRamMb: 8192, recommendedRamMb: 3072, version: '0.9.0' }, hardware_info: { cpu: 'Ryzen', threads: 8, gpus: ['Radeon'] } });
    await settle();
    expect(screen.getByLabelText('Výchozí paměť (RAM)').max).toBe('6144');
    expect(screen.getByText(/Máš 8 vláken procesoru/)).toBeTruthy();
    fireEvent.click(screen.getByText('Použít doporučené', { exact: false }));
    await settle();
    expect(saved(shell).at(-1)).toMatchObject({ ramMb: 3072, gc: 'auto' });
  });

  test('a CPU of two threads reads "2 vlákna" in its tile and its hint', async () => {
    await open({ hardware_info: { cpu: 'Celeron', threads: 2, gpus: [] } });
    await settle();
    expect(screen.getByText('2 vlákna')).toBeTruthy();
    expect(screen.getByText(/^Máš 2 vlákna procesoru\. /)).toBeTruthy();
  });

  // A failed probe looked for no adapter: "…", not "none found"; an answer with none says so.
  test.each([
    ['cs', 'Procesor', 'Grafika', 'Žádná nenalezena'],
    ['en', 'CPU', 'GPU', 'None found'],
  ])('the hardware tiles keep "…" when the probe fails (%s)', async (language, cpu, gpu, none) => {
    const tile = (title) => screen.getByText(title, { selector: '.hw-tile > span' }).closest('.hw-tile').querySelector('b').textContent;
    await open({ hardware_info: () => Promise.reject('lspci: not found') }, { language });
    await settle();
    expect([tile(cpu), tile(gpu)]).toEqual(['…', '…']);
    cleanup();
    await open({ hardware_info: { cpu: 'Celeron', threads: 2, gpus: [] } }, { language });
    await settle();
    expect([tile(cpu), tile(gpu)]).toEqual(['Celeron', none]);
  });

  test('the CurseForge key is hidden, saved trimmed, and the text only claims a built-in key when there is one', async () => {
    const { shell } = await open();
    expect(screen.getByText(/nemá — bez vlastního klíče/)).toBeTruthy();
    const field = screen.getByPlaceholderText('$2a$10$…');
    expect(field.type).toBe('password');
    fireEvent.change(field, { target: { value: '  key-1 ' } });
    fireEvent.click(within(section('integrations')).getByText('Uložit'));
    await settle();
    expect(saved(shell).at(-1).curseforgeKey).toBe('key-1');
  });

  test('a stored key is never shown or kept by the page; only a typed one or a removal is sent', async () => {
    const { shell } = await open({}, { curseforgeKeySet: true });
    const card = section('integrations');
    const field = screen.getByPlaceholderText('Uloženo — napiš nový, chceš-li ho změnit');
    expect(field.value).toBe('');
    const discord = () => fireEvent.click(within(screen.getByText('Discord status').closest('.set-row')).getByRole('checkbox'));
    discord();
    await settle();
    expect(saved(shell).at(-1)).not.toHaveProperty('curseforgeKey');

    fireEvent.change(field, { target: { value: ' new-key ' } });
    fireEvent.click(within(card).getByText('Uložit'));
    await settle();
    expect(saved(shell).at(-1).curseforgeKey).toBe('new-key');
    expect(field.value).toBe('');
    expect(state.store.settings).not.toHaveProperty('curseforgeKey');
    expect(state.store.settings.curseforgeKeySet).toBe(true);
    discord();
    await settle();
    expect(saved(shell).at(-1)).not.toHaveProperty('curseforgeKey');

    fireEvent.click(within(card).getByText('Odebrat'));
    await settle();
    expect(saved(shell).at(-1).curseforgeKey).toBe('');
    expect(state.store.settings.curseforgeKeySet).toBe(false);
    expect(screen.getByPlaceholderText('$2a$10$…')).toBeTruthy();
  });

  test('the setup guide brings the onboarding back', async () => {
    const { shell } = await open();
    fireEvent.click(screen.getByText('Průvodce nastavením'));
    await settle();
    expect(saved(shell).at(-1).onboarded).toBe(false);
    expect(state.store.settings.onboarded).toBe(false);
  });
});

describe('music', () => {
  test('the Music section holds the companion app card: it connects, shows the granted scopes and disconnects', async () => {
    resetCompanionForTests();
    let linked = false;
    const { shell } = await open({
      ombresca_status: () => ({
        available: true,
        registered: linked,
        connected: linked,
        pending: false,
        grantedScopes: linked ? ['player:read', 'lyrics:read', 'party:join'] : [],
        appVersion: '2.4.1',
      }),
      ombresca_connect: () => {
        linked = true;
        return null;
      },
      ombresca_disconnect: () => {
        linked = false;
        return null;
      },
    });
    const card = section('music').querySelector('.obk-card');
    expect(within(card).getByText('Nepřipojeno')).toBeTruthy();
    fireEvent.click(within(card).getByText('Připojit Ombresca'));
    await settle();
    expect(shell.called('ombresca_connect')).toHaveLength(1);
    expect(within(card).getByText('Připojeno · Ombresca 2.4.1')).toBeTruthy();
    expect([...card.querySelectorAll('.obk-scopes .chip')].map((c) => c.textContent)).toEqual(['Co hraje', 'Texty písní', 'party:join']);
    fireEvent.click(within(card).getByText('Odpojit od Ombrescau'));
    await settle();
    expect(shell.called('ombresca_disconnect')).toHaveLength(1);
    expect(within(card).getByText('Nepřipojeno')).toBeTruthy();
    expect(card.querySelector('.obk-scopes')).toBeNull();
  });
});
