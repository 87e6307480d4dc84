// Where the floating player sits: a distance from the nearer horizontal and vertical window
// edges ({ax: "l"|"r", dx, ay: "t"|"b", dy}), so that it keeps its corner when the window grows.
import { storage } from './mediaStore.js';

export const POS_KEY = 'cv.player.pos';
export const MARGIN = 16;
export const SNAP = 56; // within 40 px of the margin the player snaps to it
export const CLICK_SLOP = 3;

// The stored place: the edge form, or the older form {x, y} of window fractions; null otherwise.
export const readPlace = (raw = storage.get(POS_KEY)) => {
  if (!raw) return null;
  let p;
  try {
    p = JSON.parse(raw);
  } catch {
    return null;
  }
  if (!p || typeof p !== 'object') return null;
  if ((p.ax === 'l' || p.ax === 'r') && (p.ay === 't' || p.ay === 'b') && Number.isFinite(p.dx) && Number.isFinite(p.dy)) {
    return { ax: p.ax, dx: p.dx, ay: p.ay, dy: p.dy };
  }
  if (Number.isFinite(p.x) && Number.isFinite(p.y)) return { x: p.x, y: p.y };
  return null;
};

// A box's place against the nearer edges; distances close to the margin snap to it.
export const placeFromRect = (rect, win) => {
  const right = win.w - rect.left - rect.width;
  const bottom = win.h - rect.top - rect.height;
  const snap = (d) => (d < SNAP ? MARGIN : Math.round(d));
  const ax = rect.left <= right ? 'l' : 'r';
  const ay = rect.top <= bottom ? 't' : 'b';
  return { ax, dx: snap(ax === 'l' ? rect.left : right), ay, dy: snap(ay === 't' ? rect.top : bottom) };
};

// The older fraction form, read as the box's top-left corner at those fractions of the window.
export const placeFromFractions = (p, win, size) =>
  placeFromRect({ left: p.x * win.w, top: p.y * win.h, width: size.w, height: size.h }, win);

const clamp = (d, room) => Math.max(MARGIN, Math.min(d, room - MARGIN));

// The CSS position of a place (null: the default corner).
export const placeStyle = (place, win, size) => {
  if (!place) return null;
  const p = 'x' in place ? placeFromFractions(place, win, size) : place;
  const dx = clamp(p.dx, win.w - size.w);
  const dy = clamp(p.dy, win.h - size.h);
  return {
    left: p.ax === 'l' ? `${dx}px` : 'auto',
    right: p.ax === 'r' ? `${dx}px` : 'auto',
    top: p.ay === 't' ? `${dy}px` : 'auto',
    bottom: p.ay === 'b' ? `${dy}px` : 'auto',
  };
};

export const savePlace = (place) => storage.set(POS_KEY, JSON.stringify(place));
export const forgetPlace = () => storage.remove(POS_KEY);

// A drag's translation, keeping the box at least the margin inside the window.
export const clampMove = (rect, win, dx, dy) => ({
  dx: Math.max(MARGIN - rect.left, Math.min(dx, win.w - MARGIN - rect.left - rect.width)),
  dy: Math.max(MARGIN - rect.top, Math.min(dy, win.h - MARGIN - rect.top - rect.height)),
});

// Whether the player stands on the window's bottom edge (its default corner included).
export const atFoot = (place, win, size) => {
  const p = !place ? null : 'x' in place ? placeFromFractions(place, win, size) : place;
  return !p || (p.ay === 'b' && p.dy <= MARGIN);
};

// The band the page area leaves free at the window's foot, so that no control of a page lies under
// the player, whatever the page's scroll: its height and its margin below while it stands on the
// bottom edge (the page area ends at its top), else nothing (placed higher by hand, it floats over
// the page).
export const bottomRoom = (place, win, size) => (atFoot(place, win, size) ? Math.ceil(size.h) + MARGIN : 0);

// How a chat keeps its composer clear of the player sitting over its foot. `pane` is the chat's
// column (its box before any room is taken), `player` the player's box (null: not shown), `composer`
// the composer's height and `least` the narrowest width it works in. Where a side of the player
// leaves that width, the chat reaches the foot with the composer there (`left`/`right`: its inset
// from the pane's sides) and its list keeps `end` px at its end, so that the last message, scrolled
// to, clears the part of the player above the composer. Else the whole chat ends `lift` px higher,
// just above the player. A player higher up lies over the messages only while they scroll.
export const CHAT_GAP = 12;
export const chatClearance = (pane, player, composer, least) => {
  const clear = { left: 0, right: 0, end: 0, lift: 0 };
  if (!player || player.right <= pane.left || player.left >= pane.right) return clear;
  if (player.bottom <= pane.bottom - composer || player.top >= pane.bottom) return clear;
  const leftRoom = player.left - CHAT_GAP - pane.left;
  const rightRoom = pane.right - player.right - CHAT_GAP;
  if (Math.max(leftRoom, rightRoom) >= least) {
    const end = Math.max(0, Math.ceil(pane.bottom - composer - player.top + CHAT_GAP));
    return leftRoom >= rightRoom
      ? { ...clear, right: Math.ceil(pane.right - player.left + CHAT_GAP), end }
      : { ...clear, left: Math.ceil(player.right + CHAT_GAP - pane.left), end };
  }
  return { ...clear, lift: Math.ceil(pane.bottom - player.top + CHAT_GAP) };
};
