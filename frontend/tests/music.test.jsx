// The music mini-player and the companion link: the media store and its poller, placement, the
// player's controls, the companion panel and the connection card, through the fake page client.
import { Fragment } from 'react';
import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { installFakeShell, SETTINGS, SYSTEM, flush } from './fakeShell.js';
import { StoreProvider } from '../src/store.jsx';
import { setLang } from '../src/i18n.js';
import { FloatingPlayer } from '../src/music/FloatingPlayer.jsx';
import { CompanionPanel, ItemRow } from '../src/music/CompanionPanel.jsx';
import { OmbrescaCard, connectErrorText, statusText } from '../src/music/OmbrescaCard.jsx';
import { MusicButton } from '../src/music/MusicButton.jsx';
import { Toasts } from '../src/layers/Toasts.jsx';
import {
  getMedia,
  pollDelay,
  resetMediaForTests,
  sameMedia,
  startPoller,
} from '../src/music/mediaStore.js';
import {
  applyCompanionEvent,
  companionMedia,
  displayArtist,
  getCompanion,
  resetCompanionForTests,
  setCompanionStatus,
} from '../src/music/companionStore.js';
import { MARGIN, placeFromFractions, placeFromRect, placeStyle, readPlace } from '../src/music/placement.js';

const STATE = {
  id: 'org.mpris.MediaPlayer2.musicbox',
  source: 'Musicbox',
  title: 'Song',
  artist: 'Band',
  album: 'Album',
  thumb: 'data:image/png;base64,AAAA',
  thumbKey: 'org.mpris.MediaPlayer2.musicbox|Song|Band',
  position: 10,
  duration: 200,
  playing: true,
  canNext: true,
  canPrev: false,
  canSeek: true,
  sessions: [{ id: 'org.mpris.MediaPlayer2.musicbox', source: 'Musicbox', title: 'Song', playing: true }],
};

const READY = { available: true, registered: true, connected: true, pending: false, grantedScopes: ['player:read', 'player:control'], signedIn: true, appVersion: '2.4.1', error: null, retryAfterMs: null };

// Lets a chain of answers settle (the poller awaits the answer before it schedules the next).
const settle = () =>
  act(async () => {
    for (let i = 0; i < 30; i++) await Promise.resolve();
  });

const mountWith = async (ui, handlers = {}) => {
  const shell = installFakeShell({ get_settings: SETTINGS, system_info: SYSTEM, ...handlers });
  render(<StoreProvider>{ui}</StoreProvider>);
  await settle();
  return shell;
};

beforeEach(() => {
  vi.useFakeTimers();
  // Not a Linux agent, so the page keeps its full effects and the normal poll intervals.
  vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue('Mozilla/5.0 (Windows NT 10.0; Win64; x64)');
  localStorage.clear();
  resetMediaForTests();
  resetCompanionForTests();
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  setLang('cs');
});

describe('media store', () => {
  test('the difference rule', () => {
    const now = 10_000;
    expect(sameMedia(null, null, now, 0)).toBe(true);
    expect(sameMedia(STATE, null, now, 0)).toBe(false);
    expect(sameMedia(STATE, { ...STATE }, now, now)).toBe(true);
    expect(sameMedia(STATE, { ...STATE, title: 'Other' }, now, now)).toBe(false);
    expect(sameMedia(STATE, { ...STATE, sessions: [{ ...STATE.sessions[0], playing: false }] }, now, now)).toBe(false);
    expect(sameMedia(STATE, { ...STATE, sessions: [] }, now, now)).toBe(false);
    // Playing: the stored position runs with the clock; 5 s later 15 s is expected.
    expect(sameMedia(STATE, { ...STATE, position: 16.9 }, now + 5000, now)).toBe(true);
    expect(sameMedia(STATE, { ...STATE, position: 17 }, now + 5000, now)).toBe(false);
    const paused = { ...STATE, playing: false };
    expect(sameMedia(paused, { ...paused, position: 11.5 }, now + 5000, now)).toBe(true);
    expect(sameMedia(paused, { ...paused, position: 12 }, now + 5000, now)).toBe(false);
  });

  test('poll intervals', () => {
    expect([pollDelay(true, false), pollDelay(false, false), pollDelay(true, true), pollDelay(false, true)]).toEqual([1000, 3000, 2000, 5000]);
  });

  test('art is sent once: later polls pass its key and keep the cached picture', async () => {
    let answer = STATE;
    const shell = await mountWith(null, { media_state: () => answer });
    const stop = startPoller();
    await settle();
    expect(shell.called('media_state')[0].args).toEqual({ prefer: null, knownThumb: null });
    expect(getMedia().state.thumb).toBe(STATE.thumb);

    answer = { ...STATE, thumb: null, position: 11 };
    await act(() => vi.advanceTimersByTimeAsync(1000)); // playing: the next poll after 1 s
    expect(shell.called('media_state')[1].args).toEqual({ prefer: null, knownThumb: STATE.thumbKey });
    expect(getMedia().state.thumb).toBe(STATE.thumb);

    // Paused: 3 s between polls; a failure clears the state.
    answer = { ...STATE, thumb: null, playing: false };
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(shell.called('media_state')).toHaveLength(3);
    shell.handlers.media_state = () => {
      throw 'Nic';
    };
    await act(() => vi.advanceTimersByTimeAsync(2999));
    expect(shell.called('media_state')).toHaveLength(3);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(getMedia().state).toBeNull();
    stop();
    await act(() => vi.advanceTimersByTimeAsync(10000));
    expect(shell.called('media_state')).toHaveLength(4);
  });
});

describe('placement', () => {
  const win = { w: 1280, h: 800 };
  const size = { w: 320, h: 120 };
  test('a drag ending 50 px from the right edge snaps to the margin', () => {
    const p = placeFromRect({ left: 1280 - 320 - 50, top: 300, width: 320, height: 120 }, win);
    expect(p).toEqual({ ax: 'r', dx: MARGIN, ay: 't', dy: 300 });
    expect(placeFromRect({ left: 100, top: 800 - 120 - 57, width: 320, height: 120 }, win)).toEqual({ ax: 'l', dx: 100, ay: 'b', dy: 57 });
  });
  test('the older fraction form is read, converted and placed', () => {
    const old = readPlace(JSON.stringify({ x: 0.5, y: 0.1 }));
    expect(old).toEqual({ x: 0.5, y: 0.1 });
    expect(placeFromFractions(old, win, size)).toEqual({ ax: 'r', dx: 320, ay: 't', dy: 80 });
    expect(placeStyle(old, win, size)).toEqual({ left: 'auto', right: '320px', top: '80px', bottom: 'auto' });
    expect(readPlace('{bad')).toBeNull();
    expect(readPlace(JSON.stringify({ ax: 'x', dx: 1, ay: 't', dy: 1 }))).toBeNull();
  });
  test('a place is clamped inside the window', () => {
    expect(placeStyle({ ax: 'l', dx: 5000, ay: 'b', dy: -3 }, win, size)).toEqual({ left: '944px', right: 'auto', top: 'auto', bottom: '16px' });
    expect(placeStyle(null, win, size)).toBeNull();
  });
});

describe('player', () => {
  test('shows the track and sends play/pause to the shown player, then reads again', async () => {
    const shell = await mountWith(<FloatingPlayer />, { media_state: STATE, media_command: null });
    expect(screen.getByText('Song')).toBeTruthy();
    expect(screen.getByText('Band · Album')).toBeTruthy();
    expect(document.querySelector('.mp-cover').style.backgroundImage).toContain('data:image/png');
    fireEvent.click(screen.getByLabelText('Pauza'));
    await act(flush);
    expect(shell.called('media_command')[0].args).toEqual({ command: 'playPause', value: null, prefer: STATE.id });
    const polls = shell.called('media_state').length;
    await act(() => vi.advanceTimersByTimeAsync(150));
    expect(shell.called('media_state').length).toBe(polls + 1);
    expect(screen.getByLabelText('Předchozí').disabled).toBe(true);
  });

  test('the progress line seeks to the clicked second', async () => {
    const shell = await mountWith(<FloatingPlayer />, { media_state: STATE, media_command: null });
    const line = document.querySelector('.mp-bar .line');
    line.getBoundingClientRect = () => ({ left: 0, width: 100, top: 0, height: 4, right: 100, bottom: 4 });
    fireEvent.click(line, { clientX: 25 });
    await act(flush);
    expect(shell.called('media_command')[0].args).toEqual({ command: 'seek', value: 50, prefer: STATE.id });
  });

  test('the progress line is a slider: its place read out, the arrows seek 5 s, Home and End to the ends', async () => {
    const shell = await mountWith(<FloatingPlayer />, { media_state: { ...STATE, playing: false }, media_command: null });
    const slider = screen.getByRole('slider', { name: 'Pozice ve skladbě' });
    expect(['aria-valuemin', 'aria-valuemax', 'aria-valuenow', 'aria-valuetext'].map((a) => slider.getAttribute(a))).toEqual(['0', '200', '10', '0:10 z 3:20']);
    expect(slider.tabIndex).toBe(0);
    for (const key of ['ArrowRight', 'ArrowLeft', 'Home', 'End']) fireEvent.keyDown(slider, { key });
    await act(flush);
    expect(shell.called('media_command').map((c) => c.args.value)).toEqual([15, 5, 0, 200]);
  });

  test('nothing playing: the empty player offers the companion app', async () => {
    const shell = await mountWith(<FloatingPlayer />, { media_state: null, open_music_app: () => { throw 'Ombresca není nainstalovaný'; } });
    expect(screen.getByText('Nic nehraje')).toBeTruthy();
    fireEvent.click(screen.getByText('Ombresca'));
    await act(flush);
    expect(shell.called('open_music_app')).toHaveLength(1);
  });

  test('the list follows a session and the automatic row forgets it', async () => {
    const two = { ...STATE, sessions: [...STATE.sessions, { id: 'org.mpris.MediaPlayer2.vlc', source: 'VLC', title: '', playing: false }] };
    const shell = await mountWith(<FloatingPlayer />, { media_state: two });
    expect(document.querySelector('.mp-count').textContent).toBe('2');
    fireEvent.click(screen.getByText('Musicbox', { selector: '.mp-tabs span' }));
    fireEvent.click(screen.getByText('VLC'));
    expect(localStorage.getItem('cv.media.source')).toBe('org.mpris.MediaPlayer2.vlc');
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(shell.called('media_state').at(-1).args.prefer).toBe('org.mpris.MediaPlayer2.vlc');
    fireEvent.click(screen.getByText('Musicbox', { selector: '.mp-tabs span' }));
    fireEvent.click(screen.getByText('Automaticky'));
    expect(localStorage.getItem('cv.media.source')).toBeNull();
  });

  test('the room kept for the player survives a rebuild of the page tree', async () => {
    // A language change rebuilds the shell's tree: the old player goes as the new one arrives.
    installFakeShell({ get_settings: SETTINGS, system_info: SYSTEM, media_state: STATE });
    const tree = (key) => (
      <StoreProvider>
        <Fragment key={key}>
          <FloatingPlayer />
        </Fragment>
      </StoreProvider>
    );
    const room = () => document.documentElement.style.getPropertyValue('--player-room');
    const view = render(tree('cs'));
    await settle();
    expect(room()).toBe(`${MARGIN}px`);
    view.rerender(tree('en'));
    await settle();
    expect(room()).toBe(`${MARGIN}px`);
    view.unmount();
    expect(room()).toBe('');
  });

  test('hiding from the sidebar survives a restart', async () => {
    await mountWith(
      <>
        <MusicButton wide />
        <FloatingPlayer />
      </>,
      { media_state: STATE },
    );
    const button = document.querySelector('.music-nav');
    expect(button.classList.contains('on')).toBe(true);
    expect(button.querySelectorAll('.eq i')).toHaveLength(4);
    expect(button.title).toBe('Song · Musicbox');
    const pressed = () => [button.getAttribute('aria-pressed'), button.classList.contains('lit')];
    expect(pressed()).toEqual(['true', true]);
    fireEvent.click(button);
    expect(pressed()).toEqual(['false', false]);
    expect(document.querySelector('.mplayer')).toBeNull();
    expect(localStorage.getItem('cv.player.hidden')).toBe('1');
    resetMediaForTests();
    expect(getMedia().hidden).toBe(true);
  });
});

describe('companion', () => {
  const ITEM = { id: 't1', type: 'song', title: 'Track', artists: [{ name: 'A' }, { name: 'B' }], album: { title: 'LP' }, thumbnailUrl: 'https://img/t1.jpg' };

  test('its item takes the player over, and the buttons call the companion', async () => {
    const shell = await mountWith(<FloatingPlayer />, {
      media_state: STATE,
      ombresca_status: READY,
      ombresca_call: ({ method }) => (method === 'player.getState' ? { item: ITEM, status: 'playing', positionMs: 5000, positionAt: Date.now(), durationMs: 180000, canGoNext: true } : null),
    });
    await act(flush);
    expect(screen.getByText('Track')).toBeTruthy();
    expect(screen.getByText('A, B · LP')).toBeTruthy();
    fireEvent.click(screen.getByLabelText('Pauza'));
    await act(flush);
    expect(shell.called('ombresca_call').map((c) => c.args.method)).toEqual(['player.getState', 'player.toggle']);
    expect(shell.called('media_command')).toHaveLength(0);

    // Granted playback only: the panel says so.
    fireEvent.click(screen.getByText('Vybrat písničku'));
    expect(screen.getByText(/Ombresca povolil jen přehrávání/)).toBeTruthy();
  });

  test('events keep the store current', () => {
    setCompanionStatus(READY);
    applyCompanionEvent({ method: 'player.trackChanged', params: { item: ITEM } });
    expect(getCompanion().player).toBeNull(); // no player yet
    applyCompanionEvent({ method: 'player.stateChanged', params: { item: ITEM, status: 'buffering', positionMs: 1000, positionAt: 5, durationMs: 0 } });
    applyCompanionEvent({ method: 'player.position', params: { positionMs: 2000, positionAt: 7, durationMs: 9000, status: 'paused' } });
    applyCompanionEvent({ method: 'lyrics.line', params: { lineIndex: 3, trackId: 't1' } });
    applyCompanionEvent({ method: 'queue.changed', params: null });
    const c = getCompanion();
    expect(c.player.positionMs).toBe(2000);
    expect(c.lyricLine).toBe(3);
    expect(c.queueRev).toBe(1);
    const m = companionMedia(c.player);
    expect(m.state).toMatchObject({ id: 'ombresca', source: 'Ombresca', title: 'Track', position: 2, duration: 9, playing: false, canSeek: true });
    expect(m.at).toBe(7);
    expect(displayArtist({ author: 'Host' })).toBe('Host');
    expect(displayArtist({ podcast: { title: 'Cast' } })).toBe('Cast');
  });

  test('search waits for two characters and 450 ms; results can be queued', async () => {
    setCompanionStatus({ ...READY, grantedScopes: ['player:read', 'search', 'queue:write'] });
    const shell = await mountWith(<CompanionPanel />, {
      ombresca_call: ({ method }) => (method === 'search.query' ? { items: [{ id: 's1', type: 'song', title: 'Found', artists: [] }] } : null),
    });
    const input = document.querySelector('.obk-search');
    fireEvent.change(input, { target: { value: 'a' } });
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(shell.called('ombresca_call')).toHaveLength(0);
    fireEvent.change(input, { target: { value: 'ab' } });
    await act(() => vi.advanceTimersByTimeAsync(449));
    expect(shell.called('ombresca_call')).toHaveLength(0);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(shell.called('ombresca_call')[0].args).toEqual({ method: 'search.query', params: { query: 'ab', type: 'songs', limit: 20 } });
    fireEvent.click(screen.getByLabelText('Přidat do fronty'));
    await act(flush);
    expect(shell.called('ombresca_call')[1].args).toEqual({ method: 'queue.add', params: { items: [{ type: 'song', id: 's1' }] } });
  });

  test('the connection card', async () => {
    expect(statusText({ pending: true })).toBe('Potvrď připojení v Ombrescau…');
    expect(statusText({ connected: true, appVersion: '2.4.1' })).toBe('Připojeno · Ombresca 2.4.1');
    expect(statusText({ registered: true, available: false })).toBe('Ombresca neběží');
    expect(statusText({ registered: false, available: false })).toBe('Ombresca neběží nebo má vypnuté API');
    expect(connectErrorText('denied')).toMatch(/odmítl/);
    expect(connectErrorText('connect /x: refused')).toBe('connect /x: refused');

    const shell = await mountWith(<><OmbrescaCard /><Toasts /></>, {
      ombresca_status: { ...READY, registered: false, connected: false, grantedScopes: [] },
      ombresca_connect: () => {
        throw 'blocked';
      },
    });
    const connect = screen.getByText('Připojit Ombresca');
    expect(connect.disabled).toBe(false);
    fireEvent.click(connect);
    await act(flush);
    expect(shell.called('ombresca_connect')).toHaveLength(1);
    expect(screen.getByText(/zablokovaný/)).toBeTruthy();
    expect(document.querySelector('.obk-credit').textContent).toBe('Používá Ombresca');
  });

  test('a playlist counts its tracks in the form the count takes', () => {
    render(<ItemRow item={{ id: 'p', title: 'Mix', trackCount: 3 }} />);
    expect(document.querySelector('.obk-row .k').textContent).toBe('3 skladby');
  });

  test('a status answer taken before the last pushed status does not undo it', async () => {
    const pushedUp = { connected: true, pending: false, grantedScopes: ['player:read', 'lyrics:read'], appVersion: '2.4.1' };
    let shell = null;
    // The link comes up while the registration ends: its status is pushed before the card's
    // refresh is answered, and that answer was taken before the link was up.
    shell = await mountWith(<OmbrescaCard />, {
      ombresca_status: { ...READY, connected: false, grantedScopes: [], registered: false },
      ombresca_connect: () => {
        shell.emit('ombresca-status', { ...READY, ...pushedUp, available: false, registered: false });
        shell.handlers.ombresca_status = { ...READY, connected: false, grantedScopes: [], appVersion: '' };
        return null;
      },
    });
    fireEvent.click(screen.getByText('Připojit Ombresca'));
    await settle();
    const card = document.querySelector('.obk-card');
    expect(card.querySelector('.obk-status').textContent).toBe('Připojeno · Ombresca 2.4.1');
    expect([...card.querySelectorAll('.obk-scopes .chip')].map((c) => c.textContent)).toEqual(['Co hraje', 'Texty písní']);
    expect(screen.getByText('Odpojit od Ombrescau')).toBeTruthy(); // `registered` comes from the answer
    // The 15 s poll, answered the same way, changes nothing either.
    await act(() => vi.advanceTimersByTimeAsync(15000));
    await settle();
    expect(card.querySelector('.obk-status').textContent).toBe('Připojeno · Ombresca 2.4.1');
  });
});
