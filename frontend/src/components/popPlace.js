// Where a pop-up opens beside the control that opened it, kept inside the window: aligned to the
// anchor's start or end edge, above or below it, then pushed back within the window's edges.
export const EDGE = 8; // the least distance from a window edge
export const GAP = 6; // between the anchor and the pop-up

// The left edge and width, inside the window however wide the pop-up or narrow the window.
export const popX = (anchor, width, winW, align = 'start') => {
  const w = Math.max(0, Math.min(width, winW - 2 * EDGE));
  const x = align === 'end' ? anchor.left + anchor.width - w : anchor.left;
  return { left: Math.max(EDGE, Math.min(x, winW - EDGE - w)), width: w };
};

// The vertical side: below the anchor, or above it (`up`), no taller than the room there.
export const popY = (anchor, height, winH, up) => {
  const room = Math.max(0, (up ? anchor.top : winH - anchor.bottom) - GAP - EDGE);
  const maxHeight = Math.min(height, room);
  return up ? { bottom: winH - anchor.top + GAP, maxHeight } : { top: anchor.bottom + GAP, maxHeight };
};

// The foot of an upward pop-up (the top of a downward one) moved clear of what stands across it,
// such as the floating player standing at the window's foot beside the anchor: `clear` holds the
// boxes ({left, top, right, bottom}) to keep clear of, the ones the pop-up's columns meet.
const clearOf = (y, x, clear, up) => {
  let out = { ...y };
  for (const c of clear) {
    if (c.right <= x.left || c.left >= x.left + x.width) continue;
    if (up) {
      const foot = y.winH - out.bottom;
      if (c.top < foot && c.bottom > foot) out = { ...out, bottom: y.winH - c.top + GAP, maxHeight: Math.max(0, Math.min(out.maxHeight, c.top - GAP - EDGE)) };
    } else if (c.top < out.top && c.bottom > out.top) {
      out = { ...out, top: c.bottom + GAP, maxHeight: Math.max(0, Math.min(out.maxHeight, y.winH - c.bottom - GAP - EDGE)) };
    }
  }
  const { winH: _, ...placed } = out;
  return placed;
};

// Both at once: { left, width, top | bottom, maxHeight } for a fixed-position pop-up.
export const placePop = (anchor, size, win, { align = 'start', up = false, clear = [] } = {}) => {
  const x = popX(anchor, size.w, win.w, align);
  return { ...x, ...clearOf({ ...popY(anchor, size.h, win.h, up), winH: win.h }, x, clear, up) };
};
