// Components through the fake page client: logs window, palette, select, sounds, onboarding,
// crash dialog, downloads pill, sign-in panel and the shell's language switch.
import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { clipboard, installFakeShell, SETTINGS, SYSTEM, flush, shownLogLines } from './fakeShell.js';
import { StoreProvider, useStore } from '../src/store.jsx';
import { setLang } from '../src/i18n.js';
import LogsWindow from '../src/LogsWindow.jsx';
import App from '../src/App.jsx';
import { Select } from '../src/components/Select.jsx';
import { Modal } from '../src/components/Modal.jsx';
import { configureSounds, playSound, resetAudioForTests } from '../src/sounds.js';
import { CrashDialog } from '../src/layers/CrashDialog.jsx';
import { DownloadsPill } from '../src/layers/DownloadsPill.jsx';
import { SignInPanel } from '../src/pages/accounts/SignInPanel.jsx';
import { WindowButtons } from '../src/shell/TitleBar.jsx';
import { PICK, openFileDialog, saveFileDialog } from '../src/components/files.js';
import { registerSecret, resetSecretsForTests, foundSecrets, hooks } from '../src/extras/effects.js';

let store;
function Probe() {
  store = useStore();
  return null;
}
const withStore = (ui) => (
  <StoreProvider>
    <Probe />
    {ui}
  </StoreProvider>
);

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  setLang('cs');
});

// 50 ms of fake time lets the log views commit even right after a previous commit (their flood spacing).
describe('logs window', () => {
  const line = (instance, text) => ({ instance, line: text });

  test('opening with two running games shows both tabs with their lines, the first selected', async () => {
    installFakeShell({
      list_instances: [{ id: 'a', name: 'Alpha' }, { id: 'b', name: 'Beta' }],
      running_games: ['a', 'b'],
      game_logs: ({ id }) => [`${id} one`, `${id} two`],
    });
    render(<LogsWindow />);
    await act(flush);
    await act(() => vi.advanceTimersByTimeAsync(50));
    const tabs = screen.getAllByRole('button').filter((b) => b.className.startsWith('lw-tab'));
    expect(tabs.map((t) => t.textContent)).toEqual(['Alpha', 'Beta']);
    expect(tabs[0].className).toContain('on');
    expect(shownLogLines()).toEqual([
      ['a one', ''],
      ['a two', ''],
    ]);
  });

  test('events fill tabs; start empties; filter and copy', async () => {
    const shell = installFakeShell({ get_settings: SETTINGS });
    render(<LogsWindow />);
    await act(flush);
    expect(screen.getByText('Log se objeví, až spustíš hru.')).toBeTruthy();
    act(() => {
      shell.emit('game-log', line('x', '[main/INFO] hello'));
      shell.emit('game-log', line('x', 'java.lang.Exception: bad'));
      shell.emit('game-log', line('x', '[main/WARN] careful'));
    });
    await act(() => vi.advanceTimersByTimeAsync(50));
    expect(screen.getByText('java.lang.Exception: bad').className).toBe('err');
    expect(screen.getByText('[main/WARN] careful').className).toBe('warn');
    fireEvent.change(screen.getByPlaceholderText('Filtrovat…'), { target: { value: 'nothing-matches' } });
    expect(screen.getByText('Filtru nic neodpovídá.')).toBeTruthy();
    fireEvent.click(screen.getByTitle('Kopírovat'));
    expect(clipboard.writeText).toHaveBeenCalledWith('[main/INFO] hello\njava.lang.Exception: bad\n[main/WARN] careful');
    act(() => shell.emit('game-start', 'x'));
    await act(() => vi.advanceTimersByTimeAsync(50));
    expect(screen.getByText('Čekám na výstup hry…')).toBeTruthy();
    act(() => shell.emit('game-exit', { instance: 'x' }));
    await act(() => vi.advanceTimersByTimeAsync(50));
    expect(screen.getByText('Zatím nic.')).toBeTruthy();
  });

  test('a flood keeps at most 3001 lines in view', async () => {
    const shell = installFakeShell({});
    render(<LogsWindow />);
    await act(flush);
    act(() => {
      for (let i = 0; i < 3002; i++) shell.emit('game-log', line('x', 'l' + i));
    });
    await act(() => vi.advanceTimersByTimeAsync(50));
    const rows = shownLogLines();
    expect(rows).toHaveLength(2501);
    expect(rows[0]).toEqual(['l501', '']);
  });

  test('the folder button opens the log folder, revealing it when opening is refused', async () => {
    const shell = installFakeShell({
      instance_path: '/d/instances/x/minecraft/logs',
      'plugin:opener|open_path': () => Promise.reject('the opener does not open paths'),
      'plugin:opener|reveal_item_in_dir': null,
    });
    render(<LogsWindow />);
    await act(flush);
    act(() => shell.emit('game-log', line('x', 'hi')));
    await act(() => vi.advanceTimersByTimeAsync(50));
    fireEvent.click(screen.getByTitle('Složka s logy'));
    await act(flush);
    expect(shell.called('instance_path')[0].args).toEqual({ id: 'x', sub: 'logs' });
    expect(shell.called('plugin:opener|reveal_item_in_dir')[0].args).toEqual({ path: '/d/instances/x/minecraft/logs' });
  });
});

describe('palette', () => {
  const boot = async () => {
    const shell = installFakeShell({
      get_settings: SETTINGS,
      system_info: SYSTEM,
      list_instances: [{ id: 'i1', name: 'Survival', mcVersion: '1.21.1', loader: 'fabric' }],
      launch_instance: null,
    });
    render(withStore(<App />));
    await act(flush);
    await act(() => vi.advanceTimersByTimeAsync(2000));
    return shell;
  };

  test('Ctrl+K opens it, Enter opens the selected instance, Shift+Enter plays it', async () => {
    const shell = await boot();
    fireEvent.keyDown(window, { key: 'k', ctrlKey: true });
    await act(flush);
    const input = screen.getByRole('combobox', { name: 'Hledat' });
    expect(document.querySelector('.cp-placeholder').textContent).toBe('Hledej instance, stránky, kamarády nebo mody…');
    expect(shell.called('social_get')[0].args).toEqual({ path: '/friends' });
    fireEvent.change(input, { target: { value: 'surv' } });
    fireEvent.keyDown(input, { key: 'Enter' });
    expect(store.nav).toEqual({ page: 'instance', id: 'i1' });
    expect(screen.queryByRole('dialog')).toBeNull();
    fireEvent.keyDown(window, { key: 'K', metaKey: true });
    await act(flush);
    fireEvent.keyDown(screen.getByRole('combobox', { name: 'Hledat' }), { key: 'Enter', shiftKey: true });
    await act(flush);
    expect(shell.called('launch_instance')[0].args).toEqual({ id: 'i1', server: null });
  });

  test('a list box whose chosen entry the field points to; closing gives the focus back to what had it', async () => {
    await boot();
    const opener = document.querySelector('.sidebar .nav-scroll .navbtn');
    opener.focus();
    fireEvent.keyDown(window, { key: 'k', ctrlKey: true });
    await act(flush);
    const field = screen.getByRole('combobox', { name: 'Hledat' });
    expect(document.activeElement).toBe(field);
    expect(field.getAttribute('aria-controls')).toBe(screen.getByRole('listbox', { name: 'Hledat' }).id);
    const options = screen.getAllByRole('option');
    expect(screen.getByRole('group', { name: 'Stránky' })).toBeTruthy();
    expect(field.getAttribute('aria-activedescendant')).toBe(options[0].id);
    fireEvent.keyDown(field, { key: 'ArrowDown' });
    expect(field.getAttribute('aria-activedescendant')).toBe(options[1].id);
    expect(options.map((o) => o.getAttribute('aria-selected')).slice(0, 3)).toEqual(['false', 'true', 'false']);
    fireEvent.keyDown(field, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.activeElement).toBe(opener);
  });

  test('typing the diamond words and Enter rains diamonds instead of searching', async () => {
    hooks.toast = () => {};
    await boot();
    fireEvent.keyDown(window, { key: 'k', ctrlKey: true });
    await act(flush);
    const input = screen.getByRole('combobox');
    fireEvent.change(input, { target: { value: 'diamanty' } });
    fireEvent.keyDown(input, { key: 'Enter' });
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.querySelectorAll('.fx-diamond').length).toBe(60);
  });
});

describe('select', () => {
  const options = (n) => Array.from({ length: n }, (_, i) => <option key={i} value={'v' + i}>{'Opt ' + i}</option>);
  test('eleven options get a search field; ten get type-ahead', () => {
    const onChange = vi.fn();
    const { unmount } = render(<Select value="v0" onChange={onChange}>{options(11)}</Select>);
    fireEvent.click(screen.getByRole('button'));
    expect(screen.getByPlaceholderText('Hledat…')).toBeTruthy();
    fireEvent.change(screen.getByPlaceholderText('Hledat…'), { target: { value: 'opt 1' } });
    expect(screen.getAllByRole('option').map((o) => o.textContent)).toEqual(['Opt 1', 'Opt 10']);
    fireEvent.keyDown(screen.getByPlaceholderText('Hledat…'), { key: 'ArrowDown' });
    fireEvent.keyDown(screen.getByPlaceholderText('Hledat…'), { key: 'Enter' });
    expect(onChange).toHaveBeenCalledWith({ target: { value: 'v10' } });
    unmount();
    render(
      <Select value="v0" onChange={onChange}>
        {options(9)}
        <option value="z">Zeta</option>
      </Select>,
    );
    const btn = screen.getByRole('button');
    fireEvent.click(btn);
    expect(screen.queryByPlaceholderText('Hledat…')).toBeNull();
    fireEvent.keyDown(btn, { key: 'z' });
    fireEvent.keyDown(btn, { key: 'Enter' });
    expect(onChange).toHaveBeenLastCalledWith({ target: { value: 'z' } });
  });
});

test('a modal closes on Escape and on a press on its backdrop', () => {
  const onClose = vi.fn();
  render(<Modal title="T" onClose={onClose}>body</Modal>);
  fireEvent.keyDown(window, { key: 'Escape' });
  fireEvent.mouseDown(document.querySelector('.overlay'));
  expect(onClose).toHaveBeenCalledTimes(2);
});

test('the maximise button follows the window state, asked again on every resize', async () => {
  let maximized = false;
  const shell = installFakeShell({
    'plugin:window|is_maximized': () => maximized,
    'plugin:window|toggle_maximize': () => null,
  });
  render(<WindowButtons />);
  await act(flush);
  expect(screen.getByLabelText('Maximalizovat').getAttribute('aria-pressed')).toBe('false');
  fireEvent.click(screen.getByLabelText('Maximalizovat'));
  expect(shell.called('plugin:window|toggle_maximize')).toHaveLength(1);
  maximized = true;
  await act(async () => {
    window.dispatchEvent(new Event('resize'));
    await flush();
  });
  const restore = screen.getByLabelText('Obnovit');
  expect(restore.getAttribute('aria-pressed')).toBe('true');
  expect(restore.querySelector('svg').dataset.icon).toBe('restore');
});

describe('sounds', () => {
  test('forced sounds play with sounds off, never at volume 0', () => {
    const started = [];
    class FakeCtx {
      currentTime = 0;
      state = 'running';
      destination = {};
      createOscillator() {
        return { type: '', frequency: { setValueAtTime: (f) => started.push(f) }, connect: () => {}, start: () => {}, stop: () => {} };
      }
      createGain() {
        return { gain: { setValueAtTime: () => {}, exponentialRampToValueAtTime: () => {} }, connect: () => {} };
      }
    }
    window.AudioContext = FakeCtx;
    resetAudioForTests();
    configureSounds(false, 0.5);
    playSound('error');
    expect(started).toEqual([]);
    playSound('error', true);
    expect(started).toEqual([196, 164.8]);
    configureSounds(true, 0);
    playSound('error', true);
    playSound('nope', true);
    expect(started).toHaveLength(2);
    configureSounds(true, 0.5);
    delete window.AudioContext;
    resetAudioForTests();
  });
});

describe('secrets', () => {
  test('a secret counts once and is stored', () => {
    localStorage.setItem('cv.secrets', '{broken');
    resetSecretsForTests();
    const toast = vi.fn();
    hooks.toast = toast;
    expect(registerSecret('flip')).toBe(true);
    expect(registerSecret('flip')).toBe(false);
    vi.advanceTimersByTime(600);
    expect(toast).toHaveBeenCalledTimes(1);
    expect(toast.mock.calls[0][0]).toBe('Tajemství nalezeno (1/8): Vzhůru nohama');
    expect(JSON.parse(localStorage.getItem('cv.secrets'))).toEqual(['flip']);
    expect(foundSecrets()).toEqual(['flip']);
    localStorage.removeItem('cv.secrets');
    resetSecretsForTests();
  });
});

describe('file dialogs', () => {
  test('each dialog names what its pick is for, and the page cannot name another', async () => {
    const shell = installFakeShell({ 'plugin:dialog|open': '/a', 'plugin:dialog|save': '/b.zip' });
    const filters = [{ name: 'Skin', extensions: ['png'] }];
    await openFileDialog(PICK.skin, { filters, purpose: 'dataFolder' });
    await saveFileDialog(PICK.exportPack, { defaultPath: 'a.corvane.zip' });
    expect(shell.called('plugin:dialog|open')[0].args).toEqual({ filters, purpose: 'skin' });
    expect(shell.called('plugin:dialog|save')[0].args).toEqual({ defaultPath: 'a.corvane.zip', purpose: 'exportPack' });
    expect(Object.isFrozen(PICK)).toBe(true);
  });
});

describe('onboarding', () => {
  test('shown until onboarded; a new data folder is reached by moving the data', async () => {
    const shell = installFakeShell({
      get_settings: { ...SETTINGS, onboarded: false },
      system_info: SYSTEM,
      save_settings: null,
      'plugin:dialog|open': '/mnt/big',
      'plugin:path|join': ({ paths }) => paths.join('/'),
      move_data_dir: null,
    });
    render(withStore(<App />));
    await act(flush);
    await act(() => vi.advanceTimersByTimeAsync(2000));
    fireEvent.click(screen.getByText('English'));
    await act(flush);
    expect(screen.getByText('Where to store the game, mods and worlds')).toBeTruthy();
    shell.handlers.get_settings = { ...SETTINGS, onboarded: false, language: 'en', dataDir: '/mnt/big/CorvaneClient' };
    fireEvent.click(screen.getByText('Change'));
    await act(flush);
    await act(flush);
    // The launcher chooses the folder dialog and its title from the purpose; the page names it.
    expect(shell.called('plugin:dialog|open')[0].args).toEqual({ purpose: 'dataFolder', defaultPath: SETTINGS.dataDir });
    expect(shell.called('move_data_dir')[0].args).toEqual({ dest: '/mnt/big/CorvaneClient' });
    expect(store.settings.dataDir).toBe('/mnt/big/CorvaneClient');
    expect(shell.called('save_settings').every((c) => c.args.settings.dataDir === SETTINGS.dataDir)).toBe(true);
    fireEvent.click(screen.getByText('Continue'));
    fireEvent.click(screen.getByText('Skip'));
    await act(flush);
    expect(shell.called('save_settings').at(-1).args.settings).toMatchObject({ onboarded: true, dataDir: '/mnt/big/CorvaneClient' });
    expect(screen.queryByText('Skip')).toBeNull();
  });

  test('a refused move shows its text and keeps the folder', async () => {
    installFakeShell({
      get_settings: { ...SETTINGS, onboarded: false },
      system_info: SYSTEM,
      'plugin:dialog|open': '/x',
      'plugin:path|join': ({ paths }) => paths.join('/'),
      move_data_dir: () => Promise.reject('Nejdřív zavři hru.'),
    });
    render(withStore(<App />));
    await act(flush);
    await act(() => vi.advanceTimersByTimeAsync(2000));
    fireEvent.click(screen.getByText('Změnit'));
    await act(flush);
    await act(flush);
    expect(store.toasts.at(-1)).toMatchObject({ kind: 'error', text: 'Nejdřív zavři hru.' });
    expect(store.settings.dataDir).toBe(SETTINGS.dataDir);
  });
});

describe('language', () => {
  test('switching the language changes the visible labels', async () => {
    installFakeShell({ get_settings: SETTINGS, system_info: SYSTEM, save_settings: null });
    render(withStore(<App />));
    await act(flush);
    await act(() => vi.advanceTimersByTimeAsync(2000));
    expect(screen.getAllByText('Nastavení').length).toBeGreaterThan(0);
    await act(() => store.saveSettings({ language: 'en' }));
    expect(screen.queryByText('Nastavení')).toBeNull();
    expect(screen.getAllByText('Settings').length).toBeGreaterThan(0);
    expect(screen.getByText('Search instances, mods, friends…')).toBeTruthy();
  });
});

describe('crash dialog and downloads controls', () => {
  const crash = { instance: 'i1', code: 1, seconds: 12, crash: { title: 'Mixin failed', detail: 'd', suspect: 'sodium', crashFile: null, excerpt: ['a', 'b'] } };

  test('failed repair and log copy show error toasts', async () => {
    const shell = installFakeShell({
      get_settings: SETTINGS,
      system_info: SYSTEM,
      list_instances: [{ id: 'i1', name: 'Modded', loader: 'fabric', mcVersion: '1.21.1' }],
      repair_crash: () => Promise.reject('no log'),
    });
    render(withStore(<CrashDialog />));
    await act(flush);
    act(() => shell.emit('game-exit', crash));
    expect(screen.getByText('Mixin failed')).toBeTruthy();
    fireEvent.click(screen.getByText('Automaticky opravit'));
    await act(flush);
    fireEvent.click(screen.getByText('Kopírovat log'));
    await act(flush);
    // With the log read, the window's clipboard takes it; a refused copy says the copy failed.
    shell.handlers.game_logs = ['x', 'y'];
    fireEvent.click(screen.getByText('Kopírovat log'));
    await act(flush);
    expect(clipboard.writeText).toHaveBeenLastCalledWith('x\ny');
    clipboard.writeText.mockImplementation(() => Promise.reject('the clipboard did not take the text'));
    fireEvent.click(screen.getByText('Kopírovat log'));
    await act(flush);
    expect(store.toasts.map((t) => [t.kind, t.text])).toEqual([
      ['error', 'no log'],
      // The dispatcher's own text is for the log; the toast keeps it behind its details.
      ['error', 'Něco se nepovedlo'],
      ['success', 'Log zkopírován'],
      ['error', 'Log se nepodařilo zkopírovat'],
    ]);
  });

  test('each entry offers the controls of its status and they name its id', async () => {
    const shell = installFakeShell({ get_settings: SETTINGS, system_info: SYSTEM, download_pause: null, download_resume: null, download_cancel: null, download_clear: null });
    render(withStore(<DownloadsPill />));
    await act(flush);
    act(() =>
      shell.emit('downloads', [
        { id: 3, name: 'Run', status: 'running', done: 5, total: 10, speed: 2048, etaSecs: 2, error: null },
        { id: 4, name: 'Held', status: 'paused', done: 1, total: 4, speed: 0, etaSecs: 0, error: null },
        { id: 5, name: 'Broke', status: 'error', done: 0, total: 0, speed: 0, etaSecs: 0, error: 'download x: HTTP 404 Not Found' },
      ]),
    );
    fireEvent.click(screen.getByText('Stahování'));
    const row = (name) => screen.getByText(name).closest('.dl-row');
    expect(row('Run').querySelector('[title="Pokračovat"]')).toBeNull();
    expect(row('Held').querySelector('[title="Pozastavit"]')).toBeNull();
    expect(row('Broke').querySelectorAll('button')).toHaveLength(0);
    expect(row('Held').textContent).toContain('Pozastaveno · 25%');
    fireEvent.click(row('Run').querySelector('[title="Pozastavit"]'));
    fireEvent.click(row('Held').querySelector('[title="Pokračovat"]'));
    fireEvent.click(row('Held').querySelector('[title="Zrušit"]'));
    fireEvent.click(screen.getByText('Uklidit hotové'));
    await act(flush);
    expect(shell.calls.map((c) => [c.name, c.args])).toEqual(
      expect.arrayContaining([['download_pause', { id: 3 }], ['download_resume', { id: 4 }], ['download_cancel', { id: 4 }], ['download_clear', {}]]),
    );
  });

  test('a failed download control shows an error toast', async () => {
    const shell = installFakeShell({ get_settings: SETTINGS, system_info: SYSTEM, download_pause: () => Promise.reject('gone') });
    render(withStore(<DownloadsPill />));
    await act(flush);
    act(() => shell.emit('downloads', [{ id: 'd1', name: 'Pack', status: 'running', done: 5, total: 10, speed: 0, etaSecs: 0 }]));
    fireEvent.click(screen.getByText('Stahování'));
    fireEvent.click(screen.getByTitle('Pozastavit'));
    await act(flush);
    expect(store.toasts.at(-1)).toMatchObject({ kind: 'error', text: 'gone' });
  });
});

describe('sign-in panel', () => {
  test('the offline name keeps only allowed characters and needs three', async () => {
    const shell = installFakeShell({ get_settings: SETTINGS, system_info: SYSTEM, add_offline_account: {}, list_accounts: [] });
    render(withStore(<SignInPanel />));
    await act(flush);
    fireEvent.click(screen.getByText('Nemáš koupený Minecraft? Přidat offline účet'));
    const input = screen.getByPlaceholderText('Herní jméno (3–16 znaků)');
    fireEvent.change(input, { target: { value: 'a b!' } });
    expect(input.value).toBe('ab');
    fireEvent.keyDown(input, { key: 'Enter' });
    expect(shell.called('add_offline_account')).toHaveLength(0);
    fireEvent.change(input, { target: { value: 'Steve_1' } });
    fireEvent.keyDown(input, { key: 'Enter' });
    await act(flush);
    expect(shell.called('add_offline_account')[0].args).toEqual({ name: 'Steve_1' });
    expect(store.toasts.at(-1).text).toBe('Offline účet Steve_1 přidán');
  });
});
