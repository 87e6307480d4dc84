// Streamer mode: every server address and world name the page writes (cards, rows, prompts,
// tooltips, questions, toasts) is masked; names given to servers and instances stay.
import { act, cleanup, fireEvent, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { setLang } from '../../src/i18n.js';
import { normalizeUiOptions } from '../../src/store.jsx';
import { HIDDEN, shownText } from '../../src/streamer.js';
import App, { messagePhrase } from '../../src/App.jsx';
import { Toasts } from '../../src/layers/Toasts.jsx';
import { Bell } from '../../src/shell/Bell.jsx';
import ServersPage from '../../src/pages/servers/ServersPage.jsx';
import { TitleBar } from '../../src/shell/TitleBar.jsx';
import { Sidebar } from '../../src/shell/Sidebar.jsx';
import SettingsPage from '../../src/pages/settings/SettingsPage.jsx';
import HomePage from '../../src/pages/home/HomePage.jsx';
import InstancesPage from '../../src/pages/instances/InstancesPage.jsx';
import InstancePage from '../../src/pages/instance/InstancePage.jsx';
import { PartyPanel, PartyPrompts, useParty } from '../../src/pages/friends/Party.jsx';
import { Chat } from '../../src/pages/friends/Chat.jsx';
import { statusText } from '../../src/pages/friends/logic.js';
import { joinFriendServer } from '../../src/pages/home/logic.js';
import { instance, renderPage, settle, setupPageTest, state, toasts } from './helpers.jsx';
import { ME, friend, message, socialService, pushSocial as event } from './socialFake.js';

beforeEach(setupPageTest);
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  setLang('cs');
});

const ADDRESS = 'secret.example.net';
const WORLD = 'Hidden Valley';
const SMP = instance('smp', { name: 'SMP', mcVersion: '1.21.4', loader: 'fabric' });
const playing = { state: 'playing', instance: 'SMP', mc: '1.21.4', loader: 'fabric', server: ADDRESS };

// Everything a viewer could read: the page's text, its tooltips and labels, and the toasts.
const readable = () =>
  [
    document.body.textContent,
    ...[...document.querySelectorAll('[title], [aria-label]')].flatMap((e) => [e.getAttribute('title'), e.getAttribute('aria-label')]),
    ...toasts().map(([, text]) => text),
  ].join('\n');

function Panel() {
  return <PartyPanel party={useParty()} me={ME} />;
}
const party = {
  id: 'p1',
  leader: ME,
  members: [{ uuid: ME, name: 'Me', online: true }, { uuid: 'Bob', name: 'Bob', online: true, presence: playing }],
  invited: [],
};
const server = (extra = {}) => ({ id: 's1', name: '', address: ADDRESS, instance: 'smp', pinned: false, ...extra });
const withWorldPlace = { list_instances: [SMP], instance_last_place: { kind: 'world', name: WORLD, image: null } };

// Each place renders itself (and does what makes it speak) with the given settings.
const PLACES = [
  ['the servers page: a nameless server', (s) => renderPage(<ServersPage />, { list_servers: [server()], ping_server: () => new Promise(() => {}) }, s)],
  [
    'the title bar: a nameless quick-join server',
    (s) => renderPage(<TitleBar />, {}, { ...s, ui: { quickCustom: [{ id: 'custom-1', name: '', address: ADDRESS }] } }),
  ],
  [
    'the settings: a nameless quick-join server',
    (s) => renderPage(<SettingsPage nav={{ page: 'settings' }} />, { list_servers: [] }, { ...s, ui: { quickCustom: [{ id: 'custom-1', name: '', address: ADDRESS }] } }),
  ],
  [
    'the sidebar: a nameless server shortcut',
    (s) =>
      renderPage(<Sidebar wide ui={normalizeUiOptions({ shortcuts: [{ kind: 'server', id: 's1' }] })} friendsUnread={0} />, { list_servers: [server()] }, s),
  ],
  [
    'the party panel: where a member plays',
    (s) => renderPage(<Panel />, socialService({ get: { '/party': { party, invites: [] } } }).handlers, s),
  ],
  [
    'the party prompts: a world call, a server call and joining it',
    async (s) => {
      const { shell } = await renderPage(<PartyPrompts />, { list_instances: [SMP], launch_instance: null }, s);
      const from = { uuid: 'Bob', name: 'Bob' };
      await event(shell, { type: 'party-warp', from, target: { kind: 'world', world: 'w1', name: WORLD, mc: '1.21.4' } });
      await event(shell, { type: 'party-warp', from, target: { kind: 'server', address: ADDRESS, instance: 'SMP', mc: '1.21.4' } });
      fireEvent.click(within(document.querySelectorAll('.party-prompt')[1]).getByText('Připojit'));
      await settle();
    },
  ],
  [
    'the chat: the friend in its head, world and invite cards, joining the friend',
    async (s) => {
      const amy = friend('Amy', { online: true, presence: playing });
      const messages = [
        message(1, 'Amy', ME, { kind: 'world', body: WORLD, meta: { world: 'w1', mc: '1.21.4', loader: 'fabric' } }),
        message(2, 'Amy', ME, { kind: 'invite', body: '', meta: { server: ADDRESS, instance: 'SMP', mc: '1.21.4', loader: 'fabric', code: '' } }),
      ];
      const service = socialService({ get: { '/party': { party: null, invites: [] }, '/messages/Amy': { messages } } });
      await renderPage(<Chat friend={amy} me={ME} onProfile={() => {}} onRemoved={() => {}} />, { ...service.handlers, list_instances: [SMP], launch_instance: null }, s);
      fireEvent.click(within(document.querySelector('.chat-actions')).getByText('Připojit se'));
      await settle();
    },
  ],
  ['the instances page: a world last played', (s) => renderPage(<InstancesPage />, withWorldPlace, s)],
  ['the instance banner: a world last played', (s) => renderPage(<InstancePage nav={{ page: 'instance', id: 'smp' }} />, { ...withWorldPlace, get_instance: SMP }, s)],
  [
    'the home page: continue into a world',
    (s) => renderPage(<HomePage />, { ...withWorldPlace, list_instances: [instance('m', { group: 'Corvane', mcVersion: '26.3', loader: 'fabric' })] }, s),
  ],
  [
    'the worlds tab and its backup toast',
    async (s) => {
      await renderPage(
        <InstancePage nav={{ page: 'instance', id: 'smp', tab: 'worlds' }} />,
        { get_instance: SMP, list_instances: [SMP], list_worlds: [{ name: WORLD, path: '/x/saves/w', modified: 0, size: 1, icon: null }], backup_world: null },
        s,
      );
      fireEvent.click(screen.getByText('Zálohovat'));
      await settle();
    },
  ],
  [
    'the backups tab and its restore question',
    async (s) => {
      await renderPage(
        <InstancePage nav={{ page: 'instance', id: 'smp', tab: 'backups' }} />,
        { get_instance: SMP, list_instances: [SMP], list_backups: [{ file: 'w.zip', kind: 'world', label: WORLD, created: '2025-03-01_14-05-09', size: 1 }] },
        s,
      );
      fireEvent.click(screen.getByText('Obnovit'));
    },
  ],
];

describe('streamer mode', () => {
  test.each(PLACES)('masks %s', async (_, show) => {
    await show({ streamerMode: false });
    await settle();
    const plain = readable();
    expect(plain.includes(ADDRESS) || plain.includes(WORLD)).toBe(true);
    cleanup();

    await show({ streamerMode: true });
    await settle();
    const shown = readable();
    expect(shown).not.toContain(ADDRESS);
    expect(shown).not.toContain(WORLD);
    expect(shown).toContain(HIDDEN);
  });

  test('the texts made outside a page: a friend status, a world message, joining a friend', () => {
    const amy = { name: 'Amy', online: true, presence: playing };
    expect(statusText(amy, false)).toBe(`Hraje SMP na ${ADDRESS}`);
    expect(statusText(amy, true)).toBe(`Hraje SMP na ${HIDDEN}`);
    // A message's and a join's texts outlive the moment they are made: they are masked when shown.
    const phrase = messagePhrase({ kind: 'world', body: WORLD });
    expect(shownText(phrase, true)).toBe(`tě zve do světa „${HIDDEN}“`);
    expect(shownText(phrase, false)).toBe(`tě zve do světa „${WORLD}“`);
    const toast = vi.fn();
    joinFriendServer({ friend: amy, instances: [SMP], running: [], play: () => {}, toast });
    const [joining, kind] = toast.mock.calls[0];
    expect(kind).toBe('info');
    expect(shownText(joining, true)).toBe(`Připojuješ se k Amy na ${HIDDEN}`);
    expect(shownText(joining, false)).toBe(`Připojuješ se k Amy na ${ADDRESS}`);
    setLang('en');
    expect(statusText(amy, true)).toBe(`Playing SMP on ${HIDDEN}`);
    expect(shownText(messagePhrase({ kind: 'world', body: WORLD }), true)).toBe(`invites you to the world “${HIDDEN}”`);
  });
});

// Texts that stay on screen after they were made (toasts, the notification list) are masked by the
// mode of the moment they are shown: made while it was off, they hide their pieces once it is on.
const MADE_EARLIER = [
  [
    'a world invite and joining a party call (the shell)',
    async (language) => {
      const bob = friend('Bob', { name: 'Bob', online: true });
      const service = socialService({ get: { '/friends': { friends: [bob], requests: [] }, '/party': { party: null, invites: [] } } });
      const { shell } = await renderPage(<App />, { ...service.handlers, list_instances: [SMP], launch_instance: null, save_settings: null }, { language });
      await event(shell, { type: 'message', message: message(1, 'Bob', ME, { kind: 'world', body: WORLD, meta: { world: 'w1', mc: '1.21.4' } }) });
      await event(shell, { type: 'party-warp', from: { uuid: 'Bob', name: 'Bob' }, target: { kind: 'server', address: ADDRESS, instance: 'SMP', mc: '1.21.4' } });
      fireEvent.click(within(document.querySelector('.party-prompt')).getByText(language === 'en' ? 'Join' : 'Připojit'));
      await settle();
      return [WORLD, ADDRESS];
    },
  ],
  [
    'a world backed up and a backup that failed (the worlds tab)',
    async (language) => {
      let fails = false;
      await renderPage(
        <>
          <InstancePage nav={{ page: 'instance', id: 'smp', tab: 'worlds' }} />
          <Toasts />
          <Bell />
        </>,
        {
          get_instance: SMP,
          list_instances: [SMP],
          list_worlds: [{ name: WORLD, path: '/x/saves/w', modified: 0, size: 1, icon: null }],
          backup_world: () => {
            if (fails) throw 'No space left on device (os error 28)';
            fails = true;
            return null;
          },
          save_settings: null,
        },
        { language },
      );
      for (let i = 0; i < 2; i++) {
        fireEvent.click(screen.getByText(language === 'en' ? 'Back up' : 'Zálohovat'));
        await settle();
      }
      return [WORLD, WORLD];
    },
  ],
];

describe('streamer mode turned on after a text was made', () => {
  const bellText = () => document.querySelector('.bell-pop')?.textContent ?? '';
  const toastText = () => document.querySelector('.toasts')?.textContent ?? '';
  test.each(MADE_EARLIER.flatMap(([what, make]) => ['cs', 'en'].map((language) => [what, language, make])))(
    'masks %s on screen and in the notification list (%s)',
    async (_, language, make) => {
      // The hidden piece of each text made, in order.
      const secrets = await make(language);
      expect(state.store.toasts.length).toBe(secrets.length);
      fireEvent.click(document.querySelector('.bell'));
      const before = toastText() + bellText();
      const toastTexts = [...document.querySelectorAll('.toasts .toast-text')].map((t) => t.textContent);
      const entries = [...document.querySelectorAll('.bell-pop .bell-text')].map((t) => t.textContent);
      expect(toastTexts.map((t, i) => t.includes(secrets[i]))).toEqual(secrets.map(() => true));
      expect(entries.map((t, i) => t.includes(secrets.at(-1 - i)))).toEqual(secrets.map(() => true));
      expect(before).not.toContain(HIDDEN);

      await act(async () => state.store.saveSettings({ streamerMode: true }));
      await settle();
      for (const shown of [toastText(), bellText()]) {
        expect(shown).not.toContain(ADDRESS);
        expect(shown).not.toContain(WORLD);
        expect(shown).toContain(HIDDEN);
      }
      expect(document.querySelectorAll('.bell-pop .bell-item').length).toBe(secrets.length);

      // Turned off again, the same entries read whole.
      await act(async () => state.store.saveSettings({ streamerMode: false }));
      await settle();
      expect(toastText() + bellText()).toBe(before);
    },
  );
});
