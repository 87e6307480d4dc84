// The recording page: recording mode per instance, the OBS card, streamer mode and the media tabs.
import { act, fireEvent, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { setLang } from '../../src/i18n.js';
import RecordingPage from '../../src/pages/recording/RecordingPage.jsx';
import { mediaLine, sceneOptions } from '../../src/pages/recording/logic.js';
import { instance, lastToast, renderPage, settle, setupPageTest } from './helpers.jsx';

beforeEach(setupPageTest);
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  setLang('cs');
});

const NOW = 1_700_000_000_000;
const replay = (extra = {}) => ({
  instance: 'i1',
  instanceName: 'Survival',
  path: '/data/instances/i1/.minecraft/flashback/replays/r1.zip',
  name: 'r1.zip',
  kind: 'replay',
  size: 2048,
  modified: NOW / 1000 - 120,
  durationSecs: 95,
  world: 'Hrad',
  ...extra,
});

describe('recording page rules', () => {
  test('a replay line hides the world in streamer mode and leaves out an unknown length', () => {
    expect(mediaLine(replay(), false, NOW)).toBe('Survival · Hrad · 1 min · 2 KB · před 2 min');
    expect(mediaLine(replay(), true, NOW)).toBe('Survival · 1 min · 2 KB · před 2 min');
    expect(mediaLine(replay({ durationSecs: null, world: '' }), false, NOW)).toBe('Survival · 2 KB · před 2 min');
  });

  test('scene choices: the stored scene first, then the tested ones, each once', () => {
    expect(sceneOptions('Hra', [])).toEqual(['Hra']);
    expect(sceneOptions('', ['A', 'B'])).toEqual(['A', 'B']);
    expect(sceneOptions('B', ['A', 'B', ''])).toEqual(['B', 'A']);
  });
});

describe('recording page', () => {
  test('recording mode switch updates the instance and reloads; a failure is an error toast', async () => {
    const list = [instance('i1', { name: 'Survival' })];
    const { shell } = await renderPage(<RecordingPage />, { list_instances: list, list_media: [], update_instance: null });
    expect(screen.queryByText('● REC')).toBeNull();
    shell.handlers.list_instances = [instance('i1', { name: 'Survival', recordingMode: true })];
    await act(async () => fireEvent.click(screen.getByTitle('Survival').querySelector('input')));
    await settle();
    expect(shell.called('update_instance').at(-1).args.instance.recordingMode).toBe(true);
    expect(screen.getByText('● REC')).toBeTruthy();

    shell.handlers.update_instance = () => {
      throw 'Instance not found';
    };
    await act(async () => fireEvent.click(screen.getByTitle('Survival').querySelector('input')));
    await settle();
    expect(lastToast()[0]).toBe('error');
  });

  test('without instances the list asks for one first', async () => {
    await renderPage(<RecordingPage />, { list_media: [] });
    expect(screen.getByText('Nejdřív si vytvoř instanci.')).toBeTruthy();
  });

  test('OBS: typing alone saves nothing; the test saves the address, then lists scenes into the select', async () => {
    const { shell } = await renderPage(
      <RecordingPage />,
      { list_media: [], save_settings: null, obs_test: ['Hra', 'Pauza'] },
      { obsEnabled: true, obsScene: 'Uložená' },
    );
    const select = () => document.querySelector('.obs-card .set-row:last-child');
    expect(within(select()).getByText('Uložená')).toBeTruthy();  // the stored scene before any test
    const address = screen.getByDisplayValue('ws://127.0.0.1:4455');
    fireEvent.change(address, { target: { value: 'ws://127.0.0.1:4460' } });
    expect(shell.called('save_settings')).toEqual([]);

    await act(async () => fireEvent.click(screen.getByText('Otestovat spojení')));
    await settle();
    const saved = shell.called('save_settings').at(-1).args.settings;
    expect(saved.obsUrl).toBe('ws://127.0.0.1:4460');
    expect('obsPassword' in saved).toBe(false);  // no password typed: the stored one stays
    expect(shell.called('obs_test').length).toBe(1);
    expect(lastToast()).toEqual(['success', 'OBS připojeno (2 scény)']);
  });

  test('OBS failure is an error toast; everything below the switch hides while it is off', async () => {
    await renderPage(
      <RecordingPage />,
      {
        list_media: [],
        save_settings: null,
        obs_test: () => {
          throw "OBS isn't responding — is it running with the WebSocket server enabled?";
        },
      },
      { obsEnabled: true },
    );
    await act(async () => fireEvent.click(screen.getByText('Otestovat spojení')));
    await settle();
    expect(lastToast()[0]).toBe('error');
    await act(async () => fireEvent.click(screen.getByTitle('Propojení s OBS').querySelector('input')));
    await settle();
    expect(screen.queryByText('Otestovat spojení')).toBeNull();
  });

  test('tabs ask for their kind; empty and failed lists show the empty state; delete reloads the tab', async () => {
    const { shell } = await renderPage(<RecordingPage />, {
      list_media: ({ kind }) => (kind === 'replay' ? [replay()] : []),
      delete_media: null,
    });
    expect(screen.getByText('r1.zip')).toBeTruthy();
    expect(screen.getByText('Otevřít hru').closest('button').title).toBe('Replaye otevřeš ve hře v menu Flashback');
    await act(async () => fireEvent.click(screen.getByTitle('Smazat')));
    await settle();
    expect(shell.called('delete_media')[0].args.path).toBe(replay().path);
    expect(shell.called('list_media').filter((c) => c.args.kind === 'replay').length).toBe(2);

    await act(async () => fireEvent.click(screen.getByText('Videa')));
    await settle();
    expect(screen.getByText('Žádná exportovaná videa')).toBeTruthy();
    shell.handlers.list_media = () => {
      throw 'boom';
    };
    await act(async () => fireEvent.click(screen.getByText('Screenshoty')));
    await settle();
    expect(screen.getByText('Žádné screenshoty')).toBeTruthy();
  });

  test('in English', async () => {
    setLang('en');
    await renderPage(<RecordingPage />, { list_media: [] }, { language: 'en' });
    for (const text of ['Recording', 'Flashback, recording mode, OBS', 'Recording mode', 'Integrations', 'Replays (Flashback)', 'No replays yet', 'Streamer mode', 'Create an instance first.'])
      expect(screen.getByText(text)).toBeTruthy();
  });
});
