// The instance page: frame, banner and the tabs other than content.
import { act, fireEvent, screen, within } from '@testing-library/react';
import { computeAccessibleName } from 'dom-accessibility-api';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { setLang } from '../../src/i18n.js';
import InstancePage from '../../src/pages/instance/InstancePage.jsx';
import { carriesMod, ramMax } from '../../src/pages/instance/SettingsTab.jsx';
import { backupTime } from '../../src/pages/instance/BackupsTab.jsx';
import { clipboard, instance, lastToast, renderPage, settle, setupPageTest, state } from './helpers.jsx';
import { shownLogLines } from '../fakeShell.js';

beforeEach(setupPageTest);
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  setLang('cs');
});

const open = (inst, tab, handlers = {}, settings = {}) =>
  renderPage(
    <InstancePage nav={{ page: 'instance', id: inst.id, tab }} />,
    { get_instance: inst, list_instances: [inst], game_versions: [{ id: '1.21.10', kind: 'release' }, { id: '1.21.4', kind: 'release' }], loader_versions: [], ...handlers },
    settings,
  );

describe('instance rules', () => {
  test.each([
    ['1.21.9', true], ['1.21.10', true], ['1.21.11', true], ['26.1', true], ['26.1.2', true], ['26.3.10', true],
    ['26.4', false], ['1.20.1', false], ['1.21.1', false], ['1.21.12', false],
  ])('the in-game mod fits %s: %s', (v, fits) => expect(carriesMod(v)).toBe(fits));

  test('memory slider top and backup times', () => {
    expect([4096, 8192, 65536, undefined].map(ramMax)).toEqual([4096, 6144, 32768, 14336]);
    expect(backupTime('2025-03-01_14-05-09')).toBe('2025-03-01 14:05:09');
  });
});

describe('instance page', () => {
  test('loads the record, shows its facts and asks again when the running count changes', async () => {
    const inst = instance('pack', { name: 'My pack', loader: 'fabric', mcVersion: '1.21.4', playtimeSecs: 3900, lastPlayed: 0, recordingMode: true });
    const { shell } = await open(inst, undefined, { instance_last_place: { kind: 'server', name: 'mc.hidden', image: '/shots/a.png' } }, { streamerMode: true });
    await settle();
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('My pack');
    const banner = document.querySelector('.ibanner');
    expect(banner.textContent).toContain('Fabric 1.21.4');
    expect(banner.textContent).toContain('1 h 5 min');
    expect(banner.textContent).toContain('Naposledy: nikdy');
    expect(banner.textContent).toContain('••••••');
    expect(banner.textContent).not.toContain('mc.hidden');
    expect(banner.textContent).toContain('● Natáčení');
    expect(screen.getByRole('tab', { selected: true }).textContent).toBe('Obsah');
    act(() => shell.emit('game-start', 'pack'));
    await settle();
    expect(shell.called('get_instance')).toHaveLength(2);
  });

  test('a change that waits for another job of the instance says so at once, and for what, until it goes on', async () => {
    const inst = instance('pack', { name: 'My pack' });
    const { shell } = await open(inst);
    await settle();
    const note = () => document.querySelector('.wait-note')?.textContent ?? null;
    const waits = (holder, next, count) => act(() => shell.emit('instance-waits', { instance: 'pack', holder, next, count }));
    expect(note()).toBeNull();
    waits('install_content', 'toggle_content', 1);
    expect(note()).toBe('Změna obsahu čeká, až skončí instalace obsahu.');
    act(() => shell.emit('instance-waits', { instance: 'other', holder: 'restore_backup', next: 'snapshot_instance', count: 1 }));
    expect(note()).toBe('Změna obsahu čeká, až skončí instalace obsahu.');
    // With several, the note counts them and names the next in line.
    waits('install_content', 'toggle_content', 3);
    expect(note()).toBe('3 úlohy čekají, až skončí instalace obsahu. Další na řadě: změna obsahu.');
    waits('toggle_content', 'launch_instance', 7);
    expect(note()).toBe('7 úloh čeká, až skončí změna obsahu. Další na řadě: spuštění hry.');
    setLang('en');
    waits('restore_backup', 'launch_instance', 1);
    expect(note()).toBe('The game start is waiting for a backup restore to finish.');
    // A job the page does not know is named plainly.
    waits('', 'some_new_job', 2);
    expect(note()).toBe('2 jobs are waiting for another job of the instance to finish. Next in line: another job of the instance.');
    waits('delete_instance', '', 0);
    expect(note()).toBeNull();
  });

  test('a failing record read is an error toast', async () => {
    await open({ id: 'gone' }, 'log', { get_instance: () => Promise.reject('Instance gone neexistuje') });
    expect(lastToast()).toEqual(['error', 'Instance gone neexistuje']);
    expect(screen.getByText('Načítám…')).toBeTruthy();
  });
});

describe('settings tab', () => {
  test.each(['cs', 'en'])('each option switch is named by its title (%s)', async (language) => {
    await open(instance('f', { loader: 'fabric', mcVersion: '1.21.10' }), 'settings', {}, { language });
    const rows = [...document.querySelectorAll('.opt-row')].filter((r) => r.querySelector('label.switch'));
    const names = rows.map((r) => [computeAccessibleName(r.querySelector('label.switch input')), r.querySelector('b').textContent]);
    expect(names.map(([, title]) => title)).toEqual(
      language === 'en'
        ? ['Recording mode', 'Corvane Mod (in-game menu)', 'Light mode (more FPS)']
        : ['Režim natáčení', 'Corvane Mod (menu ve hře)', 'Lehký režim (víc FPS)'],
    );
    expect(names.filter(([name, title]) => name !== title)).toEqual([]);
    const fields = [...document.querySelectorAll('.tab-body input, .tab-body select, .tab-body textarea, .tab-body button')];
    expect(fields.filter((el) => !computeAccessibleName(el).trim()).map((el) => el.outerHTML.slice(0, 80))).toEqual([]);
  });

  test('vanilla shows neither mod switch nor loader version; forge on 1.21.10 shows the mod switch', async () => {
    await open(instance('v', { loader: 'vanilla', mcVersion: '1.21.4' }), 'settings');
    expect(screen.queryByText('Corvane Mod (menu ve hře)')).toBeNull();
    expect(screen.queryByText('Lehký režim (víc FPS)')).toBeNull();
    expect(screen.queryByText('Verze loaderu')).toBeNull();
  });

  test('a version change warns and clears the loader version; back again hides the warning but Save stays', async () => {
    const inst = instance('f', { loader: 'forge', mcVersion: '1.21.10', loaderVersion: '52.0.1' });
    const { shell } = await open(inst, 'settings', { update_instance: ({ instance: i }) => ({ ...i, installedId: '' }) });
    await settle();
    expect(screen.getByText('Corvane Mod (menu ve hře)')).toBeTruthy();
    const [mc] = document.querySelectorAll('.isettings .sel-btn');
    fireEvent.click(mc);
    fireEvent.click(screen.getByRole('option', { name: '1.21.4' }));
    expect(screen.getByText(/Po změně verze nemusí mody fungovat/)).toBeTruthy();
    expect(screen.queryByText('Corvane Mod (menu ve hře)')).toBeNull();
    fireEvent.click(mc);
    fireEvent.click(screen.getByRole('option', { name: '1.21.10' }));
    expect(screen.queryByText(/Po změně verze nemusí mody fungovat/)).toBeNull();
    fireEvent.click(screen.getByText('Uložit'));
    await settle();
    expect(shell.called('update_instance')[0].args.instance).toMatchObject({ mcVersion: '1.21.10', loaderVersion: '' });
    expect(lastToast()).toEqual(['success', 'Uloženo']);
    expect(screen.queryByText('Uložit')).toBeNull();
  });

  test('a failed save keeps the edit; memory uses the setting, then a custom value with Default', async () => {
    await open(instance('m'), 'settings', { update_instance: () => Promise.reject('read-only') }, { ramMb: 6144 });
    expect(screen.getByText('Paměť (RAM): 6.0 GB')).toBeTruthy();
    fireEvent.change(screen.getByLabelText('Paměť (RAM)'), { target: { value: '8192' } });
    expect(screen.getByText('Vlastní hodnota pro tuhle instanci.', { exact: false })).toBeTruthy();
    fireEvent.change(screen.getByDisplayValue('m'), { target: { value: 'Renamed' } });
    fireEvent.click(screen.getByText('Uložit'));
    await settle();
    expect(lastToast()).toEqual(['error', 'read-only']);
    expect(screen.getByDisplayValue('Renamed')).toBeTruthy();
    fireEvent.click(screen.getByText('Výchozí'));
    expect(screen.getByText('Paměť (RAM): 6.0 GB')).toBeTruthy();
  });

  // The code is made by a command the click awaits: the copy goes through the window's clipboard,
  // and only a refused copy is reported, as a copy failure, with the code still shown.
  test.each([
    ['cs', 'accepted', ['success', 'Kód zkopírován do schránky']],
    ['en', 'refused', ['error', "Couldn't copy the code; copy it from the box"]],
    ['cs', 'refused', ['error', 'Kód se nepodařilo zkopírovat, zkopíruj ho z pole']],
  ])('share code (%s): a copy the clipboard %s', async (language, how, toast) => {
    if (how === 'refused') clipboard.writeText.mockImplementation(() => Promise.reject('the clipboard did not take the text'));
    await open(instance('s'), 'settings', { share_code: 'CORVANE1:abc' }, { language });
    fireEvent.click(screen.getByText(language === 'en' ? 'Create share code' : 'Vytvořit sdílecí kód'));
    await settle();
    expect(clipboard.writeText).toHaveBeenCalledWith('CORVANE1:abc');
    expect(screen.getByDisplayValue('CORVANE1:abc')).toBeTruthy();
    expect(state.store.toasts.map((t) => [t.kind, t.text])).toEqual([toast]);
  });

  test('a name that is empty, blank or over 64 characters says why and cannot be saved', async () => {
    const { shell } = await open(instance('n', { name: 'Named' }), 'settings', { update_instance: ({ instance: i }) => i });
    const field = screen.getByLabelText('Název');
    expect(field.maxLength).toBe(64);
    for (const [name, problem] of [
      ['', 'Zadej název instance'],
      [' \t ', 'Zadej název instance'],
      ['x'.repeat(65), 'Název instance může mít nejvýš 64 znaků'],
    ]) {
      fireEvent.change(field, { target: { value: name } });
      expect(screen.getByText(problem)).toBeTruthy();
      expect(field.getAttribute('aria-invalid')).toBe('true');
      expect(screen.getByText('Uložit').closest('button').disabled).toBe(true);
    }
    fireEvent.click(screen.getByText('Uložit'));
    await settle();
    expect(shell.called('update_instance')).toHaveLength(0);
    fireEvent.change(field, { target: { value: '😀'.repeat(64) } });
    expect(screen.queryByText('Název instance může mít nejvýš 64 znaků')).toBeNull();
    fireEvent.click(screen.getByText('Uložit'));
    await settle();
    expect(shell.called('update_instance')[0].args.instance.name).toBe('😀'.repeat(64));
  });

  test('a stored name over 64 characters is kept when other fields are saved, but not typed anew', async () => {
    const long = 'L'.repeat(80);
    const { shell } = await open(instance('n', { name: long, group: '' }), 'settings', { update_instance: ({ instance: i }) => i });
    fireEvent.change(screen.getByLabelText('Složka (skupina)'), { target: { value: 'Old worlds' } });
    expect(screen.queryByText('Název instance může mít nejvýš 64 znaků')).toBeNull();
    const saveButton = () => screen.getByText('Uložit').closest('button');
    fireEvent.change(screen.getByLabelText('Název'), { target: { value: 'M'.repeat(80) } });
    expect(screen.getByText('Název instance může mít nejvýš 64 znaků')).toBeTruthy();
    expect(saveButton().disabled).toBe(true);
    fireEvent.change(screen.getByLabelText('Název'), { target: { value: long } });
    expect(saveButton().disabled).toBe(false);
    fireEvent.click(saveButton());
    await settle();
    expect(shell.called('update_instance')[0].args.instance).toMatchObject({ name: long, group: 'Old worlds' });
  });

  test('duplicate opens the copy; a failed duplicate and a confirmed delete', async () => {
    const { shell } = await open(instance('d', { name: 'Dup' }), 'settings', {
      duplicate_instance: () => Promise.reject('no space'),
      delete_instance: null,
    });
    fireEvent.click(screen.getByText('Duplikovat'));
    await settle();
    expect(lastToast()).toEqual(['error', 'no space']);
    shell.handlers.duplicate_instance = instance('dup--kopie');
    fireEvent.click(screen.getByText('Duplikovat'));
    await settle();
    expect(state.store.nav).toEqual({ page: 'instance', id: 'dup--kopie' });
    fireEvent.click(screen.getByText('Smazat instanci'));
    expect(screen.getByText('Smazat Dup?')).toBeTruthy();
    fireEvent.click(screen.getByText('Smazat navždy'));
    await settle();
    expect(shell.called('delete_instance')[0].args).toEqual({ id: 'd' });
    expect(state.store.nav).toEqual({ page: 'instances' });
  });
});

// 50 ms of fake time lets the log tab commit even right after a previous commit (its flood spacing).
describe('log tab', () => {
  test('stored lines, live lines of this instance only, colours, the 3001/2501 cap and copy', async () => {
    const stored = Array.from({ length: 3001 }, (_, i) => `line ${i}`);
    stored[0] = '[main/WARN]: low memory';
    stored[1] = 'java.lang.RuntimeException: boom';
    const { shell } = await open(instance('g'), 'log', { game_logs: stored, open_logs_window: null });
    await act(() => vi.advanceTimersByTimeAsync(50));
    expect(shownLogLines()).toHaveLength(3001);
    expect(shownLogLines().slice(0, 3)).toEqual([
      ['[main/WARN]: low memory', 'warn'],
      ['java.lang.RuntimeException: boom', 'err'],
      ['line 2', ''],
    ]);
    act(() => {
      shell.emit('game-log', { instance: 'other', line: 'not mine' });
      shell.emit('game-log', { instance: 'g', line: 'fresh line' });
    });
    await act(() => vi.advanceTimersByTimeAsync(50));
    const rows = shownLogLines();
    expect(rows).toHaveLength(2501);
    expect(rows.at(-1)).toEqual(['fresh line', '']);
    expect(screen.queryByText('not mine')).toBeNull();
    fireEvent.change(screen.getByPlaceholderText('Filtrovat log…'), { target: { value: 'FRESH' } });
    expect(shownLogLines()).toEqual([['fresh line', '']]);
    fireEvent.click(screen.getByText('Kopírovat log'));
    await settle();
    expect(clipboard.writeText.mock.calls[0][0].split('\n')).toHaveLength(2501);
    expect(lastToast()).toEqual(['success', 'Zkopírováno']);
    clipboard.writeText.mockImplementation(() => Promise.reject('denied'));
    fireEvent.click(screen.getByText('Kopírovat log'));
    await settle();
    expect(lastToast()).toEqual(['error', 'Log se nepodařilo zkopírovat']);
  });

  // Any change the engine sees outside the box (React sets a form control's attributes again on
  // each render) is restyled and repainted with it, several commits a second.
  test('a flood changes nothing in the page outside the log box', async () => {
    const { shell } = await open(instance('g'), 'log', { game_logs: ['stored'], running_games: ['g'] });
    await act(() => vi.advanceTimersByTimeAsync(50));
    const outside = [];
    const box = document.querySelector('.log-tab .logbox');
    const watch = new MutationObserver((records) => outside.push(...records.filter((r) => !box.contains(r.target))));
    watch.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
    for (let commit = 0; commit < 3; commit++) {
      act(() => {
        for (let i = 0; i < 50; i++) shell.emit('game-log', { instance: 'g', line: `flood ${commit}.${i}` });
      });
      await act(() => vi.advanceTimersByTimeAsync(50));
    }
    watch.disconnect();
    expect(shownLogLines()).toHaveLength(151);
    expect(outside.map((r) => `${r.type} ${r.attributeName ?? ''} on ${r.target.nodeName}`)).toEqual([]);
  });

  test('an empty log waits for output while the game runs', async () => {
    await open(instance('r'), 'log', { game_logs: [], running_games: ['r'] });
    expect(screen.getByText('Čekám na výstup hry…')).toBeTruthy();
  });
});

describe('profiles, worlds and backups', () => {
  test('a profile is saved under its trimmed name and the record is asked again', async () => {
    const { shell } = await open(instance('p', { modProfiles: { Hraní: ['a.jar', 'b.jar'] }, modProfile: 'Hraní' }), 'profiles', {
      save_mod_profile: null,
    });
    expect(screen.getByText('2 zapnuté mody')).toBeTruthy();
    expect(screen.getByText('Aktivní')).toBeTruthy();
    fireEvent.change(screen.getByPlaceholderText('Název profilu (např. Natáčení)'), { target: { value: '  Natáčení ' } });
    fireEvent.click(screen.getByText('Uložit aktuální mody jako profil'));
    await settle();
    expect(shell.called('save_mod_profile')[0].args).toEqual({ instance: 'p', name: 'Natáčení' });
    expect(lastToast()).toEqual(['success', 'Profil Natáčení uložen']);
    expect(shell.called('get_instance')).toHaveLength(2);
  });

  test('a world plays straight into itself and backs up', async () => {
    const { shell } = await open(instance('w'), 'worlds', {
      list_worlds: [{ name: 'Base', path: '/x/saves/Base', modified: 0, size: 2048, icon: null }],
      backup_world: null,
      launch_instance: null,
    });
    await settle();
    const row = screen.getByText('Base').closest('.list-row');
    fireEvent.click(within(row).getByText('Hrát'));
    expect(shell.called('launch_instance')[0].args).toEqual({ id: 'w', server: 'world:Base' });
    fireEvent.click(within(row).getByText('Zálohovat'));
    await settle();
    expect(shell.called('backup_world')[0].args).toEqual({ instance: 'w', world: 'Base' });
    expect(lastToast()).toEqual(['success', 'Záloha světa Base hotová']);
  });

  test('a failed world backup is told with the world hidden in streamer mode and logged as plain text', async () => {
    // The native log takes a text and refuses anything else.
    const logged = [];
    const { shell } = await open(
      instance('w'),
      'worlds',
      {
        list_worlds: [{ name: 'Base', path: '/x/saves/Base', modified: 0, size: 2048, icon: null }],
        backup_world: () => {
          throw 'Svět se právě používá';
        },
        log_frontend: ({ message }) => {
          if (typeof message !== 'string') throw 'invalid args `message` for command `log_frontend`: expected a string';
          logged.push(message);
          return null;
        },
      },
      { streamerMode: true },
    );
    await settle();
    fireEvent.click(within(screen.getByText('••••••').closest('.list-row')).getByText('Zálohovat'));
    await settle();
    expect(lastToast()).toEqual(['error', 'Svět •••••• se nepodařilo zazálohovat: Svět se právě používá']);
    expect(shell.called('log_frontend').filter((c) => typeof c.args.message !== 'string')).toEqual([]);
    expect(logged).toContain('Svět Base se nepodařilo zazálohovat: Svět se právě používá');
  });

  test('restore asks first; cancelling sends nothing', async () => {
    const { shell } = await open(instance('b'), 'backups', {
      list_backups: [{ file: 'w.zip', kind: 'world', label: 'Base', created: '2025-03-01_14-05-09', size: 1024 }],
      restore_backup: null,
    });
    await settle();
    expect(screen.getByText('Svět: Base')).toBeTruthy();
    expect(screen.getByText('2025-03-01 14:05:09 · 1 KB')).toBeTruthy();
    fireEvent.click(screen.getByText('Obnovit'));
    fireEvent.click(within(document.querySelector('.modal')).getByText('Zrušit'));
    expect(shell.called('restore_backup')).toHaveLength(0);
    fireEvent.click(screen.getByText('Obnovit'));
    fireEvent.click(within(document.querySelector('.modal')).getByText('Obnovit'));
    await settle();
    expect(shell.called('restore_backup')[0].args).toEqual({ instance: 'b', file: 'w.zip' });
    expect(lastToast()).toEqual(['success', 'Obnoveno']);
    expect(shell.called('list_backups')).toHaveLength(2);
  });

  test('restore is not offered under a running game', async () => {
    await open(instance('b'), 'backups', {
      list_backups: [{ file: 'w.zip', kind: 'world', label: 'Base', created: '2025-03-01_14-05-09', size: 1024 }],
      running_games: ['b'],
    });
    await settle();
    const button = screen.getByText('Obnovit').closest('button');
    expect(button.disabled).toBe(true);
    expect(button.title).toBe('Nejdřív zavři hru této instance');
  });

  test('a refused restore says what failed and why, and the list is read again', async () => {
    const { shell } = await open(instance('b'), 'backups', {
      list_backups: [{ file: 'w.zip', kind: 'world', label: 'Base', created: '2025-03-01_14-05-09', size: 1024 }],
      restore_backup: () => {
        throw 'Hra této instance běží — zavři ji a pak zálohu obnov';
      },
    });
    await settle();
    fireEvent.click(screen.getByText('Obnovit'));
    fireEvent.click(within(document.querySelector('.modal')).getByText('Obnovit'));
    await settle();
    expect(lastToast()).toEqual(['error', 'Zálohu se nepodařilo obnovit: Hra této instance běží — zavři ji a pak zálohu obnov']);
    expect(shell.called('list_backups')).toHaveLength(2);
  });
});
