// The home page: hero and its managed instance, friends, featured servers and quick join.
import { act, fireEvent, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { setLang } from '../../src/i18n.js';
import HomePage from '../../src/pages/home/HomePage.jsx';
import { applySocialEvent, joinFriendServer, managedInstance, pingFeatured, playingText } from '../../src/pages/home/logic.js';
import { instance, lastToast, renderPage, settle, setupPageTest, state, toasts } from './helpers.jsx';
import { PLAYER } from '../fakeShell.js';

beforeEach(setupPageTest);
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  setLang('cs');
  document.querySelectorAll('.fx-speedrun').forEach((e) => e.remove());
});

const corvane = (id, version, extra = {}) => instance(id, { group: 'Corvane', mcVersion: version, loader: 'fabric', ...extra });

describe('home rules', () => {
  test('friends playing are counted in the form the count takes', () => {
    expect([1, 3, 15].map(playingText)).toEqual(['1 kamarád hraje', '3 kamarádi hrají', '15 kamarádů hraje']);
  });

  test('the first Corvane Fabric instance of the version is the managed one', () => {
    const list = [corvane('a', '26.2'), corvane('b', '26.3', { loader: 'quilt' }), corvane('c', '26.3'), corvane('d', '26.3')];
    expect(managedInstance(list, '26.3').id).toBe('c');
  });

  test('joining a friend picks the instance by name, then version and loader, then version', () => {
    const toast = vi.fn();
    const play = vi.fn();
    const friend = (presence) => ({ name: 'Alex', presence });
    const list = [instance('x', { mcVersion: '1.21.1' }), instance('y', { mcVersion: '1.21.4', loader: 'forge' }), instance('Pack', { mcVersion: '1.21.4' })];
    joinFriendServer({ friend: friend({ server: 'mc.a', mc: '1.21.4', instance: 'Pack', loader: 'forge' }), instances: list, running: [], play, toast });
    expect(play).toHaveBeenLastCalledWith('Pack', 'mc.a');
    joinFriendServer({ friend: friend({ server: 'mc.a', mc: '1.21.4', loader: 'forge' }), instances: list, running: [], play, toast });
    expect(play).toHaveBeenLastCalledWith('y', 'mc.a');
    joinFriendServer({ friend: friend({ server: 'mc.a', mc: '1.21.4' }), instances: list, running: ['y'], play, toast });
    expect(toast).toHaveBeenLastCalledWith('y už běží', 'info');
    joinFriendServer({ friend: friend({ server: 'mc.b', mc: '1.20.4' }), instances: list, running: [], play, toast });
    expect(toast).toHaveBeenLastCalledWith('Nemáš instanci pro Minecraft 1.20.4 — vytvoř ji a zkus to znovu', 'error');
    joinFriendServer({ friend: friend({ mc: '1.21.4' }), instances: list, running: [], play, toast });
    expect(play).toHaveBeenCalledTimes(2);
  });

  test('presence events update a friend; friendship changes ask again', () => {
    const list = [{ uuid: 'u1', name: 'A', online: false }];
    expect(applySocialEvent(list, { type: 'presence', uuid: 'u1', online: 1, presence: { state: 'playing' } }).friends[0]).toEqual({
      uuid: 'u1',
      name: 'A',
      online: true,
      presence: { state: 'playing' },
    });
    expect(applySocialEvent(list, { type: 'friend-removed' }).refetch).toBe(true);
  });

  test('a featured server that does not answer is pinged at its fallback', async () => {
    const ping = vi.fn((a) => (a === 'b:2' ? Promise.resolve({ pingMs: 9 }) : Promise.reject('timeout')));
    expect(await pingFeatured({ address: 'a', fallback: 'b:2' }, ping)).toEqual({ pingMs: 9 });
    expect(await pingFeatured({ address: 'a' }, ping)).toBeNull();
  });
});

describe('home page', () => {
  test('an unknown home version shows 26.3; the first play creates the managed instance and launches it', async () => {
    let release;
    const { shell } = await renderPage(
      <HomePage />,
      {
        create_instance: ({ instance: i }) => new Promise((r) => (release = () => r({ ...i, id: 'corvane-26-3' }))),
        launch_instance: null,
      },
      { ui: { homeVersion: '1.20.1' } },
    );
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('26.3 Fabric');
    expect(screen.getByTitle('Instance vznikne při prvním spuštění').disabled).toBe(true);
    fireEvent.click(screen.getByText('HRÁT'));
    await settle();
    expect(lastToast()).toEqual(['info', 'Připravuji Minecraft 26.3 s Corvane optimalizacemi…']);
    const busy = screen.getByText('PŘIPRAVUJI').closest('button');
    expect(busy.disabled).toBe(true);
    expect(shell.called('create_instance')[0].args).toEqual({
      instance: { name: 'Corvane 26.3', icon: 'zap', group: 'Corvane', mcVersion: '26.3', loader: 'fabric', loaderVersion: '' },
      packs: [],
      optimize: true,
    });
    shell.handlers.list_instances = [corvane('corvane-26-3', '26.3', { name: 'Corvane 26.3' })];
    await act(async () => release());
    await settle();
    expect(shell.called('launch_instance').map((c) => c.args)).toEqual([{ id: 'corvane-26-3', server: null }]);
    expect(shell.called('create_instance')).toHaveLength(1);
  });

  test('the first play without an account sets nothing up and says where accounts are added', async () => {
    const { shell } = await renderPage(<HomePage />, { list_accounts: [], create_instance: null, launch_instance: null });
    fireEvent.click(screen.getByText('HRÁT'));
    await settle();
    expect(shell.called('create_instance')).toHaveLength(0);
    expect(shell.called('launch_instance')).toHaveLength(0);
    expect(toasts()).toEqual([['error', 'Nejdřív přidej účet (vlevo\u00a0dole)']]);
    expect(screen.getByText('HRÁT').closest('button').disabled).toBe(false);
  });

  test('managed instances stay out of "Your instances"; Continue goes back to the last world; Shift starts the speedrun', async () => {
    const { shell } = await renderPage(<HomePage />, {
      list_instances: [corvane('m', '26.3', { name: 'Corvane 26.3' }), instance('own', { name: 'Own pack' })],
      instance_last_place: ({ id }) => (id === 'm' ? { kind: 'world', name: 'Base', image: null } : null),
      launch_instance: null,
    });
    await settle();
    const grid = document.querySelector('.home-main');
    expect(within(grid).queryByText('Corvane 26.3')).toBeNull();
    expect(within(grid).getByText('Own pack')).toBeTruthy();
    fireEvent.click(screen.getByText('HRÁT'), { shiftKey: true });
    expect(document.querySelector('.fx-speedrun')).toBeTruthy();
    expect(shell.called('launch_instance')).toHaveLength(0);
    fireEvent.click(screen.getByText('Pokračovat', { exact: false }));
    expect(shell.called('launch_instance')[0].args).toEqual({ id: 'm', server: 'world:Base' });
  });

  test('with every section hidden only the hero and the servers card remain', async () => {
    await renderPage(<HomePage />, {}, { ui: { homeHidden: ['versions', 'instances', 'friends', 'news'] } });
    expect(document.querySelector('.version-row')).toBeNull();
    expect(document.querySelector('.home-main')).toBeNull();
    expect(document.querySelector('.friends-card')).toBeNull();
    expect(document.querySelector('.news-card')).toBeNull();
    expect(document.querySelector('.servers-card')).toBeTruthy();
    expect(document.querySelector('.home-grid').className).toContain('no-main');
  });

  test('friends: signed in lists online friends, on a server first', async () => {
    const friends = [
      { uuid: 'u1', name: 'Idle', online: true, presence: { state: 'online' } },
      { uuid: 'u2', name: 'Gamer', online: true, presence: { state: 'playing', server: 'mc.fun', mc: '1.21.4' } },
      { uuid: 'u3', name: 'Away', online: false },
    ];
    const { shell } = await renderPage(<HomePage />, { social_status: { signedIn: true, uuid: 'me' }, social_get: { friends } });
    await settle();
    const card = document.querySelector('.friends-card');
    expect([...card.querySelectorAll('.friend-row > .grow > b')].map((b) => b.textContent)).toEqual(['Gamer', 'Idle']);
    expect(within(card).getByText('2 online')).toBeTruthy();
    expect(screen.getByText('1 kamarád hraje')).toBeTruthy();
    fireEvent.click(within(card).getByText('Připojit'));
    expect(lastToast()).toEqual(['error', 'Nemáš instanci pro Minecraft 1.21.4 — vytvoř ji a zkus to znovu']);
    act(() => shell.emit('social-event', { type: 'presence', uuid: 'u2', online: false }));
    expect([...card.querySelectorAll('.friend-row > .grow > b')].map((b) => b.textContent)).toEqual(['Idle']);
  });

  test('a featured server without a remembered instance asks, remembers the pick and joins', async () => {
    const { shell } = await renderPage(<HomePage />, {
      list_instances: [instance('old', { mcVersion: '1.20.1' }), instance('fit', { mcVersion: '1.21.11' })],
      ping_server: ({ address }) => (address.endsWith(':25566') ? { online: 3, max: 20, pingMs: 42 } : Promise.reject('timeout')),
      save_settings: null,
      launch_instance: null,
    });
    await settle();
    const row = screen.getByText('Corvane SMP').closest('.srv-row');
    expect(within(row).getByText('● 42 ms · 3/20')).toBeTruthy();
    fireEvent.click(row);
    const dialog = document.querySelector('.quickjoin');
    expect([...dialog.querySelectorAll('.qj-row b')].map((b) => b.textContent)).toEqual(['fit', 'old']);
    expect(within(dialog).getByText('Doporučeno')).toBeTruthy();
    fireEvent.click(within(dialog).getByText('fit'));
    await settle();
    expect(shell.called('save_settings').at(-1).args.settings.quickServers).toEqual({ corvanesmp: 'fit' });
    expect(shell.called('launch_instance')[0].args).toEqual({ id: 'fit', server: 'smp.corvane-client.invalid' });
    fireEvent.click(row);
    expect(shell.called('launch_instance')).toHaveLength(2);
    expect(document.querySelector('.quickjoin')).toBeNull();
  });

  test('choosing a version card saves it as the home version', async () => {
    const { shell } = await renderPage(<HomePage />, { save_settings: null });
    fireEvent.click(screen.getByText('1.21.11 Fabric'));
    await settle();
    expect(shell.called('save_settings')[0].args.settings.ui.homeVersion).toBe('1.21.11');
    expect(state.store.settings.ui.homeVersion).toBe('1.21.11');
  });
});

describe('title-bar quick join', () => {
  test('shows the visible featured servers and the custom ones; a remembered instance joins at once', async () => {
    const { TitleBar } = await import('../../src/shell/TitleBar.jsx');
    const custom = { id: 'custom-x', name: 'Home', address: 'mc.home.net' };
    const { shell } = await renderPage(
      <TitleBar />,
      { list_instances: [instance('mine')], launch_instance: null },
      { ui: { quickHidden: ['brisolm'], quickCustom: [custom] }, quickServers: { 'custom-x': 'mine' } },
    );
    const pills = [...document.querySelectorAll('.tb-server')];
    expect(pills.map((p) => p.title)).toEqual(['Připojit: Corvane SMP', 'Připojit: Home']);
    fireEvent.click(pills[1]);
    expect(shell.called('launch_instance')[0].args).toEqual({ id: 'mine', server: 'mc.home.net' });
    fireEvent.click(pills[0]);
    expect(document.querySelector('.quickjoin')).toBeTruthy();
  });

  // As a launch does: the list is read again, and the refusal leads to the accounts page.
  test.each([
    ['cs', 'Nejdřív přidej účet (vlevo\u00a0dole)', 'Přidat účet'],
    ['en', 'Add an account first (bottom\u00a0left)', 'Add account'],
  ])('without an account no instance is asked for; the refusal opens the accounts page; an account added elsewhere counts (%s)', async (language, text, button) => {
    const { TitleBar } = await import('../../src/shell/TitleBar.jsx');
    const { Toasts } = await import('../../src/layers/Toasts.jsx');
    let accounts = [];
    const { shell } = await renderPage(
      <>
        <TitleBar />
        <Toasts />
      </>,
      { list_accounts: () => accounts, list_instances: [instance('mine')], launch_instance: null },
      { language },
    );
    const asked = shell.called('list_accounts').length;
    fireEvent.click(document.querySelector('.tb-server'));
    await settle();
    expect(document.querySelector('.quickjoin')).toBeNull();
    expect(shell.called('list_accounts')).toHaveLength(asked + 1);
    expect(toasts()).toEqual([['error', text]]);
    fireEvent.click(screen.getByRole('button', { name: button }));
    expect(state.store.nav.page).toBe('accounts');

    accounts = [PLAYER];
    fireEvent.click(document.querySelector('.tb-server'));
    await settle();
    expect(document.querySelector('.quickjoin')).toBeTruthy();
    expect(shell.called('launch_instance')).toHaveLength(0);
  });
});
