import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { win } from '../api.js';
import { tr } from '../i18n.js';
import { normalizeUiOptions, useStore } from '../store.jsx';
import { FEATURED_SERVERS } from '../config.js';
import { Icon } from '../components/Icon.jsx';
import { DownloadsPill } from '../layers/DownloadsPill.jsx';
import { UpdatePill } from '../layers/UpdatePill.jsx';
import { requestPalette } from '../layers/Palette.jsx';
import { ServerLogo, useQuickJoin } from '../pages/home/QuickJoin.jsx';
import { serverTitle } from '../streamer.js';

// A press on a drag region (not on a control inside it) moves the window; a double click maximises.
export const dragHandlers = {
  onMouseDown: (e) => {
    if (e.button !== 0 || e.target.closest('button, input, a, .no-drag')) return;
    if (e.detail > 1) return;
    win.startDragging().catch(() => {});
  },
  onDoubleClick: (e) => {
    if (e.target.closest('button, input, a, .no-drag')) return;
    win.toggleMaximize().catch(() => {});
  },
};

// Whether the window is maximised, asked again whenever its size changes (a maximise or restore,
// from the button, a double click or the window manager, always resizes the page).
function useMaximized(enabled) {
  const [maximized, setMaximized] = useState(false);
  useEffect(() => {
    if (!enabled) return undefined;
    let live = true;
    const ask = () =>
      win.isMaximized().then(
        (v) => live && setMaximized(v === true),
        () => {},
      );
    ask();
    window.addEventListener('resize', ask);
    return () => {
      live = false;
      window.removeEventListener('resize', ask);
    };
  }, [enabled]);
  return maximized;
}

export function WindowButtons({ maximize = true }) {
  const maximized = useMaximized(maximize);
  const maxLabel = maximized ? tr('Obnovit', 'Restore') : tr('Maximalizovat', 'Maximize');
  return (
    <div className="win-btns">
      <button className="win-btn" aria-label={tr('Minimalizovat', 'Minimize')} title={tr('Minimalizovat', 'Minimize')} onClick={() => win.minimize().catch(() => {})}>
        <Icon name="minus" size={15} />
      </button>
      {maximize && (
        <button className="win-btn" aria-label={maxLabel} title={maxLabel} aria-pressed={maximized} onClick={() => win.toggleMaximize().catch(() => {})}>
          <Icon name={maximized ? 'restore' : 'square'} size={13} />
        </button>
      )}
      <button className="win-btn close" aria-label={tr('Zavřít', 'Close')} title={tr('Zavřít', 'Close')} onClick={() => win.close().catch(() => {})}>
        <Icon name="x" size={15} />
      </button>
    </div>
  );
}

// The logos are pixel art drawn 32 px high: shown at that height, one picture pixel to one screen
// pixel, the small subtitle under the name stays sharp.
export const TITLE_LOGO_HEIGHT = 32;

// The featured servers the user keeps visible and up to three of their own, one click to join.
function QuickJoinBar({ ui, streamer, fit }) {
  const { join, dialog } = useQuickJoin();
  const label = (s) => serverTitle(s, streamer);
  const servers = [...FEATURED_SERVERS.filter((s) => !ui.quickHidden.includes(s.id)), ...ui.quickCustom];
  if (!servers.length) return null;
  if (!fit) return dialog ?? null;
  return (
    <div className="tb-quick no-drag">
      {servers.map((s) => (
        <button key={s.id} className="pill tb-server" title={`${tr('Připojit', 'Join')}: ${label(s)}`} aria-label={`${tr('Připojit', 'Join')}: ${label(s)}`} onClick={() => join(s)}>
          {s.logo ? <ServerLogo server={s} height={TITLE_LOGO_HEIGHT} /> : <span>{label(s)}</span>}
        </button>
      ))}
      {dialog}
    </div>
  );
}

// Narrower than this, the search field gives its room back: the quick-join logos leave the bar.
export const SEARCH_MIN = 180;
// The least drag stretch (as in the style sheet's .tb-drag).
const DRAG_MIN = 80;

// Whether the quick-join logos fit: they leave once the search field, which shrinks to keep the
// drag stretch, falls under its least width, and come back when the room the field and the
// stretch have beyond their least widths holds them again. Watching both sees a resized window
// and pills that come and go.
function useLogosFit(searchRef, dragRef) {
  const [fit, setFit] = useState(true);
  const shown = useRef(true);
  const need = useRef(0);
  useLayoutEffect(() => {
    const search = searchRef.current;
    const drag = dragRef.current;
    if (!search || !drag || typeof ResizeObserver === 'undefined') return undefined;
    const check = () => {
      const w = search.getBoundingClientRect().width;
      if (shown.current) {
        const quick = search.parentElement?.querySelector('.tb-quick');
        const qw = quick ? quick.getBoundingClientRect().width : 0;
        if (qw > 0) need.current = qw + parseFloat(getComputedStyle(search.parentElement).columnGap || '0');
        if (w < SEARCH_MIN && qw > 0) {
          shown.current = false;
          setFit(false);
        }
      } else if (w - SEARCH_MIN + drag.getBoundingClientRect().width - DRAG_MIN >= need.current) {
        shown.current = true;
        setFit(true);
      }
    };
    const watch = new ResizeObserver(check);
    watch.observe(search);
    watch.observe(drag);
    return () => watch.disconnect();
  }, [searchRef, dragRef]);
  return fit;
}

export function TitleBar() {
  const { back, forward, canBack, canForward, settings } = useStore();
  const search = useRef(null);
  const drag = useRef(null);
  const logosFit = useLogosFit(search, drag);
  return (
    <header className="titlebar drag" {...dragHandlers}>
      <div className="tb-nav">
        <button className="win-btn" disabled={!canBack} aria-label={tr('Zpět', 'Back')} title={tr('Zpět', 'Back')} onClick={back}>
          <Icon name="left" size={16} />
        </button>
        <button className="win-btn" disabled={!canForward} aria-label={tr('Vpřed', 'Forward')} title={tr('Vpřed', 'Forward')} onClick={forward}>
          <Icon name="right" size={16} />
        </button>
      </div>
      <button className="tb-search" ref={search} onClick={requestPalette}>
        <Icon name="search" size={15} />
        <span>{tr('Hledat instance, mody, kamarády…', 'Search instances, mods, friends…')}</span>
        <span className="kbd">Ctrl K</span>
      </button>
      <div className="tb-drag drag" ref={drag} />
      {settings && <QuickJoinBar ui={normalizeUiOptions(settings.ui)} streamer={!!settings.streamerMode} fit={logosFit} />}
      {settings?.streamerMode && (
        <span className="badge streamer" title={tr('Streamer mód je zapnutý', 'Streamer mode is on')}>
          <Icon name="eyeoff" size={13} /> STREAMER
        </span>
      )}
      <DownloadsPill />
      <UpdatePill />
      <WindowButtons />
    </header>
  );
}
