// The companion music app Ombresca as the page sees it: the link's status, its player, the
// lyric line and a queue revision, kept current by the native side's events.
import { useSyncExternalStore } from 'react';
import { listen, ombresca } from '../api.js';

export const STATUS_EVERY_MS = 15000;

const initial = () => ({ status: null, player: null, lyricLine: null, lyricTrack: null, queueRev: 0 });

let store = initial();
const subscribers = new Set();
const put = (patch) => {
  store = { ...store, ...patch };
  for (const fn of subscribers) fn();
};

export const getCompanion = () => store;
export const subscribeCompanion = (fn) => {
  subscribers.add(fn);
  return () => subscribers.delete(fn);
};
export const useCompanion = () => useSyncExternalStore(subscribeCompanion, getCompanion);

// Connected and allowed to report the player.
export const companionReady = (status) =>
  !!status?.connected && Array.isArray(status.grantedScopes) && status.grantedScopes.includes('player:read');

export const displayTitle = (item) => item?.title || item?.name || '';
export const displayArtist = (item) => {
  const names = (item?.artists ?? []).map((a) => a?.name).filter(Boolean);
  if (names.length) return names.join(', ');
  return item?.author || item?.podcast?.title || '';
};

// The companion's current item as a media state, with the time its position was taken.
export const companionMedia = (player) => {
  const item = player?.item;
  if (!item) return null;
  return {
    state: {
      id: 'ombresca',
      source: 'Ombresca',
      title: displayTitle(item),
      artist: displayArtist(item),
      album: item.album?.title ?? '',
      thumb: item.thumbnailUrl ?? null,
      thumbKey: item.id,
      position: (player.positionMs ?? 0) / 1000,
      duration: player.durationMs ? player.durationMs / 1000 : 0,
      playing: player.status === 'playing' || player.status === 'buffering',
      canNext: !!player.canGoNext,
      canPrev: !!player.canGoPrevious,
      canSeek: true,
      sessions: [],
    },
    at: player.positionAt ?? Date.now(),
  };
};

const stamped = (player) => (player && player.positionAt == null ? { ...player, positionAt: Date.now() } : player);

// One notification of the companion app.
export const applyCompanionEvent = ({ method, params }) => {
  const p = params ?? {};
  switch (method) {
    case 'player.stateChanged':
      put({ player: stamped(params) });
      break;
    case 'player.trackChanged':
      if (store.player) put({ player: { ...store.player, item: p.item } });
      break;
    case 'player.position':
      if (store.player) {
        put({
          player: {
            ...store.player,
            positionMs: p.positionMs,
            positionAt: p.positionAt ?? Date.now(),
            durationMs: p.durationMs,
            status: p.status,
          },
        });
      }
      break;
    case 'lyrics.line':
      put({ lyricLine: p.lineIndex, lyricTrack: p.trackId });
      break;
    case 'queue.changed':
      put({ queueRev: store.queueRev + 1 });
      break;
    default:
      break;
  }
};

let fetched = false;
let fetching = false;

// The player's state, asked once the companion is ready; a failure lets a later fetch try again.
const fetchPlayer = () => {
  if (fetched || fetching || !companionReady(store.status)) return;
  fetching = true;
  ombresca.call('player.getState').then(
    (player) => {
      fetching = false;
      fetched = true;
      put({ player: stamped(player) });
    },
    () => {
      fetching = false;
    },
  );
};

export const setCompanionStatus = (status) => put({ status });

// Pushed statuses arrive in the order of their changes, so once one has come they are the truth
// for everything they carry; an answer to `ombresca_status` may have been taken before the last
// push (a refresh racing the link coming up) and then adds only `available` and `registered`,
// which pushes never carry.
let pushed = false;
export const applyPolledStatus = (s) => {
  if (!pushed || !store.status || !s) {
    put({ status: s });
    return;
  }
  put({ status: { ...store.status, available: s.available, registered: s.registered } });
};

let started = false;

// Once per page, and only inside the desktop shell.
export const startCompanion = () => {
  if (started || typeof window === 'undefined' || !window.__CV__) return;
  started = true;
  ombresca.status().then(
    (s) => {
      applyPolledStatus(s);
      fetchPlayer();
    },
    () => {},
  );
  listen('ombresca-status', (e) => {
    // Pushed statuses carry `available` and `registered` as false: only the command fills them.
    const { available: _a, registered: _r, ...rest } = e.payload ?? {};
    pushed = true;
    put({ status: { ...(store.status ?? {}), ...rest } });
    fetchPlayer();
  }).catch(() => {});
  listen('ombresca', (e) => e.payload && applyCompanionEvent(e.payload)).catch(() => {});
  setInterval(() => {
    ombresca.status().then(
      (s) => {
        applyPolledStatus(s);
        fetchPlayer();
      },
      () => {},
    );
  }, STATUS_EVERY_MS);
};

export const resetCompanionForTests = () => {
  store = initial();
  started = false;
  pushed = false;
  fetched = false;
  fetching = false;
};
