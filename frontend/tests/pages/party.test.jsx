// Parties: the panel on the friends page and the prompts over every page.
import { act, fireEvent, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { setLang } from '../../src/i18n.js';
import { PartyPanel, PartyPrompts, useParty } from '../../src/pages/friends/Party.jsx';
import { addPrompt } from '../../src/pages/friends/logic.js';
import App from '../../src/App.jsx';
import { instance, lastToast, renderPage, settle, setupPageTest, state } from './helpers.jsx';
import { ME, postsTo, socialService, pushSocial as event } from './socialFake.js';

beforeEach(setupPageTest);
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  setLang('cs');
});

function Panel() {
  return <PartyPanel party={useParty()} me={ME} />;
}

const member = (uuid, extra = {}) => ({ uuid, name: uuid, online: true, presence: null, ...extra });
const partyOf = (leader, extra = {}) => ({
  id: 'p1',
  leader,
  members: [member(ME, { name: 'Me' }), member('Bob', { presence: { state: 'playing', instance: 'SMP', mc: '1.21.4', server: 'play.example.com' } }), member('Cy', { online: false })],
  invited: [{ uuid: 'Dan', name: 'Dan' }],
  ...extra,
});

const showPanel = async (answer, handlers = {}) => {
  const service = socialService({ get: { '/party': answer } });
  const r = await renderPage(<Panel />, { ...service.handlers, ...handlers });
  return { service, ...r };
};

describe('the party panel', () => {
  test('absent without a party or invitation', async () => {
    await showPanel({ party: null, invites: [] });
    expect(document.querySelector('.party-panel')).toBeNull();
  });

  test('a leader sees kick and withdraw buttons for the others and brings the party over', async () => {
    const { shell, service } = await showPanel({ party: partyOf(ME), invites: [] }, { party_warp_here: null });
    const rows = [...document.querySelectorAll('.party-member')];
    expect(rows.map((r) => r.textContent)).toEqual(['MeV launcheru', 'BobSMP · play.example.com', 'CyOffline', 'Dan · pozvaný']);
    expect(screen.getAllByTitle('Vyhodit z party')).toHaveLength(2);
    expect(within(rows[0]).queryByTitle('Vyhodit z party')).toBeNull();
    expect(rows[0].querySelector('[title="Vedoucí"]')).toBeTruthy();

    fireEvent.click(within(rows[1]).getByTitle('Vyhodit z party'));
    await settle();
    fireEvent.click(screen.getByTitle('Zrušit pozvánku'));
    await settle();
    expect(postsTo(service, '/party/kick')).toEqual([{ uuid: 'Bob' }, { uuid: 'Dan' }]);

    fireEvent.click(screen.getByText('Přivést partu ke mně'));
    await settle();
    expect(shell.called('party_warp_here')).toHaveLength(1);
    expect(lastToast()).toEqual(['success', 'Parta dostala pozvánku k tobě']);
  });

  test('a member sees no kick buttons and no bring-over; leaving posts and reloads', async () => {
    const { shell, service } = await showPanel({ party: partyOf('Bob'), invites: [] });
    expect(screen.queryByTitle('Vyhodit z party')).toBeNull();
    expect(screen.queryByTitle('Zrušit pozvánku')).toBeNull();
    expect(screen.queryByText('Přivést partu ke mně')).toBeNull();
    const before = shell.called('social_get').length;
    fireEvent.click(screen.getByText('Opustit'));
    await settle();
    expect(postsTo(service, '/party/leave')).toEqual([{}]);
    expect(shell.called('social_get').length).toBe(before + 1);
  });

  test('a failing action is an error toast and the buttons come back', async () => {
    const { service } = await showPanel({ party: partyOf(ME), invites: [] });
    service.post['/party/kick'] = new Error('Nejsi vedoucí party');
    fireEvent.click(screen.getAllByTitle('Vyhodit z party')[0]);
    expect(screen.getByText('Opustit').closest('button').disabled).toBe(true);
    await settle();
    expect(lastToast()).toEqual(['error', 'Nejsi vedoucí party']);
    expect(screen.getByText('Opustit').closest('button').disabled).toBe(false);
  });

  test('invitations are accepted or declined; party events and sign-out update the panel', async () => {
    const invite = { id: 'p9', leader: 'Eve', members: [member('Eve')], invited: [] };
    const { shell, service } = await showPanel({ party: null, invites: [invite] });
    expect(screen.getByText('Eve tě zve do party')).toBeTruthy();
    fireEvent.click(screen.getByTitle('Přijmout'));
    await settle();
    fireEvent.click(screen.getByTitle('Odmítnout'));
    await settle();
    expect(postsTo(service, '/party/accept')).toEqual([{ id: 'p9' }]);
    expect(postsTo(service, '/party/decline')).toEqual([{ id: 'p9' }]);

    service.get['/party'] = { party: partyOf('Bob'), invites: [] };
    await event(shell, { type: 'party', party: partyOf('Bob') });
    expect(document.querySelector('.party')).toBeTruthy();
    await event(shell, { type: 'signed-out' });
    expect(document.querySelector('.party-panel')).toBeNull();
  });
});

describe('party prompts', () => {
  const inviteEv = (name) => ({ type: 'party-invite', from: { uuid: name, name }, party: { id: `party-${name}` } });
  const warpEv = (target) => ({ type: 'party-warp', from: { uuid: 'Bob', name: 'Bob' }, target });
  const showPrompts = async (handlers = {}) => {
    const service = socialService();
    const r = await renderPage(<PartyPrompts />, { ...service.handlers, ...handlers });
    return { service, ...r };
  };
  const shown = () => [...document.querySelectorAll('.party-prompt b')].map((b) => b.textContent);

  test('a fourth prompt pushes out the oldest of three', async () => {
    expect(addPrompt([1, 2, 3], 4)).toEqual([2, 3, 4]);
    const { shell } = await showPrompts();
    for (const n of ['A', 'B', 'C', 'D']) await event(shell, inviteEv(n));
    expect(shown()).toEqual(['B', 'C', 'D']);
  });

  test('an untouched prompt goes after 60 s without declining; closing an invitation declines it', async () => {
    const { shell, service } = await showPrompts();
    await event(shell, inviteEv('A'));
    await act(async () => vi.advanceTimersByTime(59_999));
    expect(shown()).toEqual(['A']);
    await act(async () => vi.advanceTimersByTime(1));
    expect(shown()).toEqual([]);
    expect(postsTo(service, '/party/decline')).toEqual([]);

    await event(shell, inviteEv('B'));
    fireEvent.click(screen.getByTitle('Zavřít'));
    await settle();
    expect(shown()).toEqual([]);
    expect(postsTo(service, '/party/decline')).toEqual([{ id: 'party-B' }]);
  });

  test('accepting an invitation posts it; texts for world and server calls', async () => {
    const { shell, service } = await showPrompts();
    await event(shell, inviteEv('A'));
    expect(document.querySelector('.party-prompt').textContent).toContain('tě zve do party');
    fireEvent.click(screen.getByText('Přijmout'));
    await settle();
    expect(postsTo(service, '/party/accept')).toEqual([{ id: 'party-A' }]);
    expect(shown()).toEqual([]);

    await event(shell, warpEv({ kind: 'world', world: 'w1', name: 'Base', mc: '1.21.4', loader: 'fabric' }));
    await event(shell, warpEv({ kind: 'server', address: 'play.example.com', instance: 'SMP', mc: '1.21.4', loader: 'fabric' }));
    const texts = [...document.querySelectorAll('.party-prompt .small')].map((d) => d.textContent);
    expect(texts).toEqual(['chce partu ve světě „Base“', 'chce partu na play.example.com']);
  });

  test('joining a call while a game runs shows the in-game hint and launches nothing', async () => {
    const { shell } = await showPrompts({ running_games: ['x'], list_instances: [instance('SMP')], launch_instance: null });
    await event(shell, warpEv({ kind: 'server', address: 'play.example.com', instance: 'SMP', mc: '1.21.4', loader: 'fabric' }));
    fireEvent.click(screen.getByText('Připojit'));
    await settle();
    expect(lastToast()).toEqual(['info', 'Hra už běží — ve hře otevři Přátele (U) a klikni na Připojit v party']);
    expect(shell.called('launch_instance')).toHaveLength(0);
  });

  test('a server call joins the named instance; a world call joins through the relay; no instance is an error', async () => {
    const list = [instance('other', { loader: 'fabric' }), instance('smp', { name: 'SMP', loader: 'forge' })];
    const { shell } = await showPrompts({ list_instances: list, launch_instance: null, world_join: 5000 });
    await event(shell, warpEv({ kind: 'server', address: 'play.example.com', instance: 'SMP', mc: '1.21.4', loader: 'fabric' }));
    fireEvent.click(screen.getByText('Připojit'));
    await settle();
    expect(lastToast()).toEqual(['info', 'Připojuješ se k Bob na play.example.com']);
    expect(shell.called('launch_instance').at(-1).args).toEqual({ id: 'smp', server: 'play.example.com' });

    // A world target does not go by the instance's name.
    await event(shell, warpEv({ kind: 'world', world: 'w1', name: 'SMP', mc: '1.21.4', loader: 'fabric' }));
    fireEvent.click(screen.getByText('Připojit'));
    await settle();
    expect(shell.called('world_join').at(-1).args).toEqual({ world: 'w1' });
    expect(shell.called('launch_instance').at(-1).args).toEqual({ id: 'other', server: '127.0.0.1:5000' });

    await event(shell, warpEv({ kind: 'world', world: 'w2', name: 'Old' }));
    fireEvent.click(screen.getByText('Připojit'));
    await settle();
    expect(lastToast()).toEqual(['error', 'Nemáš instanci pro Minecraft ? — vytvoř ji a zkus to znovu']);
  });
});

test('prompts float over every page: one arrives while the home page is shown', async () => {
  const service = socialService({ signedIn: false });
  const { shell } = await renderPage(<App />, service.handlers);
  expect(state.store.nav.page).toBe('home');
  await event(shell, { type: 'party-warp', from: { uuid: 'Bob', name: 'Bob' }, target: { kind: 'server', address: 'play.example.com', mc: '1.21.4' } });
  expect(document.querySelector('.party-prompt').textContent).toContain('chce partu na play.example.com');
});
