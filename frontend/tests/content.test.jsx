// The instance's content tab and the content browser through the fake page client.
import { act, fireEvent, render, screen } from '@testing-library/react';
import { computeAccessibleDescription } from 'dom-accessibility-api';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { installFakeShell, SETTINGS, SYSTEM, flush } from './fakeShell.js';
import { StoreProvider, useStore } from '../src/store.jsx';
import { ContentTab, needsOptifineHint, updateFor, visibleItems } from '../src/pages/instance/ContentTab.jsx';
import BrowsePage from '../src/pages/browse/BrowsePage.jsx';
import { installToast, pickInstalled, searchRequest, targetOf } from '../src/pages/browse/logic.js';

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

const FABRIC = { id: 'fab', name: 'Fab', mcVersion: '1.21.1', loader: 'fabric' };
const VANILLA = { id: 'van', name: 'Van', mcVersion: '1.21.1', loader: 'vanilla' };
const item = (over) => ({ file: 'a.jar', kind: 'mod', title: 'A', enabled: true, size: 1024, ...over });

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('content logic', () => {
  test('the browser target: the navigation instance, else the first with a loader, else none', () => {
    expect(targetOf([VANILLA, FABRIC], 'van')).toBe(VANILLA);
    expect(targetOf([VANILLA, FABRIC], 'gone')).toBe(FABRIC);
    expect(targetOf([VANILLA], null)).toBe(VANILLA);
    expect(targetOf([], 'x')).toBeNull();
  });

  test('search requests: modpacks ignore the instance, CurseForge has no categories', () => {
    const base = { query: 'sod', sort: 'downloads', category: 'optimization', offset: 20, target: FABRIC };
    expect(searchRequest({ ...base, source: 'modrinth', kind: 'mod' })).toEqual({
      source: 'modrinth', query: 'sod', kind: 'mod', gameVersion: '1.21.1', loader: 'fabric',
      sort: 'downloads', offset: 20, category: 'optimization',
    });
    expect(searchRequest({ ...base, source: 'curseforge', kind: 'modpack' })).toMatchObject({
      gameVersion: '', loader: '', category: '',
    });
  });

  test('listing filters, updates and hints', () => {
    const items = [item({ title: 'Sodium' }), item({ file: 'b.zip', kind: 'shader', title: 'BSL' }), item({ title: 'Lithium', file: 'l.jar.disabled' })];
    expect(visibleItems(items, 'mod', ' sod ').map((i) => i.title)).toEqual(['Sodium']);
    expect(visibleItems(items, 'shader', '').map((i) => i.title)).toEqual(['BSL']);
    const up = { kind: 'mod', file: 'l.jar', newVersion: '2' };
    expect(updateFor([up], items[2])).toBe(up);
    expect(updateFor([up], items[0])).toBeNull();
    expect(needsOptifineHint({ loader: 'forge', mcVersion: '1.8.9' }, items)).toBe(true);
    expect(needsOptifineHint({ loader: 'forge', mcVersion: '1.8.9' }, [item({ file: 'OptiFine_1.8.9.jar' })])).toBe(false);
    expect(needsOptifineHint(FABRIC, items)).toBe(false);
  });

  test('install texts and recording picks', () => {
    expect(installToast('Sodium', { installed: ['Sodium', 'Fabric API'] })).toBe('Nainstalováno: Sodium + závislosti (Fabric API)');
    expect(installToast('Sodium', { installed: [] })).toBe('Sodium: nic nenainstalováno');
    expect(pickInstalled({ title: 'Iris Shaders' }, ['iris shaders 1.8'])).toBe(true);
    expect(pickInstalled({ title: 'Sodium' }, ['lithium'])).toBe(false);
  });
});

describe('content tab', () => {
  const mount = async (handlers, inst = FABRIC) => {
    const shell = installFakeShell({ get_settings: SETTINGS, system_info: SYSTEM, ...handlers });
    render(withStore(<ContentTab inst={inst} />));
    await act(flush);
    await act(flush);
    return shell;
  };

  test('lists by kind; switching and removing call the commands and reload', async () => {
    const shell = await mount({
      list_content: [item({ title: 'Sodium', file: 'sodium.jar' }), item({ title: 'Off', file: 'off.jar.disabled', enabled: false }), item({ kind: 'shader', file: 'bsl.zip', title: 'BSL' })],
      toggle_content: null,
      remove_content: null,
    });
    expect(screen.getByText('Sodium')).toBeTruthy();
    expect(screen.queryByText('BSL')).toBeNull();
    expect(document.querySelectorAll('.ct-row.off').length).toBe(1);
    const before = shell.called('list_content').length;
    fireEvent.click(document.querySelectorAll('.ct-row')[0].querySelector('.switch, [role="switch"], input[type="checkbox"]'));
    await act(flush);
    expect(shell.called('toggle_content')[0].args).toEqual({ instance: 'fab', kind: 'mod', file: 'sodium.jar', enabled: false });
    fireEvent.click(screen.getAllByLabelText('Smazat')[1]);
    await act(flush);
    expect(shell.called('remove_content')[0].args).toEqual({ instance: 'fab', kind: 'mod', file: 'off.jar.disabled' });
    expect(shell.called('list_content').length).toBe(before + 2);
    fireEvent.click(screen.getByText(/Shadery/));
    expect(screen.getByText('BSL')).toBeTruthy();
  });

  test('a refused switch shows its text', async () => {
    await mount({ list_content: [item({ title: 'Sodium' })], toggle_content: () => Promise.reject('Soubor nejde přejmenovat') });
    fireEvent.click(document.querySelector('.ct-row').querySelector('.switch, [role="switch"], input[type="checkbox"]'));
    await act(flush);
    expect(store.toasts.at(-1)).toMatchObject({ kind: 'error', text: 'Soubor nejde přejmenovat' });
  });

  test('a switch whose change waits for another job shows that it waits, named for a screen reader, until the change lands', async () => {
    let land;
    let listed = [item({ title: 'Sodium', file: 'sodium.jar' })];
    const shell = installFakeShell({ get_settings: SETTINGS, system_info: SYSTEM, list_content: () => listed, toggle_content: () => new Promise((ok) => (land = ok)) });
    const { rerender } = render(withStore(<ContentTab inst={FABRIC} />));
    await act(flush);
    const input = () => document.querySelector('.ct-row input[type="checkbox"]');
    const mark = () => document.querySelector('.ct-row .ct-pending');
    act(() => shell.emit('instance-waits', { instance: 'fab', holder: 'restore_backup', next: 'toggle_content', count: 1 }));
    fireEvent.click(input());
    await act(flush);
    const waitingSwitch = () => {
      expect(input().checked).toBe(false);
      expect(input().getAttribute('aria-busy')).toBe('true');
      expect(input().disabled).toBe(true);
      expect(mark().textContent).toBe('Čeká');
      expect(mark().title).toBe('Změna obsahu čeká, až skončí obnova zálohy.');
      expect(computeAccessibleDescription(input())).toBe('Čeká');
    };
    waitingSwitch();
    // Away from the tab and back meanwhile: the switch still shows that it waits.
    rerender(withStore(null));
    rerender(withStore(<ContentTab inst={FABRIC} />));
    await act(flush);
    waitingSwitch();

    act(() => shell.emit('instance-waits', { instance: 'fab', holder: 'toggle_content', next: '', count: 0 }));
    listed = [item({ title: 'Sodium', file: 'sodium.jar.disabled', enabled: false })];
    await act(async () => land(null));
    await act(flush);
    expect(input().checked).toBe(false);
    expect(input().hasAttribute('aria-busy')).toBe(false);
    expect(input().disabled).toBe(false);
    expect(mark()).toBeNull();
  });

  test("a job's progress in the tab gives way to its wait while it waits", async () => {
    const shell = await mount({ list_content: [item({ title: 'Sodium' })] });
    const place = () => document.querySelector('.ct .task-progress')?.textContent ?? null;
    act(() => shell.emit('progress', { task: 'fab', label: 'Instaluji obsah', done: 2, total: 2 }));
    expect(place()).toBe('Instaluji obsah… 2 / 2');
    act(() => shell.emit('instance-waits', { instance: 'fab', holder: 'restore_backup', next: 'install_content', count: 1 }));
    expect(place()).toBe('Čeká, až skončí obnova zálohy…');
    act(() => shell.emit('instance-waits', { instance: 'fab', holder: 'install_content', next: '', count: 0 }));
    act(() => shell.emit('progress', { task: 'fab', label: 'Instaluji obsah', done: 1, total: 3 }));
    expect(place()).toBe('Instaluji obsah… 1 / 3');
  });

  test('files dropped on the window are added to the instance', async () => {
    const shell = await mount({ list_content: [], add_local_files: 2 });
    expect(shell.listening('drag-drop')).toBe(true);
    act(() => shell.emit('drag-drop', { type: 'enter', paths: [] }));
    expect(document.querySelector('.ct-drop')).toBeTruthy();
    act(() => shell.emit('drag-drop', { type: 'drop', paths: ['/home/u/Mod.JAR', '/home/u/pack.zip'] }));
    await act(flush);
    expect(document.querySelector('.ct-drop')).toBeNull();
    expect(shell.called('add_local_files')[0].args).toEqual({ instance: 'fab', paths: ['/home/u/Mod.JAR', '/home/u/pack.zip'] });
    expect(store.toasts.at(-1)).toMatchObject({ kind: 'success' });
  });

  test('checking and applying updates: badges, the callout, partial failures and a failed call', async () => {
    const up = (file, projectId) => ({ file, kind: 'mod', title: projectId, source: 'modrinth', projectId, newVersionId: `${projectId}-2`, newVersion: '2.0' });
    let answer = [];
    let applied = () => ['b: download failed'];
    const shell = await mount({
      list_content: [item({ title: 'A', file: 'a.jar' }), item({ title: 'B', file: 'b.jar.disabled', enabled: false }), item({ title: 'C', file: 'c.jar' })],
      check_updates: () => Promise.resolve(answer),
      apply_updates: (args) => applied(args),
    });
    const checkButton = screen.getByText('Zkontrolovat aktualizace');
    fireEvent.click(checkButton);
    await act(flush);
    expect(shell.called('check_updates')[0].args).toEqual({ instance: 'fab' });
    expect(store.toasts.at(-1)).toMatchObject({ kind: 'success', text: 'Všechno je aktuální' });
    expect(document.querySelector('.ct-updates')).toBeNull();

    answer = [up('a.jar', 'a'), up('b.jar', 'b'), up('c.jar', 'c')];
    fireEvent.click(checkButton);
    await act(flush);
    // The disabled mod matches its update under the name without ".disabled".
    expect(document.querySelectorAll('.ct-update')).toHaveLength(3);
    expect(document.querySelector('.ct-updates').textContent).toContain('Dostupné aktualizace: 3.');
    expect(document.querySelector('.ct-updates').textContent).toContain('Před aktualizací se automaticky udělá záloha.');

    const lists = shell.called('list_content').length;
    fireEvent.click(screen.getByText('Aktualizovat vše'));
    await act(flush);
    expect(shell.called('apply_updates')[0].args).toEqual({ instance: 'fab', updates: answer });
    expect(store.toasts.at(-1)).toMatchObject({ kind: 'error', text: 'Některé se nepovedly:\nb: download failed' });
    expect(document.querySelector('.ct-updates')).toBeNull();
    expect(shell.called('list_content').length).toBe(lists + 1);

    // One update from its row; a call that fails as a whole keeps the list.
    fireEvent.click(checkButton);
    await act(flush);
    applied = () => Promise.reject('Snapshot failed');
    fireEvent.click(screen.getAllByLabelText('Aktualizovat')[0]);
    await act(flush);
    expect(shell.called('apply_updates')[1].args.updates).toEqual([answer[0]]);
    expect(store.toasts.at(-1)).toMatchObject({ kind: 'error', text: 'Snapshot failed' });
    expect(document.querySelector('.ct-updates').textContent).toContain('Dostupné aktualizace: 3.');
    applied = () => [];
    fireEvent.click(screen.getAllByLabelText('Aktualizovat')[0]);
    await act(flush);
    expect(store.toasts.at(-1)).toMatchObject({ kind: 'success', text: 'Aktualizováno: 1 (záloha vytvořena)' });
    expect(document.querySelector('.ct-updates').textContent).toContain('Dostupné aktualizace: 2.');
  });

  test('a vanilla instance explains that mods need a loader', async () => {
    await mount({ list_content: [] }, VANILLA);
    expect(screen.getByText('Vanilla nepodporuje mody')).toBeTruthy();
  });
});

describe('content browser', () => {
  const HIT = { source: 'modrinth', id: 'AANobbMI', title: 'Sodium', author: 'jellysquid3', description: 'fast', downloads: 5, updated: '2026-01-01T00:00:00Z', categories: [] };
  const mount = async (handlers) => {
    const shell = installFakeShell({
      get_settings: SETTINGS,
      system_info: SYSTEM,
      list_instances: [VANILLA, FABRIC],
      list_content: [],
      ...handlers,
    });
    render(withStore(<BrowsePage nav={{ page: 'browse', id: 'fab' }} />));
    await act(flush);
    await act(() => vi.advanceTimersByTimeAsync(400));
    await act(flush);
    return shell;
  };

  test('searches for the instance, pages on, and installs into it', async () => {
    const shell = await mount({
      search_content: ({ offset }) => ({ hits: [{ ...HIT, id: `p${offset}`, title: `Mod ${offset}` }], total: 2 }),
      install_content: { installed: ['Mod 0', 'Fabric API'], skipped: [], manual: [] },
    });
    expect(shell.called('search_content').at(-1).args).toMatchObject({ source: 'modrinth', kind: 'mod', gameVersion: '1.21.1', loader: 'fabric', offset: 0 });
    expect(screen.getByText('Mod 0')).toBeTruthy();
    fireEvent.click(screen.getByText('Načíst další'));
    await act(flush);
    expect(shell.called('search_content').at(-1).args.offset).toBe(1);
    expect(screen.getByText('Mod 1')).toBeTruthy();
    expect(screen.queryByText('Načíst další')).toBeNull();
    fireEvent.click(screen.getAllByText('Nainstalovat').at(-2));
    await act(flush);
    await act(flush);
    expect(shell.called('install_content')[0].args).toMatchObject({ instance: 'fab', source: 'modrinth', project: 'p0', kind: 'mod' });
    expect(store.toasts.at(-1)).toMatchObject({ kind: 'success', text: 'Nainstalováno: Mod 0 + závislosti (Fabric API)' });
  });

  test('typing searches once the pause is over; a failed search shows its text', async () => {
    const shell = await mount({ search_content: () => Promise.reject('Modrinth neodpovídá') });
    expect(screen.getByText('Modrinth neodpovídá')).toBeTruthy();
    const n = shell.called('search_content').length;
    const field = document.querySelector('.cb-search');
    fireEvent.change(field, { target: { value: 'so' } });
    fireEvent.change(field, { target: { value: 'sod' } });
    await act(() => vi.advanceTimersByTimeAsync(100));
    expect(shell.called('search_content').length).toBe(n);
    await act(() => vi.advanceTimersByTimeAsync(300));
    await act(flush);
    expect(shell.called('search_content').length).toBe(n + 1);
    expect(shell.called('search_content').at(-1).args.query).toBe('sod');
  });

  test('a search that cannot reach Modrinth says so, keeps the address behind details and retries', async () => {
    const chain =
      'GET https://api.modrinth.com/v2/search?query=&facets=%5B%5B%22project_type%3Amod%22%5D%2C%5B%22versions%3A1.21.1%22%5D%5D: Could not resolve host: api.modrinth.com';
    const shell = await mount({ search_content: () => Promise.reject(chain) });
    const callout = screen.getByRole('alert');
    expect(callout.textContent).toContain('Vyhledávání selhalo. Nelze se spojit s Modrinthem — zkontroluj připojení');
    expect(callout.textContent).not.toContain('%5B');
    fireEvent.click(screen.getByRole('button', { name: 'Podrobnosti' }));
    expect(screen.getByText(chain)).toBeTruthy();
    const n = shell.called('search_content').length;
    shell.handlers.search_content = { hits: [{ ...HIT }], total: 1 };
    fireEvent.click(screen.getByRole('button', { name: 'Zkusit znovu' }));
    await act(flush);
    expect(shell.called('search_content').length).toBe(n + 1);
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.getAllByText('Sodium').length).toBeGreaterThan(0);
  });

  test('CurseForge without a key asks for one instead of searching', async () => {
    const shell = await mount({ search_content: { hits: [], total: 0 } });
    const n = shell.called('search_content').length;
    fireEvent.click(screen.getByText('CurseForge'));
    await act(flush);
    expect(screen.getByText('CurseForge potřebuje API klíč')).toBeTruthy();
    expect(shell.called('search_content').length).toBe(n);
  });
});
