import { useEffect, useRef, useState } from 'react';
import { tr } from '../../i18n.js';
import { useStore } from '../../store.jsx';
import { Icon } from '../../components/Icon.jsx';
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
// lower. A step that jumps over the band still lands on the section it shows.
export const sectionAt = (titles, height, origin = 0) => {
  const edge = origin + height * 0.3;
  let key = titles.length ? titles[0][0] : null;
  for (const [k, top] of titles) if (top <= edge) key = k;
  return key;
};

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
  const chosen = useRef(null);
  useEffect(() => {
    if (!ready) return undefined;
    const root = document.getElementById('set-' + SECTIONS[0][0])?.closest('.page-wrap');
    if (!root) return undefined;
    let frame = 0;
    const check = () => {
      frame = 0;
      if (chosen.current) return;
      const box = root.getBoundingClientRect();
      const key = sectionAt(titleRects(), box.height, box.top);
      if (key) setActive(key);
    };
    const onScroll = () => {
      if (!frame && !chosen.current) frame = requestAnimationFrame(check);
    };
    const release = () => {
      chosen.current = null;
    };
    const onKey = (e) => {
      if (SCROLL_KEYS.has(e.key)) release();
    };
    // A press on the scroller itself is on its scroll bar.
    const onPress = (e) => {
      if (e.target === root) release();
    };
    root.addEventListener('scroll', onScroll, { passive: true });
    root.addEventListener('wheel', release, { passive: true });
    root.addEventListener('touchstart', release, { passive: true });
    root.addEventListener('pointerdown', onPress);
    window.addEventListener('keydown', onKey, true);
    return () => {
      root.removeEventListener('scroll', onScroll);
      root.removeEventListener('wheel', release);
      root.removeEventListener('touchstart', release);
      root.removeEventListener('pointerdown', onPress);
      window.removeEventListener('keydown', onKey, true);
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

  // In one column the list is a row that may scroll sideways: the lit entry is brought into it.
  const navRow = useRef(null);
  useEffect(() => {
    const row = navRow.current;
    const item = row?.querySelector('.set-nav-item.on');
    if (!item || row.scrollWidth <= row.clientWidth) return;
    const left = item.offsetLeft;
    if (left >= row.scrollLeft && left + item.offsetWidth <= row.scrollLeft + row.clientWidth) return;
    row.scrollLeft = left - (row.clientWidth - item.offsetWidth) / 2;
  }, [active, ready]);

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
