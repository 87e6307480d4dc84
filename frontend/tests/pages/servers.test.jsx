// The servers page: message-of-the-day rendering, the player bar, streamer mode, joining with the
// server's instance or the first one, the editor, and pings that answer in any order.
import { act, fireEvent, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { setLang } from '../../src/i18n.js';
import ServersPage, { Motd } from '../../src/pages/servers/ServersPage.jsx';
import { barPercent, editorStart, joinInstance, MOTD_MAX_CHARS, MOTD_MAX_RUNS, motdLines, motdRuns, playersText, safeIcon } from '../../src/pages/servers/logic.js';
import { instance, lastToast, renderPage, settle, setupPageTest } from './helpers.jsx';
import { render } from '@testing-library/react';

beforeEach(setupPageTest);
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  setLang('cs');
});

const server = (id, extra = {}) => ({ id, name: `Server ${id}`, address: `${id}.example.com`, instance: '', pinned: false, ...extra });
const answer = (extra = {}) => ({ online: 3, max: 20, motd: 'Hello', version: '1.21.1', icon: null, pingMs: 42, ...extra });

// Pings answered by hand: each address's promise waits until the test settles it.
const pending = () => {
  const waiting = new Map();
  return {
    handler: ({ address }) => new Promise((ok, fail) => waiting.set(address, { ok, fail })),
    answer: (address, r) => waiting.get(address).ok(r),
    fail: (address) => waiting.get(address).fail('The server isn\u2019t responding'),
    asked: () => [...waiting.keys()],
  };
};

const card = (name) => screen.getByText(name).closest('.srv-card');

describe('message of the day', () => {
  test.each([
    ['plain text', 'Hello', [['Hello', '#aaa', false]]],
    ['bold then reset', 'A\u00a7lBold\u00a7rPlain', [['A', '#aaa', false], ['Bold', '#aaa', true], ['Plain', '#aaa', false]]],
    ['a colour clears bold', '\u00a7lB\u00a7cRed', [['B', '#aaa', true], ['Red', '#f55', false]]],
    ['upper-case codes', '\u00a7LB\u00a76G', [['B', '#aaa', true], ['G', '#fa0', false]]],
    ['unknown codes change nothing', '\u00a7cR\u00a7oI\u00a7kK', [['R', '#f55', false], ['I', '#f55', false], ['K', '#f55', false]]],
    ['a trailing sign', 'End\u00a7', [['End', '#aaa', false]]],
    ['a code whose lower case is longer', '\u00a7\u0130x\u00a7cy', [['x', '#aaa', false], ['y', '#f55', false]]],
    ['empty', '', []],
  ])('%s', (_, text, runs) => {
    expect(motdRuns(text).map((r) => [r.text, r.color, r.bold])).toEqual(runs);
  });

  // Status replies under the size cap whose codes would make hundreds of thousands of runs
  // ("§aX§lY" is 8 bytes in UTF-8).
  const colourFlood = (bytes) => '\u00a7aX\u00a7lY'.repeat(Math.floor(bytes / 8));
  test.each([
    ['80 KB of colour runs', colourFlood(80_000), MOTD_MAX_RUNS, 'XY'.repeat(MOTD_MAX_RUNS / 2)],
    ['400 KB of colour runs', colourFlood(400_000), MOTD_MAX_RUNS, 'XY'.repeat(MOTD_MAX_RUNS / 2)],
    ['1.84 MB of colour runs', colourFlood(1_840_000), MOTD_MAX_RUNS, 'XY'.repeat(MOTD_MAX_RUNS / 2)],
    ['1.84 MB of plain text', 'w'.repeat(1_840_000), 1, 'w'.repeat(MOTD_MAX_CHARS)],
    ['long runs', '\u00a7c' + 'r'.repeat(1000) + '\u00a7a' + 'g'.repeat(1000), 2, 'r'.repeat(1000) + 'g'.repeat(MOTD_MAX_CHARS - 1000)],
    ['a wide character at the edge', 'a'.repeat(MOTD_MAX_CHARS - 1) + '\u{1F600}b', 1, 'a'.repeat(MOTD_MAX_CHARS - 1)],
  ])('%s: only the head is drawn', (_, text, count, shown) => {
    const runs = motdRuns(text);
    expect(runs.length).toBe(count);
    expect(runs.map((r) => r.text).join('')).toBe(shown);
    const { container } = render(<Motd text={text} />);
    expect(container.querySelectorAll('.motd span').length).toBe(count);
  });

  test('drawn as text with the colours and weights of its runs', () => {
    const { container } = render(<Motd text={'\u00a7lBig\u00a7r <b>small</b>'} />);
    const spans = container.querySelectorAll('.motd span');
    expect([...spans].map((s) => [s.textContent, s.style.fontWeight, s.style.color])).toEqual([
      ['Big', '700', '#aaa'],
      [' <b>small</b>', '400', '#aaa'],
    ]);
    expect(container.querySelector('b')).toBeNull();
  });

  // The game's two lines, each its own block, so that a long first line cannot push the second out.
  test.each([
    ['one line', 'Hello', [['Hello']]],
    ['two lines across runs', '\u00a76Gold\n\u00a7aGreen', [['Gold'], ['Green']]],
    ['a break inside a run', 'One\r\nTwo \u00a7lbold', [['One'], ['Two ', 'bold']]],
    ['a third line joins the second', 'A\nB\nC\n\u00a7cD', [['A'], ['B', ' ', 'C', ' ', 'D']]],
    ['empty lines left out', '\n\nOnly', [['Only']]],
  ])('lines: %s', (_, text, lines) => {
    expect(motdLines(motdRuns(text)).map((l) => l.map((r) => r.text))).toEqual(lines);
  });

  test('each line is a block of its runs; the whole message is the tooltip', () => {
    const { container } = render(<Motd text={'\u00a76Corvane \u00a7lSurvival\n\u00a7aJoin today'} />);
    const lines = [...container.querySelectorAll('.motd > .motd-line')];
    expect(lines.map((l) => [...l.children].map((s) => [s.textContent, s.style.color, s.style.fontWeight]))).toEqual([
      [['Corvane ', '#fa0', '400'], ['Survival', '#fa0', '700']],
      [['Join today', '#5f5', '400']],
    ]);
    expect(container.querySelector('.motd').title).toBe('Corvane Survival\nJoin today');
  });
});

describe('cards', () => {
  test.each([
    [answer({ online: 5, max: 0 }), 0],
    [answer({ online: 5, max: 10 }), 50],
    [answer({ online: 30, max: 10 }), 100],
    [null, 0],
  ])('bar of %j is %d per cent', (ping, percent) => expect(barPercent(ping)).toBe(percent));

  test('player counts use the locale\u2019s grouping', () => {
    expect(playersText(answer({ online: 12345, max: 100000 }), 'en-GB')).toBe('12,345 / 100,000');
    expect(playersText(null, 'en-GB')).toBe('—');
  });

  test('only PNG data URLs become pictures', () => {
    expect(safeIcon('data:image/png;base64,iVBO')).toBe('data:image/png;base64,iVBO');
    for (const bad of ['javascript:alert(1)', 'https://x/y.png', 'data:image/svg+xml;base64,PHN2Zz4=', null, 5]) expect(safeIcon(bad)).toBeNull();
  });

  test('pings go out at once; each card shows its own answer, failure or wait', async () => {
    setLang('en');
    const pings = pending();
    await renderPage(<ServersPage />, {
      list_servers: [server('a', { pinned: true }), server('b'), server('c')],
      ping_server: pings.handler,
    }, { language: 'en' });
    expect(pings.asked()).toEqual(['a.example.com', 'b.example.com', 'c.example.com']);
    expect(within(card('Server a')).getByText('Pinging…')).toBeTruthy();

    await act(async () => pings.answer('b.example.com', answer({ motd: '\u00a7lHi', max: 0, online: 0 })));
    await act(async () => pings.fail('a.example.com'));
    await settle();
    const b = card('Server b');
    expect(within(b).getByText('42 ms').className).toBe('srv-ping on');
    expect(within(b).getByText('Hi').style.fontWeight).toBe('700');
    expect(b.querySelector('.bar > span').style.width).toBe('0%');
    expect(b.querySelector('.srv-players').textContent).toBe('0 / 0 players · 1.21.1');
    const a = card('Server a');
    expect(a.classList.contains('off')).toBe(true);
    expect(within(a).getByText('offline')).toBeTruthy();
    expect(within(a).getByText('The server is offline or not responding')).toBeTruthy();
    expect(a.querySelector('.srv-pin')).toBeTruthy();
    expect(within(card('Server c')).getByText('…')).toBeTruthy();
  });

  test('a nameless server is titled with its address', async () => {
    await renderPage(<ServersPage />, { list_servers: [server('b', { name: '' })], ping_server: () => new Promise(() => {}) });
    expect(screen.getAllByText('b.example.com').map((e) => !!e.closest('b'))).toEqual([true, false]);
  });

  // A nameless server's title is its address, so it is masked too.
  test('streamer mode hides every address, the title of a nameless server too, but keeps the names', async () => {
    await renderPage(<ServersPage />, {
      list_servers: [server('a'), server('b', { name: '' })],
      ping_server: () => new Promise(() => {}),
    }, { streamerMode: true });
    expect(screen.getByText('Server a')).toBeTruthy();
    expect(screen.getAllByText('••••••').map((e) => !!e.closest('b'))).toEqual([false, true, false]);
    expect(document.body.textContent).not.toMatch(/example\.com/);
  });
});

describe('joining', () => {
  test('with no instances the join asks for one first', async () => {
    const { shell } = await renderPage(<ServersPage />, { list_servers: [server('a')], ping_server: answer(), launch_instance: null });
    fireEvent.click(screen.getByText('Připojit'));
    await settle();
    expect(lastToast()).toEqual(['error', 'Nejdřív si vytvoř instanci']);
    expect(shell.called('launch_instance')).toEqual([]);
  });

  test('a server whose instance was deleted joins with the first one and says so', async () => {
    const { shell } = await renderPage(<ServersPage />, {
      list_servers: [server('a', { instance: 'gone' }), server('b', { instance: 'two' })],
      list_instances: [instance('one', { name: 'One' }), instance('two', { name: 'Two' })],
      ping_server: answer(),
      launch_instance: null,
    });
    expect(within(card('Server a')).getByText('První instance')).toBeTruthy();
    expect(within(card('Server b')).getByText('Two')).toBeTruthy();
    fireEvent.click(within(card('Server a')).getByText('Připojit'));
    fireEvent.click(within(card('Server b')).getByText('Připojit'));
    await settle();
    expect(shell.called('launch_instance').map((c) => c.args)).toEqual([
      { id: 'one', server: 'a.example.com' },
      { id: 'two', server: 'b.example.com' },
    ]);
    expect(joinInstance({ instance: '' }, [])).toBeNull();
  });
});

describe('editor', () => {
  test('the starting record: pinned unless it says otherwise, its instance or the first', () => {
    expect(editorStart({}, [])).toEqual({ name: '', address: '', pinned: true, instance: '' });
    expect(editorStart({}, [instance('x')])).toMatchObject({ pinned: true, instance: 'x' });
    expect(editorStart(server('s', { pinned: false, instance: 'y' }), [instance('x')])).toMatchObject({ id: 's', pinned: false, instance: 'y' });
  });

  test('adding saves the record without an id, reloads and pings the new list', async () => {
    let list = [];
    const { shell } = await renderPage(<ServersPage />, {
      list_servers: () => list,
      ping_server: answer(),
      list_instances: [instance('one', { name: 'One', mcVersion: '1.21.1' })],
      save_server: ({ server: s }) => {
        list = [{ ...s, id: 'new' }];
        return list[0];
      },
    });
    expect(screen.getByText('Žádné servery')).toBeTruthy();
    fireEvent.click(screen.getAllByText('Přidat server')[0]);
    const dialog = screen.getByRole('dialog');
    const save = within(dialog).getByText('Uložit');
    expect(save.disabled).toBe(true);
    expect(within(dialog).getByText('One — Fabric 1.21.1')).toBeTruthy();
    fireEvent.change(within(dialog).getByPlaceholderText('mc.example.com'), { target: { value: '   ' } });
    expect(save.disabled).toBe(true);
    fireEvent.change(within(dialog).getByPlaceholderText('mc.example.com'), { target: { value: 'play.example.com' } });
    fireEvent.change(within(dialog).getByPlaceholderText('Můj server'), { target: { value: 'Mine' } });
    fireEvent.click(save);
    await settle();
    expect(shell.called('save_server')[0].args).toEqual({ server: { name: 'Mine', address: 'play.example.com', pinned: true, instance: 'one' } });
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.getByText('Mine')).toBeTruthy();
    expect(shell.called('ping_server').map((c) => c.args.address)).toEqual(['play.example.com']);
  });

  test('a failed save is an error toast and the editor stays open', async () => {
    await renderPage(<ServersPage />, {
      list_servers: [server('a')],
      ping_server: answer(),
      save_server: () => {
        throw 'No space left on device (os error 28)';
      },
    });
    fireEvent.click(screen.getByTitle('Upravit'));
    const dialog = screen.getByRole('dialog');
    expect(within(dialog).getByText('Upravit server')).toBeTruthy();
    fireEvent.click(within(dialog).getByText('Uložit'));
    await settle();
    expect(lastToast()?.[0]).toBe('error');
    expect(screen.getByRole('dialog')).toBeTruthy();
  });

  test('remove asks nothing, reloads, and a failed removal shows nothing', async () => {
    let list = [server('a'), server('b')];
    const { shell } = await renderPage(<ServersPage />, {
      list_servers: () => list,
      ping_server: answer(),
      remove_server: ({ id }) => {
        if (id === 'b') throw 'Read-only file system (os error 30)';
        list = list.filter((s) => s.id !== id);
        return null;
      },
    });
    fireEvent.click(within(card('Server a')).getByTitle('Odebrat'));
    await settle();
    expect(screen.queryByText('Server a')).toBeNull();
    fireEvent.click(within(card('Server b')).getByTitle('Odebrat'));
    await settle();
    expect(screen.getByText('Server b')).toBeTruthy();
    expect(lastToast()).toBeUndefined();
    expect(shell.called('list_servers')).toHaveLength(2);
  });

  test('a failed list keeps the previous one', async () => {
    let fail = false;
    await renderPage(<ServersPage />, {
      list_servers: () => {
        if (fail) throw 'broken';
        return [server('a')];
      },
      ping_server: answer(),
    });
    fail = true;
    fireEvent.click(screen.getByTitle('Obnovit'));
    await settle();
    expect(screen.getByText('Server a')).toBeTruthy();
  });
});
