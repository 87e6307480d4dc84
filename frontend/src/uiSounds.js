// Interface sounds: hover, click and toggle on interactive elements, installed once at boot.
import { playTones, soundState } from './sounds.js';

export const UI_SOUNDS = {
  hover: [['sine', 2100, 0, 0.03, 0.016]],
  click: [['triangle', 1320, 0, 0.045, 0.05]],
  toggle: [
    ['triangle', 880, 0, 0.05, 0.05],
    ['triangle', 1320, 0.04, 0.06, 0.045],
  ],
};

export const playUiSound = (name) => {
  const s = soundState();
  if (!s.enabled || !s.clickSounds || !(s.volume > 0)) return;
  const tones = UI_SOUNDS[name];
  if (tones) playTones(tones);
};

const INTERACTIVE =
  'button, [role=button], a[href], .btn, .cape-pick, .pill, .nav-item, .seg button, ' +
  'input[type=checkbox], input[type=radio], label.lw-follow';

const interactive = (target) => (target && target.closest ? target.closest(INTERACTIVE) : null);
const disabled = (el) => el.disabled || el.getAttribute('aria-disabled') === 'true';
const isToggle = (el) =>
  (el.matches('input[type=checkbox], input[type=radio]') ||
    !!el.querySelector('input[type=checkbox], input[type=radio]'));

let installed = false;
let remembered = null;

export const initUiSounds = () => {
  if (installed) return;
  installed = true;
  const opts = { capture: true, passive: true };
  document.addEventListener(
    'pointerdown',
    (e) => {
      if (e.button !== 0) return;
      const el = interactive(e.target);
      if (!el || disabled(el)) return;
      playUiSound(isToggle(el) ? 'toggle' : 'click');
    },
    opts,
  );
  document.addEventListener(
    'pointerover',
    (e) => {
      const el = interactive(e.target);
      if (!el || disabled(el) || el === remembered) return;
      remembered = el;
      playUiSound('hover');
    },
    opts,
  );
  document.addEventListener(
    'pointerout',
    (e) => {
      if (remembered && interactive(e.target) === remembered) remembered = null;
    },
    opts,
  );
};
