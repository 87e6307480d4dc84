// The clip player and trim editor, opened from the clips page: points, keys, the trim request,
// replacing the source, renaming, and what a running trim blocks.
import { act, fireEvent, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { setLang } from '../../src/i18n.js';
import ClipsPage from '../../src/pages/clips/ClipsPage.jsx';
import { lastToast, renderPage, settle, setupPageTest } from './helpers.jsx';
import { clip, clipsHandlers, stubClipBytes } from './clipsFixtures.js';

let blobs;
beforeEach(() => {
  setupPageTest();
  blobs = stubClipBytes(vi);
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  setLang('cs');
});

const editor = () => document.querySelector('.clip-editor');
const video = () => document.querySelector('.ce-video');
// The file the video plays: the one whose bytes its object address holds.
const shownFile = () => blobs.get(video().getAttribute('src')) ?? video().getAttribute('src');
const selection = () => document.querySelector('.ce-len').textContent;
const key = (code, extra = {}) => act(async () => fireEvent.keyDown(document.activeElement ?? window, { code, key: code.replace(/^Key/, '').toLowerCase(), ...extra }));
// The video as the web view reports it: its own duration and a playhead the editor reads.
const loaded = async (duration) => {
  Object.defineProperty(video(), 'duration', { value: duration, configurable: true });
  await act(async () => fireEvent.loadedMetadata(video()));
};
const at = (t) => {
  video().currentTime = t;
  fireEvent.timeUpdate(video());
};

// An 8-second selection saved over the source clip.
async function trimReplacing() {
  await loaded(30);
  at(8);
  await key('KeyO');
  fireEvent.click(screen.getByLabelText('Nahradit originál'));
  await act(async () => fireEvent.click(screen.getByText('Uložit střih')));
  await settle();
}

async function openEditor(list, handlers = {}) {
  const r = await renderPage(<ClipsPage />, clipsHandlers(list, { clips_strip: '/clips/.thumbs/strip.jpg', ...handlers }));
  await act(async () => fireEvent.click(document.querySelector('.clip-card')));
  await settle();
  return r;
}

describe('clip editor', () => {
  test('opening: strip as the timeline, playback 250 ms later, range reset to the video duration', async () => {
    const c = clip('a', { duration: 0 });
    const { shell } = await openEditor([c]);
    expect(shell.called('clips_strip').at(-1).args).toEqual({ path: c.path });
    expect(document.querySelector('.ce-timeline .strip').style.backgroundImage).toContain('cv-file://localhost/clips/.thumbs/strip.jpg');
    expect(shownFile()).toBe(`cv-file://localhost${c.path}?v=${c.modified}`);
    expect(document.querySelector('.ce-name').value).toBe('a');
    expect(selection()).toBe('1.0 s'); // no duration known: one second
    const play = vi.spyOn(video(), 'play');
    await act(async () => vi.advanceTimersByTime(249));
    expect(play).not.toHaveBeenCalled();
    await act(async () => vi.advanceTimersByTime(1));
    expect(play).toHaveBeenCalledTimes(1);
    await loaded(42.5);
    expect(selection()).toBe('42.5 s');
    expect(document.querySelector('.ce-time').textContent).toBe('0:00.0 / 0:42.5');
  });

  test('keys set the points half a second apart, seek, mute; typing in the caption moves nothing', async () => {
    await openEditor([clip('a')]);
    await loaded(30);
    at(10);
    await key('KeyO');
    expect(selection()).toBe('10.0 s');
    at(9.9);
    await key('KeyI');
    expect(selection()).toBe('0.5 s'); // the in point stops 0.5 s before the out point
    at(3);
    await key('KeyI');
    expect(selection()).toBe('7.0 s');
    await key('ArrowLeft');
    expect(video().currentTime).toBe(1);
    await key('ArrowLeft');
    expect(video().currentTime).toBe(0);
    await key('ArrowRight', { shiftKey: true });
    expect(video().currentTime).toBeCloseTo(1 / 60);
    await key('KeyM');
    expect(video().muted).toBe(true);

    const caption = screen.getByPlaceholderText('Text přes klip (volitelné)');
    caption.focus();
    at(20);
    await key('KeyO');
    await key('KeyI');
    fireEvent.change(caption, { target: { value: 'io' } });
    expect(selection()).toBe('7.0 s');
    expect(caption.value).toBe('io');
    expect(screen.getByText('překóduje')).toBeTruthy();
    // Escape in the field does not close the editor.
    await key('Escape');
    expect(editor()).toBeTruthy();
  });

  test('dragging the left handle past the right one stops half a second before the out point', async () => {
    await openEditor([clip('a')]);
    await loaded(20);
    const line = document.querySelector('.ce-timeline');
    line.getBoundingClientRect = () => ({ left: 0, width: 200, top: 0, height: 50, right: 200, bottom: 50 });
    // The out point to 10 s by the right handle, then the left handle far past it.
    fireEvent.pointerDown(line.querySelector('.handle.r'), { clientX: 200, pointerId: 1 });
    await act(async () => fireEvent.pointerMove(line, { clientX: 100, pointerId: 1 }));
    await act(async () => fireEvent.pointerUp(line, { clientX: 100, pointerId: 1 }));
    expect(selection()).toBe('10.0 s');
    expect(video().currentTime).toBe(8.5); // the last 1.5 s before the cut are played
    fireEvent.pointerDown(line.querySelector('.handle.l'), { clientX: 0, pointerId: 1 });
    await act(async () => fireEvent.pointerMove(line, { clientX: 180, pointerId: 1 }));
    await act(async () => fireEvent.pointerUp(line, { clientX: 180, pointerId: 1 }));
    expect(selection()).toBe('0.5 s');
    expect(video().currentTime).toBe(9.5);
    // Scrubbing elsewhere seeks without moving the points.
    fireEvent.pointerDown(line, { clientX: 50, pointerId: 1 });
    await act(async () => fireEvent.pointerUp(line, { clientX: 50, pointerId: 1 }));
    expect(video().currentTime).toBe(5);
    expect(selection()).toBe('0.5 s');
  });

  test('the trim request carries range, audio, precise, speed and the trimmed caption; the result goes first', async () => {
    const c = clip('a', { audioTracks: 3 });
    const made = clip('a (trim)', { size: 1024 * 1024 });
    const { shell } = await openEditor([c, clip('b')], { clips_trim: made });
    await loaded(30);
    at(12);
    await key('KeyO');
    at(2.5);
    await key('KeyI');
    fireEvent.click(screen.getByText('Jen hra'));
    fireEvent.click(screen.getByText('2×'));
    fireEvent.click(screen.getByLabelText('Přesný střih'));
    fireEvent.change(screen.getByPlaceholderText('Text přes klip (volitelné)'), { target: { value: '  100% C:\\hra  ' } });
    await act(async () => fireEvent.click(screen.getByText('Uložit střih')));
    await settle();
    expect(shell.called('clips_trim').at(-1).args).toEqual({
      req: { path: c.path, start: 2.5, end: 12, audio: 'game', precise: true, replace: false, speed: 2, text: '100% C:\\hra' },
    });
    expect(lastToast()).toEqual(['success', 'Střih uložen · 1.0 MB']);
    expect([...document.querySelectorAll('.clip-card .clip-name')].map((n) => n.textContent)).toEqual(['a (trim)', 'a', 'b']);
    expect(document.querySelector('.ce-name').value).toBe('a (trim)');
  });

  test.each([
    [2, 'refused with the range message', 0],
    [3, 'sent as it stands', 1],
  ])('the full range with no choice on a %i-track clip is %s', async (tracks, _, sent) => {
    const { shell } = await openEditor([clip('a', { audioTracks: tracks })], { clips_trim: clip('a2') });
    await loaded(30);
    await act(async () => fireEvent.click(screen.getByText('Uložit střih')));
    await settle();
    expect(shell.called('clips_trim').length).toBe(sent);
    if (!sent) expect(lastToast()).toEqual(['error', 'Označ úsek na časové ose, nebo přidej efekt (rychlost / text)']);
  });

  test('replacing releases the video before the call and shows the trimmed clip in place of the source', async () => {
    const c = clip('a');
    const replaced = { ...c, size: 512, duration: 8, modified: c.modified + 5000 };
    let srcAtCall = 'unset';
    const { shell } = await openEditor([c, clip('b')], {
      clips_trim: () => {
        srcAtCall = video().getAttribute('src');
        return replaced;
      },
    });
    await trimReplacing();
    expect(srcAtCall).toBeNull();
    expect(shell.called('clips_trim').at(-1).args.req.replace).toBe(true);
    expect(lastToast()).toEqual(['success', 'Klip oříznut']);
    expect([...document.querySelectorAll('.clip-card .clip-name')].map((n) => n.textContent)).toEqual(['a', 'b']);
    expect(shownFile()).toBe(`cv-file://localhost${c.path}?v=${replaced.modified}`);
    expect(blobs.size).toBe(1); // the old bytes were let go
    expect(selection()).toBe('8.0 s');
  });

  test('a failed replace gives the video its source back and keeps the editor and its choices', async () => {
    const c = clip('a');
    await openEditor([c], {
      clips_trim: () => {
        throw 'ffmpeg exited with status 1';
      },
    });
    await trimReplacing();
    expect(lastToast()).toEqual(['error', 'Střih selhal: ffmpeg exited with status 1']);
    expect(shownFile()).toBe(`cv-file://localhost${c.path}?v=${c.modified}`);
    expect(screen.getByLabelText('Nahradit originál').checked).toBe(true);
    expect(selection()).toBe('8.0 s');
  });

  test('while a trim runs: the progress shows; Escape, the close button and the backdrop do nothing', async () => {
    let finish;
    const { shell } = await openEditor([clip('a')], { clips_trim: () => new Promise((r) => (finish = r)) });
    await loaded(30);
    at(5);
    await key('KeyO');
    await act(async () => fireEvent.click(screen.getByText('Uložit střih')));
    expect(screen.getByText('0 %')).toBeTruthy();
    await act(async () => shell.emit('clips-trim-progress', { path: '/x', pct: 41.6 }));
    expect(screen.getByText('42 %')).toBeTruthy();
    expect(screen.getByText('Publikovat do feedu').closest('button').disabled).toBe(true);
    document.body.focus();
    await key('Escape');
    fireEvent.click(screen.getByLabelText('Zavřít'));
    fireEvent.mouseDown(document.querySelector('.ce-overlay'));
    expect(editor()).toBeTruthy();
    await act(async () => finish(clip('a2')));
    await settle();
    expect(screen.getByText('Uložit střih')).toBeTruthy();
    fireEvent.mouseDown(document.querySelector('.ce-overlay'));
    expect(editor()).toBeNull();
  });

  test('renaming on blur replaces the entry; a blank or failed rename puts the name back', async () => {
    const c = clip('a');
    const renamed = { ...c, name: 'Clutch', path: c.path.replace('a.mp4', 'Clutch.mp4') };
    const { shell } = await openEditor([c], { clips_rename: renamed });
    const field = () => document.querySelector('.ce-name');
    fireEvent.change(field(), { target: { value: '   ' } });
    await act(async () => fireEvent.blur(field()));
    expect(field().value).toBe('a');
    expect(shell.called('clips_rename')).toEqual([]);

    fireEvent.change(field(), { target: { value: ' Clutch ' } });
    await act(async () => fireEvent.blur(field()));
    await settle();
    expect(shell.called('clips_rename').at(-1).args).toEqual({ path: c.path, name: 'Clutch' });
    expect(lastToast()).toEqual(['success', 'Přejmenováno']);
    expect(document.querySelector('.clip-card .clip-name').textContent).toBe('Clutch');
    expect(field().value).toBe('Clutch');

    shell.handlers.clips_rename = () => {
      throw 'A clip of that name exists';
    };
    fireEvent.change(field(), { target: { value: 'Other' } });
    await act(async () => fireEvent.blur(field()));
    await settle();
    expect(lastToast()).toEqual(['error', 'A clip of that name exists']);
    expect(field().value).toBe('Clutch');
  });

  test('deleting from the editor releases the video first and closes it on success only', async () => {
    const c = clip('a');
    let srcAtCall = 'unset';
    const { shell } = await openEditor([c], {
      clips_delete: () => {
        srcAtCall = video().getAttribute('src');
        throw 'busy';
      },
    });
    await act(async () => fireEvent.click(screen.getByLabelText('Smazat', { selector: '.ce-head button' })));
    await settle();
    expect(srcAtCall).toBeNull();
    expect(editor()).toBeTruthy();
    expect(shownFile()).toContain(c.path);
    shell.handlers.clips_delete = null;
    await act(async () => fireEvent.click(screen.getByLabelText('Smazat', { selector: '.ce-head button' })));
    await settle();
    expect(editor()).toBeNull();
    expect(document.querySelectorAll('.clip-card').length).toBe(0);
  });

  test('a clip that cannot be read or decoded shows the codec note', async () => {
    window.fetch.mockImplementation(async () => ({ ok: false, status: 403 }));
    const c = clip('a');
    await openEditor([c]);
    expect(video().getAttribute('src')).toBe(`cv-file://localhost${c.path}?v=${c.modified}`);
    await act(async () => fireEvent.error(video()));
    expect(document.querySelector('.ce-codec').textContent).toContain('chybí GStreamer „libav“');
  });
});
