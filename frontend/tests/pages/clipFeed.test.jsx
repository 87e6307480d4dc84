// Publishing a clip and the public clip feed: the dialog's checks and request, the feed's
// searches, cards and actions.
import { act, fireEvent, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { setLang } from '../../src/i18n.js';
import ClipsPage from '../../src/pages/clips/ClipsPage.jsx';
import { lastToast, renderPage, settle, setupPageTest } from './helpers.jsx';
import { clip, clipsHandlers, stubClipBytes } from './clipsFixtures.js';

beforeEach(() => {
  setupPageTest();
  stubClipBytes(vi);
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  setLang('cs');
});

const NOW_S = Math.floor(Date.now() / 1000);
const feedClip = (id, extra = {}) => ({
  id,
  url: `https://clips.example/${id}.mp4`,
  thumb: '',
  title: `Clip ${id}`,
  description: '',
  tags: [],
  hashtags: [],
  durationMs: 12_900,
  ownerName: 'Alex',
  created: NOW_S - 7200,
  likes: 3,
  liked: false,
  mine: false,
  ...extra,
});

const field = (label) => screen.getByText(label, { selector: '.field span' }).parentElement.querySelector('input, textarea');
const publishButton = () => screen.getByText('Publikovat', { selector: '.modal-foot button' }).closest('button');

describe('publish dialog', () => {
  test('fields go out trimmed and as tag lists; success switches to the feed and closes the editor', async () => {
    const c = clip('Big fight', { duration: 12.3456, modified: 1_700_000_000_600 });
    const { shell } = await renderPage(<ClipsPage />, clipsHandlers([c], { clips_publish: null, clips_feed: { clips: [] } }));
    await act(async () => fireEvent.click(document.querySelector('.clip-card')));
    await settle();
    await act(async () => fireEvent.click(screen.getByText('Publikovat do feedu', { selector: '.ce-export button' })));
    expect(field('Název').value).toBe('Big fight');
    expect(field('Název').maxLength).toBe(120);
    expect(field('Popis').maxLength).toBe(600);

    // A title of blanks keeps the button disabled.
    fireEvent.change(field('Název'), { target: { value: '   ' } });
    expect(publishButton().disabled).toBe(true);
    fireEvent.change(field('Název'), { target: { value: '  Clutch 1v4  ' } });
    fireEvent.change(field('Popis'), { target: { value: ' last second ' } });
    fireEvent.change(field('Hashtagy'), { target: { value: '#pvp, clutch  montage' } });
    fireEvent.change(field('Označit hráče'), { target: { value: '@Steve,Alex' } });
    expect(publishButton().disabled).toBe(false);
    await act(async () => fireEvent.click(publishButton()));
    await settle();
    expect(shell.called('clips_publish').at(-1).args).toEqual({
      path: c.path,
      title: 'Clutch 1v4',
      description: 'last second',
      tags: ['Steve', 'Alex'],
      hashtags: ['pvp', 'clutch', 'montage'],
      durationMs: 12346,
      captured: 1_700_000_001,
    });
    expect(lastToast()).toEqual(['success', 'Klip je ve feedu 🎉']);
    expect(document.querySelector('.publish-dialog')).toBeNull();
    expect(document.querySelector('.clip-editor')).toBeNull();
    expect(document.querySelector('.clip-feed')).toBeTruthy();
  });

  test('while publishing nothing closes it; a failure keeps the dialog and its fields', async () => {
    let fail;
    const c = clip('a', { duration: 0 });
    const { shell } = await renderPage(
      <ClipsPage />,
      clipsHandlers([c], { clips_publish: () => new Promise((_, reject) => (fail = reject)) }),
    );
    await act(async () => fireEvent.click(within(document.querySelector('.clip-card')).getByTitle('Publikovat do feedu')));
    expect(document.querySelector('.clip-editor')).toBeNull(); // the card's action does not open the clip
    fireEvent.change(field('Hashtagy'), { target: { value: 'pvp' } });
    await act(async () => fireEvent.click(publishButton()));
    expect(shell.called('clips_publish').at(-1).args.durationMs).toBe(0);
    expect(screen.getByText('Převádím a nahrávám…')).toBeTruthy();
    expect(screen.getByText('Zrušit').closest('button').disabled).toBe(true);
    expect(screen.queryByLabelText('Zavřít')).toBeNull();
    fireEvent.keyDown(window, { key: 'Escape' });
    fireEvent.mouseDown(document.querySelector('.overlay'));
    expect(document.querySelector('.publish-dialog')).toBeTruthy();
    await act(async () => fail('The file is over 300 MB'));
    await settle();
    expect(lastToast()).toEqual(['error', 'The file is over 300 MB']);
    expect(field('Hashtagy').value).toBe('pvp');
    expect(document.querySelector('.clips-page .clip-grid')).toBeTruthy(); // still on "My clips"
    fireEvent.click(screen.getByText('Zrušit'));
    expect(document.querySelector('.publish-dialog')).toBeNull();
  });
});

describe('clip feed', () => {
  const openFeed = async (handlers = {}, settings = {}) => {
    const r = await renderPage(<ClipsPage />, clipsHandlers([], handlers), settings);
    await act(async () => fireEvent.click(screen.getByText('Feed')));
    await settle();
    return r;
  };

  test('searches: everyone first, "@name" and "#tag" on Enter or the button, "Mine" reloads; always offset 0', async () => {
    const { shell } = await openFeed({ clips_feed: { clips: [] } });
    const search = screen.getByPlaceholderText('#hashtag nebo @hráč');
    fireEvent.change(search, { target: { value: '@Notch' } });
    await act(async () => fireEvent.keyDown(search, { key: 'Enter' }));
    fireEvent.change(search, { target: { value: '#pvp' } });
    await act(async () => fireEvent.click(screen.getByText('Hledat')));
    fireEvent.change(search, { target: { value: 'plain words' } });
    await act(async () => fireEvent.click(screen.getByText('Moje')));
    await settle();
    expect(shell.called('clips_feed').map((c) => c.args)).toEqual([
      { offset: 0, hashtag: '', player: '', mine: false },
      { offset: 0, hashtag: '', player: 'Notch', mine: false },
      { offset: 0, hashtag: 'pvp', player: '', mine: false },
      { offset: 0, hashtag: '', player: '', mine: true },
    ]);
    expect(document.querySelector('.feed-empty').textContent).toBe('Zatím tu nic není. Publikuj svůj klip ze záložky „Moje klipy“.');
  });

  test('a late answer of an earlier search does not replace the latest one', async () => {
    const answers = [];
    await openFeed({ clips_feed: () => new Promise((r) => answers.push(r)) });
    expect(screen.getByText('Načítám feed…')).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByText('Moje')));
    await act(async () => answers[1]({ clips: [feedClip('mine-1', { mine: true })] }));
    await act(async () => answers[0]({ clips: [feedClip('old-1'), feedClip('old-2')] }));
    await settle();
    expect([...document.querySelectorAll('.feed-card .clip-name')].map((n) => n.textContent)).toEqual(['Clip mine-1']);
  });

  test('cards: badge, tags, like; report with a dismissed prompt; delete after a yes; failures are toasts', async () => {
    const list = [
      feedClip('a', { hashtags: ['pvp'], tags: ['Steve'], description: 'gg' }),
      feedClip('b', { durationMs: 0, title: '', mine: true }),
    ];
    const { shell } = await openFeed({ clips_feed: { clips: list }, clips_like: { likes: 4, liked: true }, clips_report: null, clips_feed_delete: null });
    const [a, b] = document.querySelectorAll('.feed-card');
    expect(a.querySelector('.clip-len').textContent).toBe('12s');
    expect(b.querySelector('.clip-len')).toBeNull();
    expect(b.querySelector('.clip-name').textContent).toBe('Bez názvu');
    expect(a.querySelector('.feed-hash').textContent).toBe('#pvp');
    expect(a.querySelector('.feed-player').textContent).toBe('@Steve');
    expect(a.querySelector('.feed-owner').textContent).toBe('Alex · před 2 h');

    await act(async () => fireEvent.click(a.querySelector('.feed-like')));
    await settle();
    expect(shell.called('clips_like').at(-1).args).toEqual({ id: 'a' });
    expect(a.querySelector('.feed-like').classList.contains('on')).toBe(true);
    expect(a.querySelector('.feed-like').textContent).toBe('4');

    vi.stubGlobal('prompt', vi.fn(() => null));
    await act(async () => fireEvent.click(within(a).getByTitle('Nahlásit')));
    await settle();
    expect(window.prompt).toHaveBeenCalledWith('Proč klip nahlašuješ?');
    expect(shell.called('clips_report').at(-1).args).toEqual({ id: 'a', reason: '' });
    expect(lastToast()).toEqual(['success', 'Nahlášeno, díky']);

    vi.stubGlobal('confirm', vi.fn(() => false));
    fireEvent.click(within(b).getByTitle('Smazat'));
    expect(window.confirm).toHaveBeenCalledWith('Smazat tenhle klip z feedu?');
    expect(shell.called('clips_feed_delete')).toEqual([]);
    vi.stubGlobal('confirm', vi.fn(() => true));
    await act(async () => fireEvent.click(within(b).getByTitle('Smazat')));
    await settle();
    expect(shell.called('clips_feed_delete').at(-1).args).toEqual({ id: 'b' });
    expect(document.querySelectorAll('.feed-card').length).toBe(1);

    shell.handlers.clips_like = () => {
      throw 'Sign in to like clips';
    };
    await act(async () => fireEvent.click(a.querySelector('.feed-like')));
    await settle();
    expect(lastToast()).toEqual(['error', 'Sign in to like clips']);
    expect(a.querySelector('.feed-like').textContent).toBe('4');
  });

  test('the player plays the clip with its owner, age and tagged players', async () => {
    await openFeed({ clips_feed: { clips: [feedClip('a', { tags: ['Steve', 'Alex'] })] } }, { language: 'en' });
    await act(async () => fireEvent.click(document.querySelector('.feed-thumb')));
    const player = document.querySelector('.feed-player.modal');
    expect(player.querySelector('.modal-title').textContent).toBe('Clip a');
    expect(player.querySelector('.feed-video').getAttribute('src')).toBe('https://clips.example/a.mp4');
    expect(player.querySelector('.feed-player-line').textContent).toBe('Alex · 2 h ago · with @Steve @Alex');
  });

  test('a feed failure is an error toast and leaves the empty text', async () => {
    await openFeed(
      {
        clips_feed: () => {
          throw 'Not signed in';
        },
      },
      { language: 'en' },
    );
    expect(lastToast()).toEqual(['error', 'Not signed in']);
    expect(document.querySelector('.feed-empty').textContent).toBe('Nothing here yet. Publish a clip from the "My clips" tab.');
  });
});
