// The launch overlay and the crash dialog as the pages' launches meet them.
import { act, fireEvent, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { setLang } from '../../src/i18n.js';
import { LaunchOverlay, TIPS } from '../../src/layers/LaunchOverlay.jsx';
import { CrashDialog } from '../../src/layers/CrashDialog.jsx';
import { CardGrid } from '../../src/pages/instances/InstancesPage.jsx';
import { instance, renderPage, settle, setupPageTest, state } from './helpers.jsx';

beforeEach(setupPageTest);
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  setLang('cs');
});

const tipShown = () => TIPS.findIndex(([cs]) => document.querySelector('.launch-tip')?.textContent === cs);

describe('launch overlay', () => {
  test('a 12 s launch shows three tips; the next launch starts with the last; Hide keeps a later start away', async () => {
    const { shell } = await renderPage(
      <LaunchOverlay />,
      { list_instances: [instance('a', { name: 'Alpha', loader: 'quilt', mcVersion: '1.21.4' })], launch_instance: () => new Promise(() => {}) },
    );
    act(() => {
      state.store.play('a');
    });
    await settle();
    expect(screen.getByRole('status').textContent).toContain('Alpha');
    expect(screen.getByText('Quilt 1.21.4')).toBeTruthy();
    expect(screen.getByText('Spouštím…')).toBeTruthy();
    const first = tipShown();
    await act(() => vi.advanceTimersByTimeAsync(12000));
    const third = (first + 2) % TIPS.length;
    expect(tipShown()).toBe(third);
    act(() => shell.emit('progress', { task: 'a', label: 'Stahuji knihovny', done: 3, total: 10 }));
    expect(screen.getByText('Stahuji knihovny… 3 / 10')).toBeTruthy();
    fireEvent.click(screen.getByText('Skrýt'));
    expect(screen.queryByRole('status')).toBeNull();
    act(() => shell.emit('game-start', 'a'));
    expect(screen.queryByRole('status')).toBeNull();
    act(() => {
      state.store.play('a');
    });
    await settle();
    expect(tipShown()).toBe(third);
    act(() => shell.emit('game-start', 'a'));
    expect(screen.getByText('Hra běží!')).toBeTruthy();
    await act(() => vi.advanceTimersByTimeAsync(1600));
    expect(screen.queryByRole('status')).toBeNull();
  });
});

describe('a job that waits', () => {
  const mount = () =>
    renderPage(
      <>
        <LaunchOverlay />
        <CardGrid instances={[instance('a', { name: 'Alpha' })]} />
      </>,
      { list_instances: [instance('a', { name: 'Alpha' })], launch_instance: () => new Promise(() => {}), version_art: {}, instance_last_place: null },
    );
  const step = () => document.querySelector('.launch-step').textContent;
  const card = () => document.querySelector('.icard-meta').textContent;

  test('the overlay and the card show what the start waits for in place of its steps, and the steps once it goes on', async () => {
    const { shell } = await mount();
    act(() => shell.emit('instance-waits', { instance: 'a', holder: 'backup-on-exit', next: 'snapshot_instance', count: 1 }));
    await settle();
    expect(document.querySelector('.icard-wait').textContent).toBe('Čeká, až skončí záloha světů po hře…');
    expect(document.querySelector('.icard-wait').title).toBe('Snapshot instance čeká, až skončí záloha světů po hře.');
    act(() => shell.emit('instance-waits', { instance: 'a', holder: 'backup-on-exit', next: '', count: 0 }));
    act(() => {
      state.store.play('a');
    });
    await settle();
    expect(step()).toBe('Spouštím…');
    expect(card()).toBe('Spouštím…');
    // Play during a restore: the start waits, and the card and the overlay say so, not "Starting".
    act(() => shell.emit('instance-waits', { instance: 'a', holder: 'restore_backup', next: 'launch_instance', count: 1 }));
    expect(step()).toBe('Čekám, až skončí obnova zálohy…');
    expect(card()).toBe('Čeká, až skončí obnova zálohy…');
    expect(document.querySelector('.launch-overlay .progress').className).toBe('progress indet');
    act(() => shell.emit('instance-waits', { instance: 'a', holder: 'launch_instance', next: '', count: 0 }));
    act(() => shell.emit('progress', { task: 'a', label: 'Stahuji knihovny', done: 3, total: 10 }));
    expect(step()).toBe('Stahuji knihovny… 3 / 10');
    expect(card()).toBe('Stahuji knihovny… 3 / 10');
    // A job that comes to wait for the running start leaves the start's steps shown.
    act(() => shell.emit('instance-waits', { instance: 'a', holder: 'launch_instance', next: 'toggle_content', count: 1 }));
    expect(step()).toBe('Stahuji knihovny… 3 / 10');
  });

  test('a content install that waits for a restore shows the wait on its card, not its progress, and its progress once it runs', async () => {
    const { shell } = await mount();
    // A switch waits already; the install reports its progress as it fetches, then comes to wait.
    act(() => shell.emit('instance-waits', { instance: 'a', holder: 'restore_backup', next: 'toggle_content', count: 1 }));
    await settle();
    act(() => shell.emit('progress', { task: 'a', label: 'Instaluji obsah', done: 2, total: 2 }));
    expect(card()).toBe('Instaluji obsah… 2 / 2');
    act(() => shell.emit('instance-waits', { instance: 'a', holder: 'restore_backup', next: 'toggle_content', count: 2 }));
    expect(card()).toBe('Čeká, až skončí obnova zálohy…');
    expect(document.querySelector('.icard-meta .progress')).toBeNull();
    // The restore hands the instance to the switch, which the install waits for; then the switch
    // hands it to the install, which waits no more: its progress shows, then moves.
    act(() => shell.emit('instance-waits', { instance: 'a', holder: 'toggle_content', next: 'install_content', count: 1 }));
    expect(card()).toBe('Čeká, až skončí změna obsahu…');
    act(() => shell.emit('instance-waits', { instance: 'a', holder: 'install_content', next: '', count: 0 }));
    expect(card()).toBe('Instaluji obsah… 2 / 2');
    act(() => shell.emit('progress', { task: 'a', label: 'Instaluji obsah', done: 1, total: 3 }));
    expect(card()).toBe('Instaluji obsah… 1 / 3');
  });
});

describe('crash dialog', () => {
  const exit = (report, extra = {}) => ({ instance: 'v', code: null, seconds: 7, crash: { title: 'Out of memory', detail: 'The game ran out of memory.', suspect: '', crashFile: null, excerpt: [], ...report }, ...extra });

  test('no excerpt, no crash file and no exit code; a vanilla instance offers Try again', async () => {
    const { shell } = await renderPage(<CrashDialog />, { list_instances: [instance('v', { name: 'Plain', loader: 'vanilla' })], launch_instance: null });
    act(() => shell.emit('game-exit', exit({})));
    expect(screen.getByText('Out of memory')).toBeTruthy();
    expect(document.querySelector('.crash-excerpt')).toBeNull();
    expect(screen.queryByText('Záznam o pádu')).toBeNull();
    expect(screen.getByText(/Plain · kód ukončení \? · běželo 7 s/)).toBeTruthy();
    fireEvent.click(screen.getByText('Zkusit znovu'));
    await settle();
    expect(shell.called('launch_instance')[0].args).toEqual({ id: 'v', server: null });
    expect(screen.queryByText('Out of memory')).toBeNull();
  });

  test('a fixed crash relaunches; an instance that is gone offers neither fix nor retry', async () => {
    const { shell } = await renderPage(<CrashDialog />, {
      list_instances: [instance('v', { loader: 'fabric' })],
      repair_crash: { fixed: ['sodium 0.5 → 0.6'], remaining: [] },
      launch_instance: null,
    });
    act(() => shell.emit('game-exit', exit({ suspect: 'sodium', excerpt: ['Mixin apply failed'], crashFile: '/c/crash.txt' }, { code: 1 })));
    expect(screen.getByText('sodium')).toBeTruthy();
    expect(screen.getByText('Mixin apply failed')).toBeTruthy();
    expect(screen.getByText('Záznam o pádu')).toBeTruthy();
    fireEvent.click(screen.getByText('Automaticky opravit'));
    await settle();
    expect(state.store.toasts.at(-1).text).toBe('Opraveno:\nsodium 0.5 → 0.6');
    expect(shell.called('launch_instance')).toHaveLength(1);
    act(() => shell.emit('game-exit', exit({}, { instance: 'deleted' })));
    expect(screen.queryByText('Automaticky opravit')).toBeNull();
    expect(screen.queryByText('Zkusit znovu')).toBeNull();
  });

  test('Java that could not start shows its own line and leads to the instance settings, not to the mods', async () => {
    const { shell } = await renderPage(<CrashDialog />, { list_instances: [instance('j', { name: 'Bad args', loader: 'fabric' })] });
    const line = "Unrecognized VM option 'CorvaneNoSuchOption'";
    act(() =>
      shell.emit('game-exit', {
        instance: 'j',
        code: 1,
        seconds: 0,
        crash: {
          title: 'Java se nespustila',
          detail: 'Java skončila dřív, než se hra spustila.',
          suspect: null,
          crashFile: null,
          excerpt: [line, 'Error: Could not create the Java Virtual Machine.'],
          kind: 'java',
        },
      }),
    );
    expect(screen.getByText('Java se nespustila')).toBeTruthy();
    expect(screen.getByText(line)).toBeTruthy();
    expect(screen.queryByText('Upravit mody')).toBeNull();
    expect(screen.queryByText('Automaticky opravit')).toBeNull();
    fireEvent.click(screen.getByText('Nastavení instance'));
    expect(state.store.nav).toEqual({ page: 'instance', id: 'j', tab: 'settings' });
    expect(screen.queryByText('Java se nespustila')).toBeNull();
  });
});
