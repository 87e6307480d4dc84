// The friends page: signing in, the friend list with pushed presence and messages, requests,
// adding friends, the kept stats, and the social profile.
import { act, fireEvent, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { setLang } from '../../src/i18n.js';
import FriendsPage from '../../src/pages/friends/FriendsPage.jsx';
import { ProfileCard } from '../../src/pages/friends/Profile.jsx';
import { buildStats, earnedAchievements, kdText, leaderboardRows, sortFriends } from '../../src/pages/friends/logic.js';
import { instance, lastToast, renderPage, settle, setupPageTest } from './helpers.jsx';
import { ME, friend, postsTo, socialService, pushSocial as event } from './socialFake.js';

beforeEach(setupPageTest);
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  setLang('cs');
});

const me = (extra = {}) => ({ uuid: ME, name: 'Me', created: 0, badges: [], profile: { status: '', bio: '', cape: '', banner: 'red' }, ...extra });
const account = (kind) => ({ id: 'a1', kind, username: 'Steve', uuid: 'u', active: true });

const signedInService = (friends = [], extra = {}) =>
  socialService({
    get: { '/me': me(), '/friends': { friends, incoming: [], outgoing: [] }, '/party': { party: null, invites: [] }, ...extra },
    post: { '/friends/request': { status: 'pending' } },
  });

const open = (service, handlers = {}, settings = {}) =>
  renderPage(<FriendsPage />, { ...service.handlers, ...handlers }, settings);

const rowNames = () => [...document.querySelectorAll('.frow.friend .fname')].map((n) => n.textContent);

describe('signing in', () => {
  test('a Microsoft sign-in shows its failure under the button, then a success loads the lists', async () => {
    const service = socialService({ signedIn: false, get: { '/me': me(), '/friends': { friends: [], incoming: [], outgoing: [] }, '/party': { party: null, invites: [] } } });
    let fail = true;
    const { shell } = await open(service, {
      list_accounts: [account('msa')],
      social_login: () => {
        if (fail) throw 'Mojang nepotvrdil účet (403 Forbidden)';
        service.status = { signedIn: true, uuid: ME };
        return null;
      },
    });
    expect(screen.getByText('Přátelé a chat v Corvane Clientu')).toBeTruthy();
    fireEvent.click(screen.getByText('Přihlásit se'));
    await settle();
    expect(screen.getByRole('alert').textContent).toContain('Mojang nepotvrdil účet (403 Forbidden)');
    expect(shell.called('social_get').filter((c) => c.args.path !== '/party')).toHaveLength(0);

    fail = false;
    fireEvent.click(screen.getByText('Přihlásit se'));
    await settle();
    expect(shell.called('social_get').map((c) => c.args.path)).toEqual(expect.arrayContaining(['/me', '/friends']));
    expect(document.querySelector('.friends')).toBeTruthy();
  });

  test('an offline account with a remembered sign-in skips the password card', async () => {
    const service = signedInService();
    service.status = { signedIn: false, uuid: null };
    const { shell } = await open(service, {
      list_accounts: [account('offline')],
      social_login: () => {
        service.status = { signedIn: true, uuid: ME };
        return null;
      },
    });
    expect(shell.called('social_login')).toHaveLength(1);
    expect(screen.queryByPlaceholderText('Heslo (aspoň 6 znaků)')).toBeNull();
    expect(document.querySelector('.friends')).toBeTruthy();
  });

  test('the password card: register mode needs six matching characters and shows a mismatch', async () => {
    const service = signedInService();
    service.status = { signedIn: false, uuid: null };
    const { shell } = await open(service, {
      list_accounts: [account('offline')],
      social_login: () => {
        throw 'CORVANE_NEEDS_PASSWORD';
      },
      social_login_password: ({ password }) => {
        if (password !== 'secret1') throw 'Špatné jméno nebo heslo';
        service.status = { signedIn: true, uuid: ME };
        return {};
      },
    });
    expect(screen.getByText('Přátelé a chat pro Steve')).toBeTruthy();
    fireEvent.click(screen.getByText('Vytvořit účet'));
    const [pw, again] = screen.getAllByPlaceholderText(/Heslo/);
    fireEvent.change(pw, { target: { value: '12345' } });
    fireEvent.change(again, { target: { value: '12345' } });
    const button = screen.getByText('Vytvořit a přihlásit').closest('button');
    expect(button.disabled).toBe(true);
    fireEvent.change(again, { target: { value: '123456' } });
    expect(screen.getByText('Hesla se neshodují')).toBeTruthy();

    fireEvent.change(pw, { target: { value: 'wrong1' } });
    fireEvent.change(again, { target: { value: 'wrong1' } });
    expect(screen.queryByText('Hesla se neshodují')).toBeNull();
    fireEvent.click(button);
    await settle();
    expect(shell.called('social_login_password').at(-1).args).toEqual({ password: 'wrong1', register: true });
    expect(screen.getByRole('alert').textContent).toContain('Špatné jméno nebo heslo');

    fireEvent.click(screen.getByText('Už mám heslo'));
    fireEvent.change(screen.getByPlaceholderText('Heslo (aspoň 6 znaků)'), { target: { value: 'secret1' } });
    fireEvent.keyDown(screen.getByPlaceholderText('Heslo (aspoň 6 znaků)'), { key: 'Enter' });
    await settle();
    expect(shell.called('social_login_password').at(-1).args).toEqual({ password: 'secret1', register: false });
    expect(document.querySelector('.friends')).toBeTruthy();
  });

  test('a signed-out event returns the page to its sign-in state, a signed-in event brings it back', async () => {
    const service = signedInService();
    const { shell } = await open(service, { list_accounts: [account('msa')] });
    expect(document.querySelector('.friends')).toBeTruthy();
    await event(shell, { type: 'signed-out' });
    expect(screen.getByText('Přátelé a chat v Corvane Clientu')).toBeTruthy();
    await event(shell, { type: 'signed-in' });
    expect(document.querySelector('.friends')).toBeTruthy();
  });
});

describe('the friend list', () => {
  test('online first, then more unread, then by name; the friends title counts who is online', async () => {
    const list = [friend('Zed'), friend('Bob', { online: true }), friend('Amy', { online: true, unread: 3 }), friend('Cid', { online: true, unread: 0 })];
    expect(sortFriends(list).map((f) => f.name)).toEqual(['Amy', 'Bob', 'Cid', 'Zed']);
    await open(signedInService(list));
    expect(rowNames()).toEqual(['Amy', 'Bob', 'Cid', 'Zed']);
    expect(screen.getByText(/Přátelé · 3\/4 online/)).toBeTruthy();
    expect(document.querySelector('.frow.friend .unread').textContent).toBe('3');
  });

  test('presence events patch the list: playing, then offline with the age at once', async () => {
    const { shell } = await open(signedInService([friend('Amy', { online: true })]));
    await event(shell, { type: 'presence', uuid: 'Amy', online: true, presence: { state: 'playing', instance: 'Survival', mc: '1.21.4', server: 'mc.example.com' } });
    const row = document.querySelector('.frow.friend');
    expect(row.querySelector('.playing').textContent).toBe('Hraje Survival na mc.example.com');
    await event(shell, { type: 'presence', uuid: 'Amy', online: false });
    expect(row.textContent).toContain('Offline · právě teď');
    expect(row.querySelector('.dot').className).toBe('dot');
  });

  test('a message raises the unread badge, except from the friend whose chat is open', async () => {
    const service = signedInService([friend('Amy', { online: true }), friend('Bob', { online: true })], { '/messages/Amy': { messages: [] } });
    const { shell } = await open(service);
    fireEvent.click(screen.getByText('Amy', { selector: '.fname' }));
    await settle();
    await event(shell, { type: 'message', message: { id: 1, from: 'Amy', to: ME, kind: 'text', body: 'hi' } });
    await event(shell, { type: 'message', message: { id: 2, from: 'Bob', to: ME, kind: 'text', body: 'yo' } });
    const badges = [...document.querySelectorAll('.frow.friend')].map((r) => r.querySelector('.unread')?.textContent ?? '');
    expect(rowNames()).toEqual(['Bob', 'Amy']);
    expect(badges).toEqual(['1', '']);
  });

  // A narrow window shows the open chat alone; its back button returns to the list.
  test('the chat marks the page as chatting until its back button closes it, without opening the profile', async () => {
    const service = signedInService([friend('Amy', { online: true })], { '/messages/Amy': { messages: [] } });
    await open(service);
    const page = document.querySelector('.friends');
    fireEvent.click(screen.getByText('Amy', { selector: '.fname' }));
    await settle();
    expect(page.className).toBe('friends chatting');
    fireEvent.click(screen.getByRole('button', { name: 'Zpět' }));
    await settle();
    expect(document.querySelector('.chat')).toBeNull();
    expect(document.querySelector('.profile-card')).toBeNull();
    expect(page.className).toBe('friends');
    expect(document.querySelector('.frow.friend.on')).toBeNull();
  });

  test('a friend request toasts and reloads; requests are answered and cancelled', async () => {
    const service = signedInService();
    service.get['/friends'] = { friends: [], incoming: [{ uuid: 'in1', name: 'Ina' }], outgoing: [{ uuid: 'out1', name: 'Oto' }] };
    const { shell } = await open(service);
    const before = shell.called('social_get').filter((c) => c.args.path === '/friends').length;
    await event(shell, { type: 'friend-request', from: { name: 'Ina' } });
    expect(lastToast()).toEqual(['info', 'Ina ti poslal žádost o přátelství']);
    expect(shell.called('social_get').filter((c) => c.args.path === '/friends').length).toBe(before + 1);

    fireEvent.click(screen.getByText('Přijmout'));
    fireEvent.click(screen.getByText('Odmítnout'));
    fireEvent.click(screen.getByText('Zrušit'));
    await settle();
    expect(postsTo(service, '/friends/respond')).toEqual([
      { uuid: 'in1', accept: true },
      { uuid: 'in1', accept: false },
    ]);
    expect(postsTo(service, '/friends/remove')).toEqual([{ uuid: 'out1' }]);
    expect(shell.called('social_get').filter((c) => c.args.path === '/friends').length).toBe(before + 4);
  });

  test('adding a friend trims the name and says whether you are friends already', async () => {
    const service = signedInService();
    await open(service);
    const field = screen.getByPlaceholderText('Přidat přítele (MC jméno)');
    expect(screen.getByLabelText('Přidat').disabled).toBe(true);
    fireEvent.change(field, { target: { value: '  Alex ' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    await settle();
    expect(postsTo(service, '/friends/request')).toEqual([{ name: 'Alex' }]);
    expect(lastToast()).toEqual(['success', 'Žádost poslána hráči Alex']);
    expect(field.value).toBe('');

    service.post['/friends/request'] = { status: 'friends' };
    fireEvent.change(field, { target: { value: 'Bea' } });
    fireEvent.click(screen.getByLabelText('Přidat'));
    await settle();
    expect(lastToast()).toEqual(['success', 'Teď jste s Bea přátelé']);

    service.post['/friends/request'] = new Error('Hráč neexistuje');
    fireEvent.change(field, { target: { value: 'Nobody' } });
    fireEvent.click(screen.getByLabelText('Přidat'));
    await settle();
    expect(lastToast()).toEqual(['error', 'Hráč neexistuje']);
    expect(field.value).toBe('Nobody');
  });

  test('the reconnecting line follows the connection events; the overview offers Join for a server', async () => {
    const playing = friend('Amy', { online: true, presence: { state: 'playing', instance: 'Survival', mc: '1.21.4', server: 'mc.example.com' } });
    const { shell } = await open(signedInService([playing]), { list_instances: [instance('Survival')], launch_instance: null });
    await event(shell, { type: 'offline' });
    expect(screen.getByText('Připojuji se znovu…')).toBeTruthy();
    await event(shell, { type: 'connected' });
    expect(screen.queryByText('Připojuji se znovu…')).toBeNull();
    const card = document.querySelector('.fo-card');
    fireEvent.click(within(card).getByText('Připojit'));
    await settle();
    expect(shell.called('launch_instance').at(-1).args).toEqual({ id: 'Survival', server: 'mc.example.com' });
  });

  test('streamer mode hides the server in the overview', async () => {
    const playing = friend('Amy', { online: true, presence: { state: 'playing', mc: '1.21.4', server: 'secret.example' } });
    await open(signedInService([playing]), {}, { streamerMode: true });
    const card = document.querySelector('.fo-card');
    expect(card.textContent).toContain('Hraje na serveru');
    expect(card.textContent).not.toContain('secret.example');
  });
});

describe('the kept stats', () => {
  test('stats go to the service once per change, keys in order, and not when they are unchanged', async () => {
    const service = signedInService([friend('Amy')]);
    service.handlers.clips_list = [{ path: '/c/1.mp4' }, { path: '/c/2.mp4' }];
    const pvp = { kills: 1, deaths: 0, bestCombo: 2, hits: 9 };
    service.handlers.pvp_stats = pvp;
    const { shell } = await open(service, { list_instances: [instance('a', { playtimeSecs: 36000 }), instance('b', { playtimeSecs: 5 })] });
    const sent = service.puts.length;
    const [path, { profile: body }] = service.puts.at(-1);
    expect(path).toBe('/me');
    expect(JSON.stringify(body.stats)).toBe(JSON.stringify({ playtimeSecs: 36005, instances: 2, clips: 2, friends: 1, pvp }));
    expect(body.achievements).toEqual(['first', 'h10', 'clip1', 'friend1', 'kill1']);

    // The stored profile now holds them: a reload with the same counts sends nothing.
    service.get['/me'] = me({ profile: { ...me().profile, stats: body.stats, achievements: body.achievements } });
    await event(shell, { type: 'friend-accepted' });
    expect(service.puts).toHaveLength(sent);
    // One friend more is a change: the stats go out again.
    service.get['/friends'] = { friends: [friend('Amy'), friend('Bob')], incoming: [], outgoing: [] };
    await event(shell, { type: 'friend-accepted' });
    expect(service.puts).toHaveLength(sent + 1);
    expect(service.puts.at(-1)[1].profile.stats.friends).toBe(2);
  });

  test('a failing pvp read leaves pvp out; failing clips count as none', async () => {
    const service = signedInService();
    service.handlers.clips_list = () => {
      throw 'no clips folder';
    };
    service.handlers.pvp_stats = () => {
      throw 'no stats';
    };
    await open(service);
    expect(service.puts[0][1].profile.stats).toEqual({ playtimeSecs: 0, instances: 0, clips: 0, friends: 0 });
    expect(service.puts[0][1].profile.achievements).toEqual([]);
  });

  test('achievements at their edges', () => {
    expect(earnedAchievements({ playtimeSecs: 36000 })).toEqual(['first', 'h10']);
    expect(earnedAchievements({ playtimeSecs: 35999, pvp: { kills: 100, bestCombo: 10 } })).toEqual(['first', 'kill1', 'kill100', 'combo10']);
    expect(buildStats({ instances: [], clips: 0, friends: 0 })).not.toHaveProperty('pvp');
  });
});

describe('the social profile', () => {
  test.each([
    [{ kills: 0, deaths: 0, bestCombo: 0 }, null],
    [{ kills: 5, deaths: 0, bestCombo: 3 }, '5'],
    [{ kills: 7, deaths: 2, bestCombo: 3 }, '3.50'],
  ])('pvp %j shows K/D %s', async (pvp, kd) => {
    if (kd !== null) expect(kdText(pvp)).toBe(kd);
    await renderPage(<ProfileCard user={me({ profile: { stats: { playtimeSecs: 5400, instances: 1, clips: 0, friends: 0, pvp }, achievements: ['first'] } })} />);
    const rows = document.querySelectorAll('.pstats');
    expect(rows).toHaveLength(kd === null ? 1 : 2);
    expect(rows[0].textContent).toContain('2 h');
    if (kd !== null) expect(rows[1].textContent).toContain(kd);
    expect(screen.getByText('Achievementy · 1/12')).toBeTruthy();
    expect(document.querySelectorAll('.ach.got')).toHaveLength(1);
  });

  test('the banner falls back to red and an unknown cape and badge show their bare keys', async () => {
    await renderPage(<ProfileCard user={me({ badges: ['team', 'mystery'], profile: { banner: 'nope', cape: 'weird' } })} />);
    expect(document.querySelector('.profile-banner').style.background).toContain('#e11d38');
    expect(screen.getByText('Tým Corvane')).toBeTruthy();
    expect(screen.getByText('mystery')).toBeTruthy();
    expect(document.querySelector('.profile-cape').textContent).toBe('Pláštěnka: weird');
  });

  test('the editor saves the edited profile and takes the stored one; a failure keeps it open', async () => {
    const service = signedInService();
    let fail = true;
    service.handlers.social_put = ({ path, body }) => {
      service.puts.push([path, body]);
      if (body.profile.status === 'Filming' && fail) throw 'Server je nedostupný';
      return { ...me(), profile: body.profile };
    };
    await open(service);
    fireEvent.click(screen.getByLabelText('Upravit profil'));
    fireEvent.change(screen.getByPlaceholderText('Točím nové video'), { target: { value: 'Filming' } });
    fireEvent.click(screen.getByLabelText('Oceán'));
    fireEvent.click(screen.getByText('Uložit'));
    await settle();
    expect(lastToast()).toEqual(['error', 'Server je nedostupný']);
    expect(screen.getByText('Můj profil')).toBeTruthy();
    fail = false;
    fireEvent.click(screen.getByText('Uložit'));
    await settle();
    expect(service.puts.at(-1)[1].profile).toMatchObject({ status: 'Filming', cape: 'ocean' });
    expect(screen.queryByText('Můj profil')).toBeNull();
    expect(document.querySelector('.me-card').textContent).toContain('Filming');
  });

  test('a reply with only the profile keeps the own name', async () => {
    const service = signedInService();
    service.handlers.social_put = ({ body }) => ({ profile: body.profile });
    await open(service);
    fireEvent.click(screen.getByLabelText('Upravit profil'));
    fireEvent.change(screen.getByPlaceholderText('Točím nové video'), { target: { value: 'Filming' } });
    fireEvent.click(screen.getByText('Uložit'));
    await settle();
    const card = document.querySelector('.me-card').textContent;
    expect(card).toContain('Me');
    expect(card).toContain('Filming');
  });

  test('the leaderboard sorts by the chosen column, ties by name, and marks the own row', async () => {
    const stats = (kills, deaths, bestCombo, h) => ({ profile: { stats: { playtimeSecs: h * 3600, pvp: { kills, deaths, bestCombo } } } });
    const rows = (key) =>
      leaderboardRows({ uuid: ME, name: 'Me', ...stats(4, 4, 1, 1) }, [friend('Bo', stats(4, 1, 9, 0)), friend('Al', stats(2, 0, 0, 30)), friend('Cy')], key).map((r) => r.name);
    expect(rows('kills')).toEqual(['Bo', 'Me', 'Al', 'Cy']);
    expect(rows('kd')).toEqual(['Bo', 'Al', 'Me', 'Cy']);
    expect(rows('hours')).toEqual(['Al', 'Me', 'Bo', 'Cy']);

    await open(signedInService([friend('Bo')]));
    fireEvent.click(screen.getByLabelText('Žebříček přátel'));
    expect(document.querySelector('.lb tr.me')).toBeTruthy();
    fireEvent.click(screen.getByText('Hodiny'));
    expect(screen.getByText('Hodiny').closest('button').getAttribute('aria-pressed')).toBe('true');
  });
});

test('English texts', async () => {
  setLang('en');
  const service = signedInService([friend('Amy', { online: true })]);
  await open(service, {}, { language: 'en' });
  expect(screen.getByText(/Friends · 1\/1 online/)).toBeTruthy();
  expect(screen.getByText("Who's online")).toBeTruthy();
  expect(screen.getByText('Online in the launcher', { selector: '.fo-card div' })).toBeTruthy();
});
