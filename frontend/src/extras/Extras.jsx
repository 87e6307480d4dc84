import { useEffect, useRef, useState } from 'react';
import { tr } from '../i18n.js';
import { applyTheme } from '../theme.js';
import { useStore } from '../store.jsx';
import { PixelIcon } from '../components/Icon.jsx';
import { Logo } from '../components/Logo.jsx';
import {
  FLIP_WORD,
  RAINBOW_WORD,
  SECRETS,
  confetti,
  confettiFrom,
  creeper,
  flip,
  foundSecrets,
  fxAudio,
  herobrine,
  hooks,
  jingle,
  konamiStep,
  KONAMI,
  registerSecret,
  ripple,
  sadTune,
  subscribeSecrets,
  toggleRainbow,
  tone,
} from './effects.js';

const editable = (el) =>
  !!el && (el.tagName === 'INPUT' || el.tagName === 'TEXTAREA' || el.tagName === 'SELECT' || el.isContentEditable);

// The window-wide key and pointer handler of the hidden extras.
export function ExtrasHandler() {
  const { toast, settings } = useStore();
  hooks.toast = toast;
  hooks.settings = settings;
  const settingsRef = useRef(settings);
  settingsRef.current = settings;
  useEffect(() => {
    let pos = 0;
    let typed = '';
    const key = (e) => {
      if (editable(e.target)) return;
      pos = konamiStep(pos, e.key);
      if (pos === KONAMI.length) {
        pos = 0;
        creeper();
      }
      if (e.key.length === 1) {
        typed = (typed + e.key.toLowerCase()).slice(-12);
        if (typed.endsWith(RAINBOW_WORD)) {
          typed = '';
          toggleRainbow(() => {
            const s = settingsRef.current;
            applyTheme(s?.accentColor, s?.bgStyle);
          });
        } else if (typed.endsWith(FLIP_WORD)) {
          typed = '';
          flip();
        } else if (typed.endsWith('herobrine')) {
          typed = '';
          herobrine();
        }
      }
    };
    window.addEventListener('keydown', key);
    document.addEventListener('pointerdown', ripple, true);
    return () => {
      window.removeEventListener('keydown', key);
      document.removeEventListener('pointerdown', ripple, true);
    };
  }, []);
  return null;
}

const readEgg = () => {
  try {
    return localStorage.getItem('cv.egg.sound') === '1';
  } catch {
    return false;
  }
};

export function LogoButton() {
  const { toast } = useStore();
  const [count, setCount] = useState(0);
  const [egg, setEgg] = useState(readEgg);
  const [anim, setAnim] = useState('');
  const btn = useRef(null);
  const reset = useRef(0);
  const animate = (name) => {
    setAnim('');
    requestAnimationFrame(() => setAnim(name));
  };

  useEffect(() => {
    if (!readEgg()) return undefined;
    const playIt = () => {
      animate('boom');
      jingle();
    };
    const ac = fxAudio();
    const start = () => {
      if (ac && ac.state === 'running') playIt();
      else {
        const once = () => {
          document.removeEventListener('pointerdown', once, true);
          if (ac) ac.resume().catch(() => {});
          playIt();
        };
        document.addEventListener('pointerdown', once, true);
      }
    };
    if (ac && ac.resume) ac.resume().then(start, start);
    else start();
    return undefined;
  }, []);

  const click = () => {
    clearTimeout(reset.current);
    const n = count + 1;
    if (n < 10) {
      setCount(n);
      animate('squish');
      tone('sine', 420 + 70 * n, 420 + 70 * n, 0.08, 0.08);
      reset.current = setTimeout(() => setCount(0), 1600);
      return;
    }
    setCount(0);
    const on = !egg;
    setEgg(on);
    try {
      localStorage.setItem('cv.egg.sound', on ? '1' : '0');
    } catch {
      // ignored
    }
    if (on) {
      animate('boom');
      jingle();
      if (btn.current) {
        confettiFrom(btn.current, 40);
        const r = btn.current.getBoundingClientRect();
        const shock = document.createElement('i');
        shock.className = 'fx-shock';
        shock.style.left = `${r.left + r.width / 2}px`;
        shock.style.top = `${r.top + r.height / 2}px`;
        document.body.appendChild(shock);
        setTimeout(() => shock.remove(), 700);
      }
      toast(tr('Tajný zvuk zapnutý – zazní při každém startu', 'Secret sound on – it plays at every start'), 'info', 'note');
      registerSecret('logo');
    } else {
      animate('sad');
      sadTune();
      toast(tr('Tajný zvuk vypnutý', 'Secret sound off'), 'info', 'lock');
    }
  };

  const cls = ['logo-btn', anim, count > 0 && 'counting', count >= 7 && 'shake', egg && 'egg-on'].filter(Boolean).join(' ');
  return (
    <button ref={btn} className={cls} aria-label="Corvane Client" title="Corvane Client" onClick={click} style={{ '--fill': count / 10 }}>
      <Logo size={34} />
      {count > 0 && <span className="logo-left">{10 - count}</span>}
    </button>
  );
}

export function SecretsCard() {
  const [list, setList] = useState(foundSecrets);
  useEffect(() => subscribeSecrets(setList), []);
  return (
    <div className="card pad secret-card">
      <div className="secret-head">
        <PixelIcon name="trophy" size={22} />
        <b>{tr('Nalezená tajemství', 'Secrets found')}</b>
        <span className="muted">
          {list.length}/{SECRETS.length}
        </span>
      </div>
      <div className="progress">
        <i style={{ width: `${(list.length / SECRETS.length) * 100}%` }} />
      </div>
      <ul>
        {SECRETS.map((s) => {
          const got = list.includes(s.id);
          return (
            <li key={s.id} className={got ? 'got' : 'locked'}>
              <PixelIcon name={got ? 'check' : 'lock'} size={16} />
              <span>{got ? tr(s.name[0], s.name[1]) : tr(s.hint[0], s.hint[1])}</span>
            </li>
          );
        })}
      </ul>
    </div>
  );
}

export { confetti };
