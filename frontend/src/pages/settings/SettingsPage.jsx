import { useEffect, useRef, useState } from 'react';
import { tr } from '../../i18n.js';
import { useStore } from '../../store.jsx';
import { Icon } from '../../components/Icon.jsx';
import { showInRow } from '../../components/rowScroll.js';
import { SecretsCard } from '../../extras/Extras.jsx';
import { OmbrescaCard } from '../../music/OmbrescaCard.jsx';
import { Appearance } from './Appearance.jsx';
import { Layout } from './Layout.jsx';
import { QuickJoinSection } from './QuickJoinSection.jsx';
import { General } from './General.jsx';
import { Performance } from './Performance.jsx';
import { Integrations } from './Integrations.jsx';
import { About } from './About.jsx';

export const SECTIONS = [
  ['appearance', 'Vzhled', 'Appearance', 'image', Appearance],
  ['customize', 'Rozložení', 'Layout', 'layers', Layout],
  ['quick', 'Rychlé připojení', 'Quick join', 'server', QuickJoinSection],
  ['general', 'Obecné', 'General', 'settings', General],
  ['performance', 'Výkon', 'Performance', 'zap', Performance],
  ['integrations', 'Integrace', 'Integrations', 'share', Integrations],
  ['music', 'Hudba', 'Music', 'music', OmbrescaCard],
  ['secrets', 'Tajemství', 'Secrets', 'trophy', SecretsCard],
  ['about', 'O aplikaci', 'About', 'info', About],
];

const scrollToSection = (key, smooth) => {
  const el = document.getElementById('set-' + key);
  if (el && el.scrollIntoView) el.scrollIntoView({ behavior: smooth ? 'smooth' : 'auto', block: 'start' });
};

// The section being read: the last title (in page order) at or above the lower edge of the watched
// band, 30 % of the scroller's height below its top; the first section while every title lies
// lower. A step that jumps over the band still lands on the section it shows. At the page's end the
// last section is read, though its title may never reach the band.
export const sectionAt = (titles, height, origin = 0, atEnd = false) => {
  const drawn = titles.filter(([, top]) => Number.isFinite(top));
  if (atEnd && drawn.length) return drawn[drawn.length - 1][0];
  const edge = origin + height * 0.3;
  let key = titles.length ? titles[0][0] : null;
  for (const [k, top] of titles) if (top <= edge) key = k;
  return key;
};

// Scrolled to its end (a scroller with something to scroll).
const atEnd = (el) => el.scrollHeight - el.clientHeight > 1 && el.scrollTop >= el.scrollHeight - el.clientHeight - 1;

// In one column the list is a row that may scroll sideways: the lit entry is brought into it.
const showLitEntry = (row) => showInRow(row, row?.querySelector('.set-nav-item.on'));

// Keys that scroll the page (or move the focus, which may scroll it).
const SCROLL_KEYS = new Set(['PageDown', 'PageUp', 'ArrowDown', 'ArrowUp', 'Home', 'End', ' ', 'Tab']);

const titleRects = () =>
  SECTIONS.map(([key]) => {
    const r = document.getElementById('set-' + key)?.getBoundingClientRect();
    return [key, r ? r.top : Infinity, r ? r.bottom : Infinity];
  });

export default function SettingsPage({ nav }) {
  const { settings } = useStore();
  const [active, setActive] = useState(nav?.tab ?? 'appearance');
  const ready = !!settings;

  // The highlight follows scrolling: after each scroll (at most once a frame) the titles' live
  // positions decide. A chosen section (a click, or the page opened on it) stays lit through the
  // scroll that brings it up, even where it cannot reach the top, until the user scrolls.
  // A resized page area (the window, the sidebar) reflows the sections above the one being read:
  // the page keeps that section's title where it was (inside the watched band), or its end when it
  // was read to its end, again after each later reflow (the sidebar narrows a moment after the
  // window), until the user presses a key, the mouse or the wheel. The engine may clamp the scroll,
  // and report it, before the resize itself.
  const chosen = useRef(null);
  const held = useRef(null);
  useEffect(() => {
    if (!ready) return undefined;
    const root = document.getElementById('set-' + SECTIONS[0][0])?.closest('.page-wrap');
    if (!root) return undefined;
    let frame = 0;
    // The lit section's title against the scroller's top, the scroller's size and scroll then.
    let anchor = null;
    const check = () => {
      frame = 0;
      const box = root.getBoundingClientRect();
      // A scroll that no reflow explains (the same size, away from where the hold put the page) is
      // the reader's own: the hold ends.
      if (held.current && anchor && anchor.width === box.width && anchor.height === box.height && Math.abs(root.scrollTop - anchor.top) > 1)
        held.current = null;
      if (!held.current && anchor && (anchor.width !== box.width || anchor.height !== box.height)) {
        held.current = anchor;
        hold();
        return;
      }
      const titles = titleRects();
      const key = chosen.current ?? sectionAt(titles, box.height, box.top, atEnd(root));
      if (!key) return;
      if (!held.current) anchor = { key, offset: titles.find(([k]) => k === key)[1] - box.top, end: atEnd(root), width: box.width, height: box.height, top: root.scrollTop };
      if (!chosen.current) setActive(key);
    };
    const schedule = () => {
      if (!frame) frame = requestAnimationFrame(check);
    };
    const hold = () => {
      const { key, offset, end } = held.current;
      const title = document.getElementById('set-' + key);
      if (!title) return;
      const box = root.getBoundingClientRect();
      anchor = { key, offset, end, width: box.width, height: box.height };
      // A page read to its end stays at its end (where its last section is the one read).
      if (end) {
        root.scrollTop = root.scrollHeight;
      } else {
        const want = Math.min(offset, Math.floor(box.height * 0.3) - 1);
        const by = title.getBoundingClientRect().top - box.top - want;
        if (Math.abs(by) >= 1) root.scrollTop += by;
      }
      anchor.top = root.scrollTop;
      check();
    };
    // Seen once laid out, before it is painted.
    const reflowed = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(() => (held.current ? hold() : check()));
    reflowed?.observe(root);
    reflowed?.observe(root.querySelector('.set-content') ?? root);
    // Any key or press of the user's ends a hold (what they act on stays where it is); a scroll of
    // theirs also hands the highlight back from a chosen section.
    const release = () => {
      chosen.current = null;
      held.current = null;
    };
    const onKey = (e) => {
      held.current = null;
      if (SCROLL_KEYS.has(e.key)) release();
    };
    // A press on the scroller itself is on its scroll bar.
    const onPress = (e) => {
      held.current = null;
      if (e.target === root) release();
    };
    root.addEventListener('scroll', schedule, { passive: true });
    root.addEventListener('wheel', release, { passive: true });
    root.addEventListener('touchstart', release, { passive: true });
    root.addEventListener('pointerdown', onPress);
    window.addEventListener('keydown', onKey, true);
    return () => {
      root.removeEventListener('scroll', schedule);
      root.removeEventListener('wheel', release);
      root.removeEventListener('touchstart', release);
      root.removeEventListener('pointerdown', onPress);
      window.removeEventListener('keydown', onKey, true);
      reflowed?.disconnect();
      cancelAnimationFrame(frame);
    };
  }, [ready]);

  // Opened with a section: that section comes to the top once the page shows.
  useEffect(() => {
    if (!ready || !nav?.tab) return undefined;
    chosen.current = nav.tab;
    setActive(nav.tab);
    const t = setTimeout(() => scrollToSection(nav.tab, false), 30);
    return () => clearTimeout(t);
  }, [ready, nav?.tab, nav]);

  // The lit entry stays in the row when it changes and when the row is laid out anew (a resize).
  const navRow = useRef(null);
  useEffect(() => showLitEntry(navRow.current), [active, ready]);
  useEffect(() => {
    const row = navRow.current;
    if (!ready || !row || typeof ResizeObserver === 'undefined') return undefined;
    const seen = new ResizeObserver(() => showLitEntry(row));
    seen.observe(row);
    return () => seen.disconnect();
  }, [ready]);

  if (!settings) return null;
  return (
    <div className="page-inner settings-page">
      <h1 className="page-title">{tr('Nastavení', 'Settings')}</h1>
      <div className="muted page-sub">{tr('Vzhled, hra, hudba a účty', 'Look, game, music and accounts')}</div>
      <div className="settings-layout">
        <nav className="set-nav" ref={navRow}>
          {SECTIONS.map(([key, cs, en, icon]) => (
            <button
              key={key}
              className={active === key ? 'set-nav-item on' : 'set-nav-item'}
              onClick={() => {
                chosen.current = key;
                held.current = null;
                setActive(key);
                scrollToSection(key, true);
              }}
            >
              <Icon name={icon} size={16} />
              {tr(cs, en)}
            </button>
          ))}
        </nav>
        <div className="set-content">
          {SECTIONS.map(([key, cs, en, , Section]) => (
            <section key={key} className="set-section">
              <h2 id={'set-' + key} className="set-title">
                {tr(cs, en)}
              </h2>
              <Section />
            </section>
          ))}
        </div>
      </div>
    </div>
  );
}
