// Keeps the chat's composer clear of the floating player: beside it where a side leaves room, else
// above it (see chatClearance). The chat's box is not measured itself, as the room it takes moves
// it: its column is. The room is set as custom properties on the chat; .chat and .composer read it.
import { useLayoutEffect } from 'react';
import { chatClearance } from '../../music/placement.js';

// The narrowest text field a message is still typed in: one that shows some forty characters of
// what is being typed.
const LEAST_FIELD = 280;

// The composer's least width: everything but its field at its own size, the gaps and the padding.
const leastWidth = (composer) => {
  const cs = getComputedStyle(composer);
  const parts = [...composer.children];
  const fixed = parts.filter((el) => el.tagName !== 'INPUT').reduce((sum, el) => sum + el.offsetWidth, 0);
  const gaps = (parseFloat(cs.columnGap) || 0) * Math.max(0, parts.length - 1);
  return fixed + gaps + (parseFloat(cs.paddingLeft) || 0) + (parseFloat(cs.paddingRight) || 0) + LEAST_FIELD;
};

export function usePlayerRoom(chatRef) {
  useLayoutEffect(() => {
    const chat = chatRef.current;
    const pane = chat?.parentElement;
    const composer = chat?.querySelector('.composer');
    const main = chat?.closest('.main');
    if (!chat || !pane || !composer || typeof ResizeObserver === 'undefined') return undefined;
    let frame = 0;
    let player = null;
    const update = () => {
      frame = 0;
      const found = main?.querySelector(':scope > .mplayer') ?? null;
      if (found !== player) watchPlayer(found);
      // Moving, or its list open over the page: the room stays as it was until it settles.
      if (player && (player.classList.contains('dragging') || player.querySelector('.mp-lists'))) return;
      const room = chatClearance(pane.getBoundingClientRect(), player?.getBoundingClientRect() ?? null, composer.offsetHeight, leastWidth(composer));
      for (const [name, px] of Object.entries(room)) chat.style.setProperty(`--room-${name}`, `${px}px`);
    };
    const later = () => {
      if (!frame) frame = requestAnimationFrame(update);
    };
    const sizes = new ResizeObserver(later);
    const marks = new MutationObserver(later);
    const watchPlayer = (el) => {
      if (player) {
        sizes.unobserve(player);
        player.removeEventListener('transitionend', later);
      }
      player = el;
      if (!player) return;
      sizes.observe(player);
      player.addEventListener('transitionend', later);
      marks.observe(player, { attributes: true, attributeFilter: ['style', 'class'] });
    };
    sizes.observe(pane);
    sizes.observe(composer);
    if (main) marks.observe(main, { childList: true });
    window.addEventListener('resize', later);
    update();
    return () => {
      cancelAnimationFrame(frame);
      sizes.disconnect();
      marks.disconnect();
      player?.removeEventListener('transitionend', later);
      window.removeEventListener('resize', later);
    };
  }, [chatRef]);
}
