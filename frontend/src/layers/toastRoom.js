// Toasts and the open notification list, kept clear of each other. The list opens from the
// sidebar's foot; the toasts stand at the window's right edge, at most TOAST_MAX wide. Where the
// window leaves them less room beside the list they are narrowed to it, and where it leaves less
// than a readable toast they wait behind the list, which shows each of them as its newest entries,
// until it closes.
import { useSyncExternalStore } from 'react';

export const TOAST_RIGHT = 20; // the toasts' distance from the window's right edge
export const TOAST_MAX = 380;
export const TOAST_LEAST = 240;
export const BESIDE_GAP = 12;

// null: as usual; { maxWidth }: narrowed beside the list; { aside: true }: waiting behind it.
export const toastRoom = (list, winW) => {
  if (!list) return null;
  const room = winW - TOAST_RIGHT - (list.right + BESIDE_GAP);
  if (room >= TOAST_MAX) return null;
  return room >= TOAST_LEAST ? { maxWidth: room } : { aside: true };
};

// The open list's element, for the layers that keep clear of it (null while it is closed).
let openList = null;
const watchers = new Set();
export const setOpenList = (el) => {
  if (el === openList) return;
  openList = el;
  for (const w of watchers) w();
};
const watch = (w) => {
  watchers.add(w);
  return () => watchers.delete(w);
};
export const useOpenList = () => useSyncExternalStore(watch, () => openList);
