// The clip overlay page: one toast card on a transparent page, driven by the `overlay` event.
import './overlay.css';
import { invoke, listen } from '../api.js';

export const lifeFor = (kind) => (kind === 'error' ? 3800 : 2800);

export function createOverlay(card, call = invoke) {
  const title = card.querySelector('.ov-title');
  const sub = card.querySelector('.ov-sub');
  let hideTimer = 0;
  let removeTimer = 0;
  return (payload) => {
    clearTimeout(hideTimer);
    clearTimeout(removeTimer);
    const visible = !card.hidden && !card.classList.contains('leaving');
    title.textContent = String(payload?.title ?? '');
    sub.textContent = String(payload?.sub ?? '');
    const kind = ['saving', 'saved', 'error'].includes(payload?.kind) ? payload.kind : 'saved';
    const life = lifeFor(kind);
    card.style.setProperty('--life', `${life}ms`);
    card.className = 'ov-card';
    void card.offsetWidth; // restart the kind's animations
    card.classList.add(kind);
    if (!visible) card.classList.add('enter');
    card.hidden = false;
    if (kind !== 'saving') {
      hideTimer = setTimeout(() => {
        card.classList.add('leaving');
        removeTimer = setTimeout(() => {
          card.hidden = true;
          card.classList.remove('leaving');
          call('clips_overlay_hide', {}).catch(() => {});
        }, 320);
      }, life);
    }
  };
}

const card = document.getElementById('ov-card');
if (card) {
  const show = createOverlay(card);
  listen('overlay', (e) => show(e.payload)).catch(() => {});
}
