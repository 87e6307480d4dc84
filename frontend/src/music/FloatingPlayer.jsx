// The floating music player: what plays, its controls and progress, the list of players (or the
// companion app's panel), dragged anywhere and remembered there.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { media } from '../api.js';
import { tr } from '../i18n.js';
import { errText } from '../format.js';
import { useStore } from '../store.jsx';
import { Icon } from '../components/Icon.jsx';
import { discoClick, notesBurst } from '../extras/effects.js';
import { follow, lowFx, useMedia, useMediaPoller } from './mediaStore.js';
import { startCompanion } from './companionStore.js';
import { atFoot, bottomRoom, CLICK_SLOP, clampMove, forgetPlace, placeFromRect, placeStyle, readPlace, savePlace } from './placement.js';
import { fmtTime, livePosition, runPlayerCommand, useShown } from './shown.js';
import { CompanionPanel } from './CompanionPanel.jsx';

const POP_MS = 800;
const LIFT_AFTER_OPEN_MS = 470;
// Below this window height the player folds into its one row wherever it stands.
const SHORT_WINDOW = 700;

// Redraws every 250 ms (1 s with low effects) while playing and the page is visible.
function useTicker(active) {
  const [, setTick] = useState(0);
  useEffect(() => {
    if (!active) return undefined;
    const id = setInterval(() => {
      if (!document.hidden) setTick((n) => n + 1);
    }, lowFx() ? 1000 : 250);
    return () => clearInterval(id);
  }, [active]);
}

// How far the arrow keys move the seek line.
export const SEEK_STEP_SECS = 5;

// The seek line is a slider: the arrows move the track a few seconds, Home and End to its ends,
// and a screen reader reads the place as the times shown beside it.
export function ProgressBar({ state, at, onSeek }) {
  useTicker(state.playing);
  const pos = livePosition(state, at);
  const frac = state.duration > 0 ? Math.min(1, pos / state.duration) : 0;
  const seek = (e) => {
    if (!state.canSeek) return;
    const r = e.currentTarget.getBoundingClientRect();
    const f = r.width > 0 ? Math.min(1, Math.max(0, (e.clientX - r.left) / r.width)) : 0;
    onSeek(Math.round(f * state.duration));
  };
  const key = (e) => {
    if (!state.canSeek || e.altKey || e.ctrlKey || e.metaKey) return;
    const to = {
      ArrowLeft: pos - SEEK_STEP_SECS,
      ArrowDown: pos - SEEK_STEP_SECS,
      ArrowRight: pos + SEEK_STEP_SECS,
      ArrowUp: pos + SEEK_STEP_SECS,
      Home: 0,
      End: state.duration,
    }[e.key];
    if (to === undefined) return;
    e.preventDefault();
    onSeek(Math.round(Math.min(state.duration, Math.max(0, to))));
  };
  return (
    <div className="mp-bar">
      <span className="t" aria-hidden="true">
        {fmtTime(pos)}
      </span>
      <div
        className={state.canSeek ? 'line' : 'line fixed'}
        role="slider"
        tabIndex={state.canSeek ? 0 : -1}
        aria-label={tr('Pozice ve skladbě', 'Position in the track')}
        aria-valuemin={0}
        aria-valuemax={Math.round(state.duration)}
        aria-valuenow={Math.round(Math.min(pos, state.duration))}
        aria-valuetext={tr(`${fmtTime(pos)} z ${fmtTime(state.duration)}`, `${fmtTime(pos)} of ${fmtTime(state.duration)}`)}
        aria-disabled={state.canSeek ? undefined : true}
        onClick={seek}
        onKeyDown={key}
      >
        <i style={{ width: `${frac * 100}%` }} />
      </div>
      <span className="t" aria-hidden="true">
        {fmtTime(state.duration)}
      </span>
    </div>
  );
}

function SessionList({ state, prefer, onPick }) {
  const sessions = state?.sessions ?? [];
  return (
    <div className="mp-sessions">
      <div className="mp-head">{tr('Co hraje', "What's playing")}</div>
      {sessions.map((s) => (
        <button key={s.id} className={s.id === state?.id ? 'pl now' : 'pl'} onClick={() => onPick(s.id)}>
          <span className="pl-ico">{(s.source || '?').slice(0, 1).toUpperCase()}</span>
          <span className="pl-text">
            <b>{s.source}</b>
            <small>
              <Icon name={s.playing ? 'play' : 'pause'} size={11} /> {s.title || '—'}
            </small>
          </span>
        </button>
      ))}
      {prefer && (
        <button className="pl auto" onClick={() => onPick(null)}>
          <span className="pl-ico">A</span>
          <span className="pl-text">
            <b>{tr('Automaticky', 'Automatic')}</b>
            <small>{tr('Ukazuj to, co zrovna hraje', 'Show whatever is playing')}</small>
          </span>
        </button>
      )}
    </div>
  );
}

export function FloatingPlayer() {
  const { toast } = useStore();
  const { hidden, prefer } = useMedia();
  const shown = useShown();
  const { state, at, companion } = shown;
  const [open, setOpen] = useState(false);
  const [popping, setPopping] = useState(false);
  const [changed, setChanged] = useState(0);
  const [place, setPlace] = useState(() => readPlace());
  const [style, setStyle] = useState(null);
  const [compact, setCompact] = useState(false);
  const ref = useRef(null);
  const coverRef = useRef(null);
  const drag = useRef(null);
  const suppressClick = useRef(false); // the click that ends a drag started on the cover
  const lastTrack = useRef(undefined);
  const timers = useRef([]);

  useMediaPoller();
  useEffect(() => startCompanion(), []);
  useEffect(() => () => timers.current.forEach(clearTimeout), []);
  const later = useCallback((fn, ms) => timers.current.push(setTimeout(fn, ms)), []);

  // A new track (not the first) replays the text's animation and lets notes rise from the cover.
  const trackKey = state ? `${state.id}\u0000${state.title}\u0000${state.artist}` : null;
  useEffect(() => {
    if (trackKey === null) return;
    const first = lastTrack.current === undefined;
    const same = lastTrack.current === trackKey;
    lastTrack.current = trackKey;
    if (first || same) return;
    setChanged((n) => n + 1);
    if (coverRef.current) notesBurst(coverRef.current);
  }, [trackKey]);

  // The place, applied against the window and the player's own size, again on every resize.
  // Standing on the bottom edge it folds into one row, so the band the page area leaves it there
  // stays low. That band follows its closed size: an opened list lies over the page.
  const openRef = useRef(open);
  openRef.current = open;
  const apply = useCallback(() => {
    const el = ref.current;
    if (!el) return;
    const win = { w: window.innerWidth, h: window.innerHeight };
    const size = { w: el.offsetWidth, h: el.offsetHeight };
    setStyle(placeStyle(place, win, size));
    setCompact(atFoot(place, win, size) || win.h <= SHORT_WINDOW);
    if (!openRef.current) setPlayerRoom(bottomRoom(place, win, size));
  }, [place]);
  // Layout effects, not passive ones: when the shell's tree is rebuilt (a language change) the
  // leaving player's clean-up must run before the arriving one sets the room, not after it.
  useLayoutEffect(() => (hidden ? setPlayerRoom(0) : undefined), [hidden]);
  useLayoutEffect(() => () => setPlayerRoom(0), []);
  useLayoutEffect(() => {
    apply();
    window.addEventListener('resize', apply);
    const ro = typeof ResizeObserver !== 'undefined' && ref.current ? new ResizeObserver(apply) : null;
    if (ro) ro.observe(ref.current);
    return () => {
      window.removeEventListener('resize', apply);
      if (ro) ro.disconnect();
    };
  }, [apply, hidden]);

  const toggleList = () => {
    const next = !open;
    setOpen(next);
    setPopping(true);
    later(() => setPopping(false), POP_MS);
    // Opened while placed by its top edge: lift it just enough to stay inside the window.
    if (next && place && place.ay === 't') {
      later(() => {
        const el = ref.current;
        if (!el) return;
        const r = el.getBoundingClientRect();
        const over = r.bottom - (window.innerHeight - 16);
        if (over > 0) setPlace((p) => (p && p.ay === 't' ? { ...p, dy: Math.max(16, p.dy - over) } : p));
      }, LIFT_AFTER_OPEN_MS);
    }
  };

  const onPointerDown = (e) => {
    if (e.button !== 0 || !ref.current) return;
    const rect = ref.current.getBoundingClientRect();
    drag.current = { x: e.clientX, y: e.clientY, rect, dx: 0, dy: 0, frame: 0, fromCover: e.currentTarget === coverRef.current };
    ref.current.classList.add('dragging');
    ref.current.classList.remove('snap');
    window.addEventListener('pointermove', onPointerMove);
    window.addEventListener('pointerup', onPointerUp, { once: true });
  };
  const onPointerMove = (e) => {
    const d = drag.current;
    if (!d) return;
    const win = { w: window.innerWidth, h: window.innerHeight };
    const m = clampMove(d.rect, win, e.clientX - d.x, e.clientY - d.y);
    d.dx = m.dx;
    d.dy = m.dy;
    d.moved = Math.max(d.moved ?? 0, Math.abs(e.clientX - d.x) + Math.abs(e.clientY - d.y));
    if (d.frame) return;
    d.frame = requestAnimationFrame(() => {
      d.frame = 0;
      if (ref.current) ref.current.style.transform = `translate(${d.dx}px, ${d.dy}px)`;
    });
  };
  const onPointerUp = () => {
    window.removeEventListener('pointermove', onPointerMove);
    const d = drag.current;
    drag.current = null;
    const el = ref.current;
    if (!d || !el) return;
    if (d.frame) cancelAnimationFrame(d.frame);
    el.classList.remove('dragging');
    el.style.transform = '';
    if ((d.moved ?? 0) <= CLICK_SLOP) return;
    const win = { w: window.innerWidth, h: window.innerHeight };
    const next = placeFromRect({ ...rectOf(d.rect), left: d.rect.left + d.dx, top: d.rect.top + d.dy }, win);
    el.classList.add('snap');
    savePlace(next);
    setPlace(next);
    if (d.fromCover) suppressClick.current = true;
  };

  const resetPlace = () => {
    forgetPlace();
    setPlace(null);
  };

  const cmd = (command, value) => runPlayerCommand(shown, command, value, toast);
  const openApp = () => media.openMusicApp().catch((e) => toast(errText(e), 'error'));

  if (hidden) return null;
  const hint = tr('Pusť si hudbu v Ombrescau, Spotify nebo prohlížeči.', 'Play music in Ombresca, Spotify or a browser.');
  const sessions = state?.sessions ?? [];
  const classes = ['mplayer', compact && 'compact', open && 'open', popping && 'popping', !state?.playing && 'paused'].filter(Boolean);
  return (
    <div className={classes.join(' ')} ref={ref} style={style ?? undefined} data-testid="mplayer">
      <div
        className="mp-grip"
        title={tr('Přetáhni přehrávač kamkoli · dvojklik = zpět do rohu', 'Drag the player anywhere · double-click = back to the corner')}
        onPointerDown={onPointerDown}
        onDoubleClick={resetPlace}
      />
      {state ? (
        <>
          <div className="mp-row">
            <div
              className="mp-cover"
              ref={coverRef}
              style={state.thumb ? { backgroundImage: `url("${String(state.thumb).replace(/"/g, '%22')}")` } : undefined}
              onPointerDown={onPointerDown}
              onClick={() => {
                if (suppressClick.current) {
                  suppressClick.current = false;
                  return;
                }
                discoClick();
              }}
            >
              {!state.thumb && <Icon name="music" size={22} />}
            </div>
            <div className="mp-track" key={changed}>
              <b className={changed ? 'swap' : undefined}>{state.title || tr('Neznámá skladba', 'Unknown track')}</b>
              <small>{[state.artist, state.album].filter(Boolean).join(' · ') || state.source}</small>
            </div>
            <div className="mp-ctrl">
              <button aria-label={tr('Předchozí', 'Previous')} title={tr('Předchozí', 'Previous')} disabled={!state.canPrev} onClick={() => cmd('previous')}>
                <Icon name="skipback" size={16} />
              </button>
              <button
                className="pp"
                aria-label={state.playing ? tr('Pauza', 'Pause') : tr('Přehrát', 'Play')}
                title={state.playing ? tr('Pauza', 'Pause') : tr('Přehrát', 'Play')}
                onClick={() => cmd('playPause')}
              >
                <Icon name={state.playing ? 'pause' : 'play'} size={16} />
              </button>
              <button aria-label={tr('Další', 'Next')} title={tr('Další', 'Next')} disabled={!state.canNext} onClick={() => cmd('next')}>
                <Icon name="skipfwd" size={16} />
              </button>
            </div>
          </div>
          {state.duration > 0 && <ProgressBar state={state} at={at} onSeek={(secs) => cmd('seek', secs)} />}
        </>
      ) : (
        <div className="mp-empty">
          <div className="mp-cover idle">
            <Icon name="music" size={22} />
          </div>
          <div className="mp-track">
            <b>{tr('Nic nehraje', 'Nothing playing')}</b>
            <small title={hint}>{hint}</small>
          </div>
          <button className="btn primary sm" onClick={openApp}>
            Ombresca
          </button>
        </div>
      )}
      <div className="mp-tabs">
        <button className={open && !companion ? 'on' : undefined} title={state?.source || tr('Přehrávače', 'Players')} onClick={toggleList}>
          <Icon name="volume" size={14} />
          <span>{state?.source || tr('Přehrávače', 'Players')}</span>
          {sessions.length > 1 && <span className="mp-count">{sessions.length}</span>}
        </button>
        <button className={open && companion ? 'on' : undefined} title={tr('Vybrat písničku', 'Pick a song')} onClick={companion ? toggleList : openApp}>
          <Icon name="search" size={14} />
          <span>{tr('Vybrat písničku', 'Pick a song')}</span>
        </button>
      </div>
      {open && (
        <div className="mp-lists">
          {companion ? (
            <CompanionPanel />
          ) : (
            <SessionList
              state={state}
              prefer={prefer}
              onPick={(id) => {
                follow(id);
                setOpen(false);
              }}
            />
          )}
        </div>
      )}
    </div>
  );
}

// The band kept for the player at the window's foot: the page area ends above it and the toasts
// stand above it (see .page-wrap and .toasts). A page read to its end stays at its end as the band
// appears.
const setPlayerRoom = (px) => {
  const root = document.documentElement;
  const value = px > 0 ? `${px}px` : '';
  if (root.style.getPropertyValue('--player-room') === value) return;
  const wrap = document.querySelector('.page-wrap');
  const atEnd = !!wrap && wrap.scrollTop > 0 && wrap.scrollTop + wrap.clientHeight >= wrap.scrollHeight - 1;
  if (value) root.style.setProperty('--player-room', value);
  else root.style.removeProperty('--player-room');
  if (atEnd) wrap.scrollTop = wrap.scrollHeight;
};

const rectOf = (r) => ({ left: r.left, top: r.top, width: r.width, height: r.height });
