import { useEffect, useState } from 'react';
import { tr } from '../i18n.js';
import { Logo } from '../components/Logo.jsx';

export const SPLASH_FADE_MS = 450;

export function Splash({ ready }) {
  const [gone, setGone] = useState(false);
  useEffect(() => {
    if (!ready) return undefined;
    const t = setTimeout(() => setGone(true), SPLASH_FADE_MS);
    return () => clearTimeout(t);
  }, [ready]);
  if (gone) return null;
  return (
    <div className={ready ? 'splash out' : 'splash'} aria-busy="true" aria-label={tr('Načítám Corvane Client', 'Loading Corvane Client')}>
      <Logo size={84} className="splash-logo" />
      <div className="splash-name">
        Corvane <b>Client</b>
      </div>
      <div className="progress indet splash-bar">
        <i />
      </div>
    </div>
  );
}
