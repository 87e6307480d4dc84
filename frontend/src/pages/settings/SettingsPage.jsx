import { useEffect, useRef, useState } from 'react';
import { tr } from '../../i18n.js';
import { useStore } from '../../store.jsx';
import { Icon } from '../../components/Icon.jsx';
import { SecretsCard } from '../../extras/Extras.jsx';
import { Appearance } from './Appearance.jsx';
import { Layout } from './Layout.jsx';
import { QuickJoinSection } from './QuickJoinSection.jsx';
import { General } from './General.jsx';
import { Performance } from './Performance.jsx';
import { Integrations } from './Integrations.jsx';
import { MusicCard } from './MusicCard.jsx';
import { About } from './About.jsx';

export const SECTIONS = [
  ['appearance', 'Vzhled', 'Appearance', 'image', Appearance],
  ['customize', 'Rozložení', 'Layout', 'layers', Layout],
  ['quick', 'Rychlé připojení', 'Quick join', 'server', QuickJoinSection],
  ['general', 'Obecné', 'General', 'settings', General],
  ['performance', 'Výkon', 'Performance', 'zap', Performance],
  ['integrations', 'Integrace', 'Integrations', 'share', Integrations],
  ['music', 'Hudba', 'Music', 'music', MusicCard],
  ['secrets', 'Tajemství', 'Secrets', 'trophy', SecretsCard],
  ['about', 'O aplikaci', 'About', 'info', About],
];

const scrollToSection = (key, smooth) => {
  const el = document.getElementById('set-' + key);
  if (el && el.scrollIntoView) el.scrollIntoView({ behavior: smooth ? 'smooth' : 'auto', block: 'start' });
};

// Of the section titles inside the watched band, the one nearest the top.
export const topmost = (visible) => {
  let best = null;
  for (const [key, top] of visible) if (best === null || top < best[1]) best = [key, top];
  return best ? best[0] : null;
};

export default function SettingsPage({ nav }) {
  const { settings } = useStore();
  const [active, setActive] = useState(nav?.tab ?? 'appearance');
  const visible = useRef(new Map());
  const ready = !!settings;

  useEffect(() => {
    if (!ready || typeof IntersectionObserver === 'undefined') return undefined;
    const obs = new IntersectionObserver(
      (entries) => {
        for (const e of entries) {
          const key = e.target.id.slice(4);
          if (e.isIntersecting) visible.current.set(key, e.boundingClientRect.top);
          else visible.current.delete(key);
        }
        const key = topmost(visible.current);
        if (key) setActive(key);
      },
      { rootMargin: '-10% 0px -70% 0px' },
    );
    for (const [key] of SECTIONS) {
      const el = document.getElementById('set-' + key);
      if (el) obs.observe(el);
    }
    return () => obs.disconnect();
  }, [ready]);

  // Opened with a section: that section comes to the top once the page shows.
  useEffect(() => {
    if (!ready || !nav?.tab) return undefined;
    setActive(nav.tab);
    const t = setTimeout(() => scrollToSection(nav.tab, false), 30);
    return () => clearTimeout(t);
  }, [ready, nav?.tab, nav]);

  if (!settings) return null;
  return (
    <div className="page-inner settings-page">
      <h1 className="page-title">{tr('Nastavení', 'Settings')}</h1>
      <div className="muted page-sub">{tr('Vzhled, hra, hudba a účty', 'Look, game, music and accounts')}</div>
      <div className="settings-layout">
        <nav className="set-nav">
          {SECTIONS.map(([key, cs, en, icon]) => (
            <button
              key={key}
              className={active === key ? 'set-nav-item on' : 'set-nav-item'}
              onClick={() => {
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
