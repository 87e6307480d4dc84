// The instances page, its cards and shared caches, and the new-instance dialog.
import { act, fireEvent, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { setLang } from '../../src/i18n.js';
import InstancesPage, { filterInstances, groupInstances } from '../../src/pages/instances/InstancesPage.jsx';
import { NewInstanceDialog } from '../../src/pages/instances/NewInstanceDialog.jsx';
import { instanceIcon, instanceName, nameProblem, togglePack } from '../../src/pages/instances/newInstance.js';
import { instance, lastToast, renderPage, settle, setupPageTest, state } from './helpers.jsx';

beforeEach(setupPageTest);
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  setLang('cs');
});

const VERSIONS = [
  { id: '25w10a', kind: 'snapshot' },
  { id: '1.21.4', kind: 'release' },
  { id: '1.21.1', kind: 'release' },
  { id: '1.8.9', kind: 'release' },
];

describe('new-instance rules', () => {
  test.each([
    ['empty', '', 'Zadej název instance'],
    ['blank', '  \u3000', 'Zadej název instance'],
    ['64 letters', 'a'.repeat(64), ''],
    ['64 two-byte letters', 'ž'.repeat(64), ''],
    ['65 letters', 'a'.repeat(65), 'Název instance může mít nejvýš 64 znaků'],
    ['a 105,000-letter paste', 'a'.repeat(105000), 'Název instance může mít nejvýš 64 znaků'],
  ])('an instance name: %s', (_, name, problem) => expect(nameProblem(name)).toBe(problem));

  test('pack picks move loader and version', () => {
    const start = { packs: ['cinematic'], loader: 'fabric', version: '1.21.1' };
    const pvp18 = togglePack(start, 'pvp18', VERSIONS);
    expect(pvp18).toEqual({ packs: ['pvp18'], loader: 'forge', version: '1.8.9' });
    expect(togglePack(pvp18, 'smp', VERSIONS)).toEqual({ packs: ['smp'], loader: 'fabric', version: '1.21.4' });
    expect(togglePack(pvp18, 'pvp18', VERSIONS).packs).toEqual([]);
    const quilt = togglePack({ packs: ['cinematic'], loader: 'quilt', version: '1.21.1' }, 'smp', VERSIONS);
    expect(quilt).toEqual({ packs: ['cinematic', 'smp'], loader: 'quilt', version: '1.21.1' });
    expect(togglePack({ packs: [], loader: 'vanilla', version: '1.21.1' }, 'pvp', VERSIONS).loader).toBe('fabric');
    expect(togglePack(quilt, 'cinematic', VERSIONS).packs).toEqual(['smp']);
  });

  test.each([
    ['', ['smp', 'cinematic'], true, 'fabric', '1.21.4', 'Cinematic + Survival SMP 1.21.4', 'trees'],
    ['', [], true, 'forge', '1.21.4', 'Max FPS 1.21.4', 'zap'],
    ['', [], false, 'vanilla', '1.21.4', 'Vanilla 1.21.4', 'box'],
    ['  Mine  ', ['pvp'], false, 'fabric', '1.21.4', 'Mine', 'sword'],
  ])('name %j with %j', (field, packs, optimize, loader, version, name, icon) => {
    expect(instanceName(field, packs, optimize, loader, version)).toBe(name);
    expect(instanceIcon(null, packs, optimize)).toBe(icon);
  });

  test('folders sort by name with the no-folder group last; filters match name or version', () => {
    const list = [instance('a', { group: 'Zeta' }), instance('b'), instance('c', { group: 'Alfa', mcVersion: '1.20.1' })];
    expect(groupInstances(list).map((f) => f.name)).toEqual(['Alfa', 'Zeta', '']);
    expect(filterInstances(list, '1.20', 'all').map((i) => i.id)).toEqual(['c']);
    expect(filterInstances(list, 'B', 'all').map((i) => i.id)).toEqual(['b']);
    expect(filterInstances(list, '', 'forge')).toEqual([]);
  });
});

describe('instances page', () => {
  test('empty state without instances; a filter that leaves nothing shows no folders and no new card', async () => {
    const { shell } = await renderPage(<InstancesPage />);
    expect(screen.getByText('Zatím žádná instance')).toBeTruthy();
    shell.handlers.list_instances = [instance('one', { group: 'A' }), instance('two', { group: 'B' })];
    await act(() => state.store.reloadInstances());
    await settle();
    expect(screen.getAllByRole('heading', { level: 3 }).map((h) => h.textContent)).toEqual(['A1', 'B1']);
    fireEvent.change(screen.getByPlaceholderText('Hledat'), { target: { value: 'nothing' } });
    expect(screen.queryByRole('heading', { level: 3 })).toBeNull();
    expect(screen.queryByText('Nová instance', { selector: '.icard-new span' })).toBeNull();
  });

  test('one folder has no heading; cards share one art call and one last-place call each; play does not open', async () => {
    const list = Array.from({ length: 60 }, (_, i) => instance('i' + i, { name: 'Inst ' + i, mcVersion: i % 2 ? '1.21.4' : '1.20.1' }));
    const { shell } = await renderPage(<InstancesPage />, {
      list_instances: list,
      version_art: { '1.21.4': { name: 'Tricky Trials', image: 'https://art/1.jpg' } },
      instance_last_place: ({ id }) => (id === 'i1' ? { kind: 'server', name: 'mc.example.org', image: null } : null),
    });
    await settle();
    expect(screen.queryByRole('heading', { level: 3 })).toBeNull();
    expect(document.querySelectorAll('.icard:not(.icard-new)')).toHaveLength(60);
    expect(shell.called('version_art')).toHaveLength(1);
    expect(shell.called('instance_last_place')).toHaveLength(60);
    const card = screen.getByText('Inst 1').closest('.icard');
    expect(within(card).getByText('mc.example.org')).toBeTruthy();
    expect(within(card).getByText('Tricky Trials')).toBeTruthy();
    fireEvent.click(within(card).getByTitle('Hrát'));
    expect(shell.called('launch_instance')[0].args).toEqual({ id: 'i1', server: null });
    expect(state.store.nav.page).toBe('home');
  });

  test('streamer mode hides a server place', async () => {
    await renderPage(
      <InstancesPage />,
      { list_instances: [instance('a')], instance_last_place: { kind: 'server', name: 'secret.host', image: null } },
      { streamerMode: true },
    );
    await settle();
    expect(screen.queryByText('secret.host')).toBeNull();
    expect(screen.getByText('••••••')).toBeTruthy();
  });
});

describe('new-instance dialog', () => {
  const open = (handlers) =>
    renderPage(<NewInstanceDialog onClose={() => {}} />, { game_versions: VERSIONS, loader_versions: [{ version: '0.16.9', stable: true }], ...handlers });

  test('a vanilla instance without packs is named after the loader and created without optimisation', async () => {
    const { shell } = await open({ create_instance: ({ instance: i }) => ({ ...i, id: 'vanilla-1-21-4' }) });
    fireEvent.click(screen.getByText('Cinematic'));
    fireEvent.click(document.querySelector('.ni-opt input'));
    fireEvent.click(screen.getByText('Vanilla'));
    fireEvent.click(screen.getByText('Vytvořit'));
    await settle();
    expect(shell.called('create_instance')[0].args).toEqual({
      instance: { name: 'Vanilla 1.21.4', icon: 'box', mcVersion: '1.21.4', loader: 'vanilla', loaderVersion: '' },
      packs: [],
      optimize: false,
    });
    expect(lastToast()).toEqual(['success', 'Instance Vanilla 1.21.4 je připravená']);
    expect(state.store.nav).toEqual({ page: 'instance', id: 'vanilla-1-21-4' });
  });

  test.each([
    ['cs', 'Verze Minecraftu', 'Verze loaderu', 'Doporučená (automaticky)', 'snapshoty'],
    ['en', 'Minecraft version', 'Loader version', 'Recommended (automatic)', 'snapshots'],
  ])('the version pickers are named by their labels, then their values (%s)', async (language, version, loaderVersion, recommended, snapshots) => {
    await renderPage(<NewInstanceDialog onClose={() => {}} />, { game_versions: VERSIONS, loader_versions: [{ version: '0.16.9', stable: true }] }, { language });
    expect(screen.getByRole('button', { name: `${version} 1.21.4` })).toBeTruthy();
    expect(screen.getByRole('button', { name: `${loaderVersion} ${recommended}` })).toBeTruthy();
    expect(screen.getByRole('checkbox', { name: snapshots })).toBeTruthy();
    fireEvent.click(screen.getByText('Cinematic'));
    fireEvent.click(document.querySelector('.ni-opt input'));
    fireEvent.click(screen.getByText('Vanilla'));
    expect(screen.getByRole('button', { name: `${loaderVersion} —` }).disabled).toBe(true);
  });

  test('vanilla is locked while packs are chosen; an empty loader list disables Create with a red hint', async () => {
    await open({ loader_versions: [] });
    expect(screen.getByText('Vanilla').disabled).toBe(true);
    expect(screen.getByText('Fabric pro 1.21.4 zatím neexistuje')).toBeTruthy();
    expect(screen.getByText('Vytvořit').closest('button').disabled).toBe(true);
  });

  test('a failed creation keeps the dialog and says why; the snapshot list labels kinds', async () => {
    const { shell } = await open({ create_instance: () => Promise.reject('disk full') });
    fireEvent.click(screen.getByText('Vytvořit'));
    await settle();
    expect(lastToast()).toEqual(['error', 'disk full']);
    expect(screen.getByText('Vytvořit')).toBeTruthy();
    expect(shell.called('create_instance')[0].args.optimize).toBe(true);
    fireEvent.click(document.querySelector('.ni-snap input'));
    fireEvent.click(document.querySelectorAll('.sel-btn')[0]);
    expect(screen.getByText('25w10a (snapshot)')).toBeTruthy();
  });

  test('the name field stops at 64 characters and says so', async () => {
    await open({});
    const field = screen.getByPlaceholderText('Moje instance');
    expect(field.maxLength).toBe(64);
    expect(screen.queryByText('Nejvýš 64 znaků')).toBeNull();
    fireEvent.change(field, { target: { value: 'a'.repeat(64) } });
    expect(screen.getByText('Nejvýš 64 znaků')).toBeTruthy();
  });

  test('a version list that cannot be fetched says why in words and fetches again on retry', async () => {
    const { shell } = await open({
      game_versions: () => Promise.reject('GET https://piston-meta.mojang.com/mc/game/version_manifest_v2.json: Could not resolve host: piston-meta.mojang.com'),
    });
    expect(lastToast()).toEqual(['error', 'Seznam verzí se nepodařilo načíst. Nelze se spojit s herními servery — zkontroluj připojení']);
    shell.handlers.game_versions = VERSIONS;
    act(() => state.store.toasts.at(-1).retry());
    await settle();
    expect(shell.called('game_versions')).toHaveLength(2);
    expect(screen.getByText('Vytvořit').closest('button').disabled).toBe(false);
  });

  test('a failed import says that the import failed, and a text made for people stands as it is', async () => {
    const { shell } = await open({ import_code: () => Promise.reject('corrupt deflate stream: GET http://x (os error 5)') });
    fireEvent.click(screen.getByText('Importovat'));
    fireEvent.change(screen.getByPlaceholderText('CORVANE1:...'), { target: { value: 'CORVANE1:x' } });
    fireEvent.click(screen.getAllByText('Importovat').at(-1));
    await settle();
    expect(lastToast()).toEqual(['error', 'Import se nepovedl']);
    shell.handlers.import_code = () => Promise.reject('Kód je poškozený');
    fireEvent.click(screen.getAllByText('Importovat').at(-1));
    await settle();
    expect(lastToast()).toEqual(['error', 'Kód je poškozený']);
    expect(state.store.nav).not.toEqual(expect.objectContaining({ page: 'instance' }));
  });

  test('a share code imports as typed and opens the new instance', async () => {
    const { shell } = await open({ import_code: () => instance('shared', { name: 'Shared pack' }) });
    fireEvent.click(screen.getByText('Importovat'));
    fireEvent.change(screen.getByPlaceholderText('CORVANE1:...'), { target: { value: ' CORVANE1:abc ' } });
    fireEvent.click(screen.getAllByText('Importovat').at(-1));
    await settle();
    expect(shell.called('import_code')[0].args).toEqual({ code: ' CORVANE1:abc ' });
    expect(lastToast()).toEqual(['success', 'Importováno: Shared pack']);
    expect(state.store.nav).toEqual({ page: 'instance', id: 'shared' });
  });
});
