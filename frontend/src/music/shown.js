// What the player shows and how its buttons act: the companion app's item when it is ready and
// has one, else the desktop's MPRIS state.
import { media, ombresca } from '../api.js';
import { errText } from '../format.js';
import { companionMedia, companionReady, useCompanion } from './companionStore.js';
import { getMedia, refreshSoon, useMedia } from './mediaStore.js';

export const shownFrom = (mediaStore, companionStore) => {
  const comp = companionReady(companionStore.status) ? companionMedia(companionStore.player) : null;
  if (comp) return { ...comp, companion: true };
  return { state: mediaStore.state, at: mediaStore.at, companion: false };
};

export const useShown = () => shownFrom(useMedia(), useCompanion());

// Minutes, a colon and two-digit seconds.
export const fmtTime = (secs) => {
  const s = Math.max(0, Math.floor(Number.isFinite(secs) ? secs : 0));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
};

// The position now: the reading advanced by the time since it was taken while playing.
export const livePosition = (state, at, now = Date.now()) => {
  if (!state) return 0;
  if (!state.playing) return state.position;
  return Math.min(state.duration, state.position + (Math.max(now, at) - at) / 1000);
};

const COMPANION_METHOD = { playPause: 'player.toggle', next: 'player.next', previous: 'player.previous' };

// One player button: the companion's method, or the desktop command followed by a fresh reading.
export const runPlayerCommand = (shown, command, value, toast) => {
  if (shown.companion) {
    const method = command === 'seek' ? 'player.seek' : COMPANION_METHOD[command];
    const params = command === 'seek' ? { positionMs: Math.round(value * 1000) } : null;
    return ombresca.call(method, params).then(
      () => {},
      (e) => toast(errText(e), 'error'),
    );
  }
  const prefer = shown.state?.id ?? getMedia().prefer ?? null;
  return media.command(command, command === 'seek' ? value : null, prefer).then(
    () => refreshSoon(),
    (e) => {
      toast(errText(e), 'error');
      refreshSoon();
    },
  );
};
