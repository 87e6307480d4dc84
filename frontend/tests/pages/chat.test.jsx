// The friend chat: history paging, live messages and typing, the composer, the message cards and
// the send dialogs.
import { act, fireEvent, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { setLang } from '../../src/i18n.js';
import { Chat } from '../../src/pages/friends/Chat.jsx';
import { withTimeLines, worldInstance } from '../../src/pages/friends/logic.js';
import { instance, lastToast, renderPage, settle, setupPageTest } from './helpers.jsx';
import { ME, friend, message, postsTo, socialService, pushSocial as event } from './socialFake.js';

beforeEach(setupPageTest);
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  setLang('cs');
});

const AMY = friend('Amy', { online: true });
const page = (n, from = 0) => Array.from({ length: n }, (_, i) => message(from + i, i % 2 ? ME : 'Amy', i % 2 ? 'Amy' : ME));

const openChat = async ({ get = {}, handlers = {}, who = AMY, onRemoved = () => {}, settings = {} } = {}) => {
  const service = socialService({ get: { '/party': { party: null, invites: [] }, '/messages/Amy': { messages: [] }, ...get } });
  const r = await renderPage(<Chat friend={who} me={ME} onProfile={() => {}} onRemoved={onRemoved} />, { ...service.handlers, ...handlers }, settings);
  return { service, ...r };
};
const bubbles = () => [...document.querySelectorAll('.chat-list .msg')].map((m) => m.textContent);

describe('history', () => {
  test('a full page offers older messages, which ask before the oldest id and go on top', async () => {
    const { shell } = await openChat({
      get: {
        '/messages/Amy': { messages: page(60, 100) },
        '/messages/Amy?before=100': { messages: page(2, 10) },
      },
    });
    expect(bubbles()).toHaveLength(60);
    fireEvent.click(screen.getByText('Starší zprávy'));
    await settle();
    expect(shell.called('social_get').at(-1).args.path).toBe('/messages/Amy?before=100');
    expect(bubbles().slice(0, 3)).toEqual(['m10', 'm11', 'm100']);
    expect(screen.queryByText('Starší zprávy')).toBeNull();
  });

  test('a short history has no older button, an empty one says hi', async () => {
    await openChat({ get: { '/messages/Amy': { messages: page(59) } } });
    expect(screen.queryByText('Starší zprávy')).toBeNull();
    await openChat({ who: friend('Amy', { name: 'Amy' }) });
    expect(screen.getAllByText('Napiš Amy první zprávu').length).toBeGreaterThan(0);
  });

  test('a failing history request stays loading', async () => {
    await openChat({ get: { '/messages/Amy': new Error('boom') } });
    expect(document.querySelector('.chat-list .skel-list')).toBeTruthy();
  });

  test('an id from the service cannot reach another path', async () => {
    const odd = friend('../party', { online: true });
    const { shell } = await openChat({ who: odd, get: { '/messages/..%2Fparty': { messages: page(60, 7) } } });
    expect(shell.called('social_get').map((c) => c.args.path)).toContain('/messages/..%2Fparty');
    fireEvent.click(screen.getByText('Starší zprávy'));
    await settle();
    expect(shell.called('social_get').at(-1).args.path).toBe('/messages/..%2Fparty?before=7');
  });

  test('time lines after more than ten minutes, not at exactly ten', () => {
    const lines = withTimeLines([{ created: 0 }, { created: 600 }, { created: 1201 }]).map((x) => x.timeLine);
    expect(lines).toEqual([true, false, true]);
  });
});

describe('live messages and typing', () => {
  test('a message of this conversation is added once, others are not, and the friend is asked again', async () => {
    const { shell } = await openChat({ get: { '/messages/Amy': { messages: [message(1, 'Amy', ME)] } } });
    const asked = () => shell.called('social_get').filter((c) => c.args.path === '/messages/Amy').length;
    expect(asked()).toBe(1);
    await event(shell, { type: 'message', message: message(1, 'Amy', ME) });
    await event(shell, { type: 'message', message: message(2, 'Bob', ME) });
    await event(shell, { type: 'message', message: message(3, ME, 'Amy', { body: 'mine' }) });
    expect(bubbles()).toEqual(['m1', 'mine']);
    expect(document.querySelectorAll('.msg.mine')).toHaveLength(1);
    expect(asked()).toBe(2);
  });

  test('messages that come while the history loads are shown after it, once', async () => {
    let answer;
    const history = new Promise((resolve) => (answer = resolve));
    const { shell } = await openChat({ get: { '/messages/Amy': () => history } });
    await event(shell, { type: 'message', message: message(2, ME, 'Amy', { body: 'mine' }) });
    await event(shell, { type: 'message', message: message(3, 'Amy', ME, { body: 'reply' }) });
    expect(document.querySelector('.chat-list .skel-list')).toBeTruthy();
    // The history was read before the reply was stored, after the own message was.
    await act(async () => answer({ messages: [message(1, 'Amy', ME), message(2, ME, 'Amy', { body: 'mine' })] }));
    await settle();
    expect(bubbles()).toEqual(['m1', 'mine', 'reply']);
  });

  test('messages that come while the history loads are shown when it fails, and later ones after them', async () => {
    let fail;
    const history = new Promise((_, reject) => (fail = reject));
    const { shell } = await openChat({ get: { '/messages/Amy': () => history } });
    await event(shell, { type: 'message', message: message(2, ME, 'Amy', { body: 'mine' }) });
    await event(shell, { type: 'message', message: message(3, 'Amy', ME, { body: 'reply' }) });
    expect(document.querySelector('.chat-list .skel-list')).toBeTruthy();
    await act(async () => fail('offline'));
    await settle();
    expect(document.querySelector('.chat-list .skel-list')).toBeNull();
    expect(bubbles()).toEqual(['mine', 'reply']);
    await event(shell, { type: 'message', message: message(4, 'Amy', ME, { body: 'later' }) });
    expect(bubbles()).toEqual(['mine', 'reply', 'later']);
  });

  test('the typing line shows for 3.5 s after a typing event and goes with the message', async () => {
    const { shell } = await openChat();
    await event(shell, { type: 'typing', from: 'Bob' });
    expect(document.querySelector('.typing')).toBeNull();
    await event(shell, { type: 'typing', from: 'Amy' });
    expect(document.querySelector('.typing').textContent).toBe('Amy píše…');
    await act(async () => vi.advanceTimersByTime(3499));
    expect(document.querySelector('.typing')).toBeTruthy();
    await act(async () => vi.advanceTimersByTime(1));
    expect(document.querySelector('.typing')).toBeNull();
    await event(shell, { type: 'typing', from: 'Amy' });
    await event(shell, { type: 'message', message: message(9, 'Amy', ME) });
    expect(document.querySelector('.typing')).toBeNull();
  });

  // The typing line is held at the list's foot: shown to a reader at the end, the list moves on so
  // that it lies under the last message, not over it; a reader further up keeps their place.
  test('the typing line keeps the end in view for a reader at the end only', async () => {
    const { shell } = await openChat({ get: { '/messages/Amy': { messages: page(12) } } });
    await act(async () => vi.advanceTimersByTime(100));
    const list = document.querySelector('.chat-list');
    let height = 1000;
    Object.defineProperty(list, 'scrollHeight', { get: () => height, configurable: true });
    Object.defineProperty(list, 'clientHeight', { value: 300, configurable: true });
    const typing = async (top) => {
      list.scrollTop = top;
      fireEvent.scroll(list);
      height += 24;
      await event(shell, { type: 'typing', from: 'Amy' });
      await act(async () => vi.advanceTimersByTime(100));
      const at = list.scrollTop;
      await act(async () => vi.advanceTimersByTime(3500));
      height -= 24;
      return at;
    };
    expect(await typing(700)).toBe(1024);
    expect(await typing(200)).toBe(200);
  });

  test('typing sends a notice at most every 2.5 s, not on every key', async () => {
    let now = 10_000;
    vi.spyOn(Date, 'now').mockImplementation(() => now);
    const { shell } = await openChat();
    const field = screen.getByPlaceholderText('Zpráva pro Amy');
    for (let i = 1; i <= 13; i++) {
      fireEvent.change(field, { target: { value: 'x'.repeat(i) } });
      now += 500;
    }
    expect(shell.called('social_typing').map((c) => c.args)).toEqual([{ to: 'Amy' }, { to: 'Amy' }, { to: 'Amy' }]);
  });

  test('sending trims and clears; a failure puts the text back with an error toast', async () => {
    const { service } = await openChat();
    const field = screen.getByPlaceholderText('Zpráva pro Amy');
    const send = screen.getByText('Odeslat');
    fireEvent.change(field, { target: { value: '   ' } });
    expect(send.disabled).toBe(true);
    fireEvent.change(field, { target: { value: '  ahoj  ' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    await settle();
    expect(postsTo(service, '/messages')).toEqual([{ to: 'Amy', kind: 'text', body: 'ahoj', meta: {} }]);
    expect(field.value).toBe('');

    service.post['/messages'] = new Error('Zpráva je moc dlouhá');
    fireEvent.change(field, { target: { value: 'again' } });
    fireEvent.click(send);
    await settle();
    expect(field.value).toBe('again');
    expect(lastToast()).toEqual(['error', 'Zpráva je moc dlouhá']);
  });
});

describe('the header', () => {
  test('party invite shows only for an online friend outside the party while the user may invite', async () => {
    const { service } = await openChat();
    fireEvent.click(screen.getByTitle('Pozvat do party'));
    await settle();
    expect(postsTo(service, '/party/invite')).toEqual([{ uuid: 'Amy' }]);
    expect(lastToast()).toEqual(['success', 'Pozvánka do party poslána hráči Amy']);

    const party = (leader, invited = []) => ({ party: { id: 'p', leader, members: [{ uuid: leader, name: leader }], invited }, invites: [] });
    await openChat({ get: { '/party': party('someone-else') } });
    await openChat({ get: { '/party': party(ME, [{ uuid: 'Amy', name: 'Amy' }]) } });
    await openChat({ who: friend('Amy') });
    expect(screen.getAllByTitle('Pozvat do party')).toHaveLength(1);
  });

  test('removing asks first, then posts and tells the page', async () => {
    const onRemoved = vi.fn();
    const { service } = await openChat({ onRemoved });
    fireEvent.click(screen.getByLabelText('Odebrat z přátel'));
    expect(screen.getByText('Odebrat Amy z přátel?')).toBeTruthy();
    fireEvent.click(screen.getByText('Zrušit'));
    await settle();
    expect(postsTo(service, '/friends/remove')).toEqual([]);
    fireEvent.click(screen.getByLabelText('Odebrat z přátel'));
    fireEvent.click(screen.getByText('Odebrat'));
    await settle();
    expect(postsTo(service, '/friends/remove')).toEqual([{ uuid: 'Amy' }]);
    expect(onRemoved).toHaveBeenCalledTimes(1);
  });
});

describe('message cards', () => {
  const card = (kind, body, meta, from = 'Amy') => ({ '/messages/Amy': { messages: [message(1, from, from === ME ? 'Amy' : ME, { kind, body, meta })] } });

  test('a clip card plays through the shared-clip download, for both sides', async () => {
    let release;
    const { shell } = await openChat({
      get: card('clip', 'Clutch', { url: 'https://cdn/x.mp4', size: 2097152, duration: 75 }, ME),
      handlers: { social_open_clip: () => new Promise((r) => (release = r)) },
    });
    expect(document.querySelector('.mcard').textContent).toContain('1:15 · 2.0 MB');
    fireEvent.click(screen.getByText('Přehrát'));
    await settle();
    expect(screen.getByText('Stahuji…')).toBeTruthy();
    expect(shell.called('social_open_clip')[0].args).toEqual({ url: 'https://cdn/x.mp4' });
    await act(async () => release(null));
    await settle();
    expect(screen.getByText('Přehrát')).toBeTruthy();
  });

  test('the receiver action shows only on received cards; text of another kind shows as text', async () => {
    await openChat({ get: card('pack', 'Pack', { code: 'CORVANE1:x', name: 'Pack', mc: '1.21.4', loader: 'fabric' }, ME) });
    expect(screen.queryByText('Nainstalovat')).toBeNull();
    await openChat({ get: card('poll', 'just words', {}) });
    expect(document.querySelectorAll('.msg-text')[0].textContent).toBe('just words');
  });

  test('a received pack installs only after the user agrees, then opens the new instance', async () => {
    const { shell } = await openChat({
      get: card('pack', 'Pack', { code: 'CORVANE1:abc', name: 'Cool pack', mc: '1.21.4', loader: 'fabric' }),
      handlers: { import_code: { id: 'new1', name: 'Cool pack' } },
    });
    expect(document.querySelector('.mcard').textContent).toContain('fabric 1.21.4 · modpack');
    fireEvent.click(screen.getByText('Nainstalovat'));
    await settle();
    fireEvent.click(screen.getByText('Zrušit'));
    await settle();
    expect(shell.called('import_code')).toHaveLength(0);
    fireEvent.click(screen.getByText('Nainstalovat'));
    await settle();
    fireEvent.click(within(screen.getByRole('dialog')).getByText('Nainstalovat'));
    await settle();
    expect(shell.called('import_code')[0].args).toEqual({ code: 'CORVANE1:abc' });
    expect(lastToast()).toEqual(['success', 'Instance „Cool pack“ nainstalována']);
  });

  test('a world with no loader prefers a Fabric instance of its version and joins through the relay port', async () => {
    const list = [instance('forge', { loader: 'forge' }), instance('fab', { loader: 'fabric' })];
    expect(worldInstance(list, { mc: '1.21.4', loader: '' }).id).toBe('fab');
    const { shell } = await openChat({
      get: card('world', 'Base', { world: 'w1', mc: '1.21.4', loader: '' }),
      handlers: { list_instances: list, world_join: 41234, launch_instance: null },
    });
    fireEvent.click(screen.getByText('Připojit do světa'));
    await settle();
    expect(shell.called('world_join')[0].args).toEqual({ world: 'w1' });
    expect(shell.called('launch_instance')[0].args).toEqual({ id: 'fab', server: '127.0.0.1:41234' });
  });

  test('a world without a matching instance is an error toast', async () => {
    const { shell } = await openChat({ get: card('world', 'Base', { world: 'w1', mc: '1.8.9', loader: '' }) });
    fireEvent.click(screen.getByText('Připojit do světa'));
    await settle();
    expect(lastToast()).toEqual(['error', 'Nemáš instanci pro Minecraft 1.8.9 — vytvoř ji a zkus to znovu']);
    expect(shell.called('world_join')).toHaveLength(0);
  });

  test('an invite for a missing instance with mods attached installs it, after consent, and launches on the server', async () => {
    const meta = { server: 'play.example.com', instance: 'SMP', mc: '1.21.4', loader: 'fabric', code: 'CORVANE1:smp' };
    const { shell } = await openChat({
      get: card('invite', 'pojď', meta),
      handlers: { list_instances: [instance('old', { mcVersion: '1.20.1' })], import_code: { id: 'smp1', name: 'SMP' }, launch_instance: null },
    });
    expect(document.querySelector('.mcard').textContent).toContain('play.example.com · SMP 1.21.4');
    fireEvent.click(screen.getByText('Připojit se'));
    await settle();
    fireEvent.click(within(screen.getByRole('dialog')).getByText('Nainstalovat'));
    await settle();
    expect(shell.called('import_code')[0].args).toEqual({ code: 'CORVANE1:smp' });
    expect(shell.called('launch_instance')[0].args).toEqual({ id: 'smp1', server: 'play.example.com' });
  });

  test('an invite finds the named instance first and needs no install', async () => {
    const meta = { server: 'play.example.com', instance: 'Mine', mc: '1.21.4', loader: 'fabric', code: 'CORVANE1:x' };
    const { shell } = await openChat({
      get: card('invite', '', meta),
      handlers: { list_instances: [instance('other'), instance('mine', { name: 'Mine' })], launch_instance: null },
    });
    fireEvent.click(screen.getByText('Připojit se'));
    await settle();
    expect(shell.called('import_code')).toHaveLength(0);
    expect(shell.called('launch_instance')[0].args).toEqual({ id: 'mine', server: 'play.example.com' });
  });
});

describe('send dialogs', () => {
  const clip = (name, size, extra = {}) => ({ path: `/clips/${name}.mp4`, name, game: 'Minecraft', size, duration: 12.4, thumb: null, ...extra });

  test('a clip over 300 MiB cannot be sent; a sent clip uploads, then posts its message and closes', async () => {
    const { shell, service } = await openChat({
      handlers: {
        clips_list: [clip('big', 314572800 + 1048576), clip('ok', 1000)],
        social_upload: { url: 'https://cdn/ok.mp4', size: 1000 },
      },
    });
    fireEvent.click(screen.getByLabelText('Poslat klip'));
    await settle();
    const rows = [...document.querySelectorAll('.send-row')];
    expect(rows[0].textContent).toContain('Minecraft · 12 s · ');
    expect(within(rows[0]).getByText('Poslat').closest('button').disabled).toBe(true);
    fireEvent.click(within(rows[1]).getByText('Poslat'));
    await settle();
    expect(shell.called('social_upload')[0].args).toEqual({ path: '/clips/ok.mp4' });
    expect(postsTo(service, '/messages')).toEqual([{ to: 'Amy', kind: 'clip', body: 'ok', meta: { url: 'https://cdn/ok.mp4', size: 1000, duration: 12.4 } }]);
    expect(screen.queryByText('Poslat klip', { selector: '.modal-title' })).toBeNull();
  });

  test('a failing upload is an error toast and the dialog stays', async () => {
    await openChat({
      handlers: {
        clips_list: [clip('ok', 1000)],
        social_upload: () => {
          throw 'Soubor je větší než 300 MB';
        },
      },
    });
    fireEvent.click(screen.getByLabelText('Poslat klip'));
    await settle();
    fireEvent.click(screen.getByText('Poslat'));
    await settle();
    expect(lastToast()).toEqual(['error', 'Soubor je větší než 300 MB']);
    expect(screen.getByText('Poslat klip', { selector: '.modal-title' })).toBeTruthy();
  });

  test('a modpack goes as its share code', async () => {
    const { service } = await openChat({ handlers: { list_instances: [instance('p1', { name: 'Pack One' })], share_code: 'CORVANE1:p1' } });
    fireEvent.click(screen.getByLabelText('Poslat modpack'));
    fireEvent.click(screen.getByText('Poslat'));
    await settle();
    expect(postsTo(service, '/messages')).toEqual([
      { to: 'Amy', kind: 'pack', body: 'Pack One', meta: { code: 'CORVANE1:p1', name: 'Pack One', mc: '1.21.4', loader: 'fabric' } },
    ]);
  });

  test('an invite carries the trimmed server and message; a failing share code sends an empty code', async () => {
    const { service } = await openChat({
      handlers: {
        list_instances: [instance('p1', { name: 'SMP' })],
        share_code: () => {
          throw 'no code';
        },
      },
    });
    fireEvent.click(screen.getByLabelText('Pozvat do hry'));
    const server = screen.getByDisplayValue('smp.corvane-client.invalid');
    fireEvent.change(server, { target: { value: '  ' } });
    expect(screen.getByText('Poslat pozvánku').closest('button').disabled).toBe(true);
    fireEvent.change(server, { target: { value: ' play.example.com ' } });
    fireEvent.change(screen.getByPlaceholderText('Pojď na Corvane SMP!'), { target: { value: ' come ' } });
    fireEvent.click(screen.getByText('Poslat pozvánku'));
    await settle();
    expect(postsTo(service, '/messages')).toEqual([
      { to: 'Amy', kind: 'invite', body: 'come', meta: { server: 'play.example.com', instance: 'SMP', mc: '1.21.4', loader: 'fabric', code: '' } },
    ]);
  });
});

test('English texts', async () => {
  await openChat({ settings: { language: 'en' } });
  expect(screen.getByPlaceholderText('Message Amy')).toBeTruthy();
  expect(screen.getByText('Say hi to Amy')).toBeTruthy();
  expect(screen.getByText('Online in the launcher')).toBeTruthy();
});
