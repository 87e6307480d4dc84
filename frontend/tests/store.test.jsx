// The global page state through the fake page client: start-up, events, toasts, settings saves,
// launches and update checks.
import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { installFakeShell, PLAYER, SETTINGS, SYSTEM, flush } from './fakeShell.js';
import { StoreProvider, useStore } from '../src/store.jsx';
import { sendStartupCalls, takeStartupCalls } from '../src/startup.js';
import { setLang } from '../src/i18n.js';
import { Toasts } from '../src/layers/Toasts.jsx';

let store;
function Probe() {
  store = useStore();
  return null;
}
const mount = async (handlers = {}, shown = null) => {
  const shell = installFakeShell({ get_settings: SETTINGS, system_info: SYSTEM, list_accounts: [PLAYER], ...handlers });
  render(
    <StoreProvider>
      <Probe />
      {shown}
    </StoreProvider>,
  );
  await act(flush);
  return shell;
};

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue('Mozilla/5.0 (X11; Linux x86_64)');
});
afterEach(() => {
  takeStartupCalls();
  vi.useRealTimers();
  vi.restoreAllMocks();
  setLang('cs');
});

describe('start-up', () => {
  test('becomes ready after 1200 ms even when lists fail, and calls the start-up commands', async () => {
    const shell = await mount();
    expect(store.ready).toBe(false);
    await act(() => vi.advanceTimersByTimeAsync(1199));
    expect(store.ready).toBe(false);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(store.ready).toBe(true);
    expect(store.settings.language).toBe('cs');
    expect(store.system).toEqual(SYSTEM);
    expect(store.instances).toEqual([]);
    const names = shell.calls.map((c) => c.name);
    for (const n of ['get_settings', 'system_info', 'list_accounts', 'list_instances', 'running_games', 'download_list', 'check_update_manual'])
      expect(names).toContain(n);
    // The unbuilt running-games command is logged the way an unhandled rejection would be.
    expect(shell.called('log_frontend').some((c) => c.args.message === 'unhandled: Command running_games not found')).toBe(true);
  });

  test('calls sent before the mount are taken by it, each sent once in order; the splash counts from the mount', async () => {
    const shell = installFakeShell({
      get_settings: SETTINGS,
      system_info: SYSTEM,
      list_accounts: () => Promise.reject('keyring locked'),
      list_instances: [{ id: 'a', name: 'A' }],
      running_games: ['a'],
      download_list: [],
    });
    const unhandled = vi.fn();
    window.addEventListener('unhandledrejection', unhandled);
    sendStartupCalls();
    sendStartupCalls();
    const early = ['get_settings', 'system_info', 'list_accounts', 'list_instances', 'running_games', 'download_list'];
    expect(shell.calls.map((c) => c.name)).toEqual(early);
    // The page goes on loading for a while before it mounts; a failed answer waits for it.
    await act(() => vi.advanceTimersByTimeAsync(700));
    render(
      <StoreProvider>
        <Probe />
      </StoreProvider>,
    );
    await act(flush);
    for (const name of early) expect(shell.called(name)).toHaveLength(1);
    expect(store.instances).toEqual([{ id: 'a', name: 'A' }]);
    expect(store.running).toEqual(['a']);
    expect(store.settings.language).toBe('cs');
    await act(() => vi.advanceTimersByTimeAsync(1199));
    expect(store.ready).toBe(false);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(store.ready).toBe(true);
    window.removeEventListener('unhandledrejection', unhandled);
    expect(unhandled).not.toHaveBeenCalled();
  });

  test('a start page other than home replaces the history; English is applied', async () => {
    await mount({ get_settings: { ...SETTINGS, language: 'en', ui: { startPage: 'clips' } } });
    expect(store.nav).toEqual({ page: 'clips' });
    expect(store.canBack).toBe(false);
    expect(document.documentElement.style.getPropertyValue('--bg')).toBe('#050506');
  });

  test('a failing get_settings leaves settings null and saveSettings sends nothing', async () => {
    const shell = await mount({ get_settings: () => Promise.reject('broken') });
    await act(() => vi.advanceTimersByTimeAsync(1200));
    expect(store.ready).toBe(true);
    expect(store.settings).toBeNull();
    await act(() => store.saveSettings({ language: 'en' }));
    expect(shell.called('save_settings')).toHaveLength(0);
  });
});

describe('events', () => {
  test('progress entries are set and cleared by done 1 of 0', async () => {
    const shell = await mount();
    act(() => shell.emit('progress', { task: 'a', label: 'x', done: 0, total: 0 }));
    expect(store.progress.a).toBeDefined();
    act(() => shell.emit('progress', { task: 'a', label: '', done: 1, total: 0 }));
    expect(store.progress.a).toBeUndefined();
  });

  test('the downloads list reloads instances once when the last active entry finishes', async () => {
    const shell = await mount({ list_instances: [] });
    const count = () => shell.called('list_instances').length;
    const base = count();
    act(() => shell.emit('downloads', [{ id: 1, status: 'running' }, { id: 2, status: 'paused' }]));
    act(() => shell.emit('downloads', [{ id: 1, status: 'done' }, { id: 2, status: 'paused' }]));
    expect(count()).toBe(base);
    act(() => shell.emit('downloads', [{ id: 1, status: 'done' }, { id: 2, status: 'canceled' }]));
    expect(count()).toBe(base + 1);
    act(() => shell.emit('downloads', [{ id: 1, status: 'done' }]));
    expect(count()).toBe(base + 1);
  });

  test('game start and exit keep the running list and crash', async () => {
    const shell = await mount({ launch_instance: null });
    act(() => {
      store.play('i1');
    });
    expect(store.launching).toEqual({ id: 'i1', started: false });
    expect(store.progress.i1).toMatchObject({ label: 'Spouštím', done: 0, total: 1 });
    expect(shell.called('launch_instance')[0].args).toEqual({ id: 'i1', server: null });
    act(() => shell.emit('game-start', 'i1'));
    act(() => shell.emit('game-start', 'i1'));
    expect(store.running).toEqual(['i1']);
    expect(store.launching).toEqual({ id: 'i1', started: true });
    await act(() => vi.advanceTimersByTimeAsync(1600));
    expect(store.launching).toBeNull();
    act(() => shell.emit('game-exit', { instance: 'i1', code: 1, seconds: 3, crash: { title: 'Boom' } }));
    expect(store.running).toEqual([]);
    expect(store.crash.crash.title).toBe('Boom');
    act(() => store.clearCrash());
    expect(store.crash).toBeNull();
  });

  test('toast-making events', async () => {
    const shell = await mount();
    act(() => shell.emit('low-disk', 2.5 * 1024 ** 3));
    act(() => shell.emit('compat-fixed', { fixed: ['a', 'b'] }));
    expect(store.toasts.map((t) => [t.kind, t.text])).toEqual([
      ['error', 'Na disku dochází místo (zbývá 2.5 GB). Přesuň data v Nastavení → Přesunout data.'],
      ['success', 'Opraveny nekompatibilní mody:\na\nb'],
    ]);
    expect(shell.called('log_frontend').at(-1).args).toEqual({ level: 'error', message: store.toasts[0].text });
  });
});

describe('toasts', () => {
  test('toasts leave after 4 s (9 s for errors); the 31st pushes the oldest notification out', async () => {
    await mount();
    act(() => {
      for (let i = 1; i <= 31; i++) store.toast('t' + i);
      store.toast('bad', 'error');
    });
    expect(store.toasts).toHaveLength(32);
    expect(store.notifications).toHaveLength(30);
    expect(store.notifications[0].text).toBe('bad');
    expect(store.notifications.at(-1).text).toBe('t3');
    await act(() => vi.advanceTimersByTimeAsync(4000));
    expect(store.toasts.map((t) => t.text)).toEqual(['bad']);
    await act(() => vi.advanceTimersByTimeAsync(5000));
    expect(store.toasts).toEqual([]);
    act(() => store.markNotificationsRead());
    expect(store.notifications.every((n) => n.read)).toBe(true);
  });

  test('a click puts a toast away, but not one on its own buttons or one ending a selection; the notification stays', async () => {
    await mount({}, <Toasts />);
    act(() => {
      store.toast('Uloženo', 'success');
      store.toastError("GET https://modrinth.com/v2: Couldn't connect to server", 'versions');
      store.toast('Vybraný text');
    });
    const toast = (text) => screen.getByText(text, { exact: false }).closest('.toast');
    fireEvent.click(screen.getByText('Uloženo'));
    expect(store.toasts.map((t) => t.kind)).toEqual(['error', 'info']);

    const error = toast('Seznam verzí se nepodařilo načíst');
    fireEvent.click(within(error).getByText('Podrobnosti'));
    expect(within(error).getByText(/Couldn't connect to server/)).toBeTruthy();
    getSelection().selectAllChildren(toast('Vybraný text').querySelector('.toast-text'));
    fireEvent.click(toast('Vybraný text').querySelector('.toast-text'));
    expect(store.toasts).toHaveLength(2);

    getSelection().removeAllRanges();
    fireEvent.click(within(error).getByLabelText('Zavřít'));
    expect(store.toasts.map((t) => t.text)).toEqual(['Vybraný text']);
    expect(store.notifications.map((n) => n.text)).toEqual(['Vybraný text', 'Seznam verzí se nepodařilo načíst. Nelze se spojit s Modrinthem — zkontroluj připojení', 'Uloženo']);
  });
});

describe('settings saves', () => {
  test('a save sends the whole merged record', async () => {
    const shell = await mount({ save_settings: null });
    await act(() => store.saveSettings({ language: 'en', accentColor: '#3b82f6' }));
    expect(shell.called('save_settings')[0].args.settings).toEqual({ ...SETTINGS, language: 'en', accentColor: '#3b82f6' });
    expect(store.settings.language).toBe('en');
    expect(document.documentElement.style.getPropertyValue('--red')).toBe('#3b82f6');
  });

  test('a failed save shows an error and puts the last saved record back', async () => {
    const shell = await mount({ save_settings: null });
    await act(() => store.saveSettings({ accentColor: '#22c55e' }));
    shell.handlers.save_settings = () => Promise.reject('disk full');
    let caught = null;
    await act(() => store.saveSettings({ accentColor: '#ec4899', width: -5 }).catch((e) => (caught = e)));
    expect(caught).toBe('disk full');
    expect(store.settings.accentColor).toBe('#22c55e');
    expect(store.settings.width).toBe(1280);
    expect(document.documentElement.style.getPropertyValue('--red')).toBe('#22c55e');
    expect(store.toasts.at(-1)).toMatchObject({ kind: 'error', text: 'Nastavení se nepodařilo uložit: disk full' });
  });
});

describe('launch and update', () => {
  test('without an active account nothing launches; the refusal opens the accounts page; an account added elsewhere counts', async () => {
    let accounts = [];
    const shell = await mount({ list_accounts: () => accounts, launch_instance: null }, <Toasts />);
    await act(() => store.play('x'));
    expect(shell.called('launch_instance')).toHaveLength(0);
    expect(store.launching).toBeNull();
    expect(store.progress.x).toBeUndefined();
    expect(store.toasts).toHaveLength(1);
    expect(store.toasts[0]).toMatchObject({ kind: 'error', text: 'Nejdřív přidej účet (vlevo\u00a0dole)' });
    fireEvent.click(screen.getByRole('button', { name: 'Přidat účet' }));
    expect(store.nav.page).toBe('accounts');
    expect(store.toasts).toHaveLength(0);

    accounts = [{ ...PLAYER, active: false }];
    await act(() => store.play('x'));
    expect(shell.called('launch_instance')).toHaveLength(0);
    accounts = [PLAYER];
    await act(() => store.play('x'));
    expect(shell.called('launch_instance').map((c) => c.args)).toEqual([{ id: 'x', server: null }]);
    expect(store.activeAccount).toEqual(PLAYER);
  });

  test('a failed launch clears the overlay and the progress and shows the native text', async () => {
    await mount({ launch_instance: () => Promise.reject('This instance is already running') });
    await act(() => store.play('x', 'mc.example.org'));
    expect(store.launching).toBeNull();
    expect(store.progress.x).toBeUndefined();
    expect(store.toasts.at(-1)).toMatchObject({ kind: 'error', text: 'This instance is already running' });
  });

  test('a launch that cannot reach the servers says so in the page language, logs the chain and retries', async () => {
    const chain = 'GET https://piston-meta.mojang.com/mc/game/version_manifest_v2.json: Could not resolve host: piston-meta.mojang.com';
    const shell = await mount({ launch_instance: () => Promise.reject(chain) });
    await act(() => store.play('x'));
    const shown = store.toasts.at(-1);
    expect(shown).toMatchObject({
      kind: 'error',
      text: 'Hru se nepodařilo spustit. Nelze se spojit s herními servery — zkontroluj připojení',
    });
    expect(store.notifications[0].text).toBe(shown.text);
    expect(shell.called('log_frontend').at(-1).args).toEqual({ level: 'error', message: `${shown.text} (${chain})` });
    await act(() => shown.retry());
    expect(shell.called('launch_instance')).toHaveLength(2);
    // Error texts from anywhere else go the same way.
    act(() => shell.emit('toast', { text: 'GET https://x.invalid/latest.json -> 404 Not Found', kind: 'error' }));
    expect(store.toasts.at(-1).text).toBe('Server odpověděl 404 Not Found — zkus to později');
  });

  test('update checks on Linux use the native check', async () => {
    const shell = await mount({ check_update_manual: null });
    await act(() => store.checkUpdate(true));
    expect(store.update).toBeNull();
    expect(store.toasts.at(-1)).toMatchObject({ kind: 'success', text: 'Máš nejnovější verzi' });
    shell.handlers.check_update_manual = { version: '1.0.0', notes: 'n', url: 'https://x', kind: 'deb' };
    await act(() => store.checkUpdate(false));
    expect(store.update).toEqual({ version: '1.0.0', body: 'n', manual: { url: 'https://x', kind: 'deb' } });
    shell.handlers.check_update_manual = () => Promise.reject('offline');
    await act(() => store.checkUpdate(true));
    expect(store.update.version).toBe('1.0.0');
    expect(store.toasts.at(-1)).toMatchObject({ kind: 'error', text: 'Kontrola aktualizací selhala: offline' });
    expect(shell.called('log_frontend').some((c) => c.args.message === 'update check failed: offline')).toBe(true);
  });
});
