// What the desktop plays (MPRIS through `media_state`), shared by the floating player and the
// sidebar's music button: one store and one poller for the whole page.
import { useEffect, useSyncExternalStore } from 'react';
import { media } from '../api.js';

export const HIDDEN_KEY = 'cv.player.hidden';
export const SOURCE_KEY = 'cv.media.source';
export const REFRESH_AFTER_COMMAND_MS = 150;

// Local storage that never fails visibly.
export const storage = {
  get(key) {
    try {
      return localStorage.getItem(key);
    } catch {
      return null;
    }
  },
  set(key, value) {
    try {
      localStorage.setItem(key, value);
    } catch {
      /* a full or blocked storage only loses the preference */
    }
  },
  remove(key) {
    try {
      localStorage.removeItem(key);
    } catch {
      /* as above */
    }
  },
};

export const lowFx = () => typeof document !== 'undefined' && document.documentElement.classList.contains('lowfx');

// The wait before the next poll: quicker while something plays, slower with low effects.
export const pollDelay = (playing, low) => (playing ? (low ? 2000 : 1000) : low ? 5000 : 3000);

const SAME_KEYS = ['id', 'title', 'artist', 'playing', 'thumbKey', 'thumb', 'duration', 'canNext', 'canPrev', 'canSeek'];

// True when `next` would show nothing new over `prev` (taken at `at`): the same track and
// controls, and a position where the running clock expected it (within 2 s).
export const sameMedia = (prev, next, now, at) => {
  if (prev == null && next == null) return true;
  if (prev == null || next == null) return false;
  if (SAME_KEYS.some((k) => prev[k] !== next[k])) return false;
  const a = prev.sessions ?? [];
  const b = next.sessions ?? [];
  if (a.length !== b.length) return false;
  if (a.some((s, i) => s.id !== b[i].id || s.title !== b[i].title || s.playing !== b[i].playing)) return false;
  const expected = prev.position + (prev.playing ? (now - at) / 1000 : 0);
  return Math.abs(expected - next.position) < 2;
};

const initial = () => ({
  state: null,
  at: 0,
  hidden: storage.get(HIDDEN_KEY) === '1',
  prefer: storage.get(SOURCE_KEY),
});

let store = initial();
let art = null; // { thumbKey, thumb }: the picture already received for a track
const subscribers = new Set();

const put = (patch) => {
  store = { ...store, ...patch };
  for (const fn of subscribers) fn();
};

export const getMedia = () => store;
export const subscribeMedia = (fn) => {
  subscribers.add(fn);
  return () => subscribers.delete(fn);
};
export const useMedia = () => useSyncExternalStore(subscribeMedia, getMedia);

export const setHidden = (hidden) => {
  storage.set(HIDDEN_KEY, hidden ? '1' : '0');
  put({ hidden });
};

// Follows one session (its bus name), or whatever plays (null).
export const follow = (id) => {
  if (id == null) storage.remove(SOURCE_KEY);
  else storage.set(SOURCE_KEY, id);
  put({ prefer: id ?? null });
};

// The answer with the art the page already holds: a picture crosses the command boundary once
// per track, and later answers carry only its key.
const withArt = (answer) => {
  if (answer == null) return null;
  if (!art || answer.thumbKey !== art.thumbKey || answer.thumb) art = { thumbKey: answer.thumbKey, thumb: answer.thumb ?? null };
  return { ...answer, thumb: art.thumb };
};

const knownThumb = () => (art && art.thumb ? art.thumbKey : null);

export const applyAnswer = (answer, now = Date.now()) => {
  const next = withArt(answer);
  if (!sameMedia(store.state, next, now, store.at)) put({ state: next, at: now });
};

export const pollOnce = () =>
  media.state(store.prefer, knownThumb()).then(
    (answer) => applyAnswer(answer),
    () => {
      if (store.state !== null) put({ state: null, at: Date.now() });
    },
  );

// After a media command: a fresh reading, stored when there is one.
export const refreshSoon = () =>
  setTimeout(() => {
    media.state(store.prefer, knownThumb()).then(
      (answer) => {
        if (answer != null) put({ state: withArt(answer), at: Date.now() });
      },
      () => {},
    );
  }, REFRESH_AFTER_COMMAND_MS);

// The poller: one loop for the page, however many parts use it.
let users = 0;
let timer = null;

const schedule = () => {
  clearTimeout(timer);
  timer = setTimeout(tick, pollDelay(!!store.state?.playing, lowFx()));
};

async function tick() {
  if (!document.hidden) await pollOnce();
  if (users > 0) schedule();
}

const onVisibility = () => {
  if (!document.hidden && users > 0) tick();
};

export const startPoller = () => {
  users += 1;
  if (users === 1) {
    document.addEventListener('visibilitychange', onVisibility);
    tick();
  }
  return () => {
    users -= 1;
    if (users === 0) {
      clearTimeout(timer);
      timer = null;
      document.removeEventListener('visibilitychange', onVisibility);
    }
  };
};

export const useMediaPoller = () => useEffect(() => startPoller(), []);

export const resetMediaForTests = () => {
  clearTimeout(timer);
  timer = null;
  users = 0;
  art = null;
  store = initial();
};
