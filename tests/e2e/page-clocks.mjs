// The page puts a toast away on a clock of its own (4 s, an error's 9 s), which a busy machine
// outruns between the toast's arrival and the check that reads it. `hold(js)` holds every timer
// of 4 s or more the page starts from then on; `release(js)` starts them, each with its full
// time. A timer the page clears meanwhile stays cleared. `held(js)` counts those held since the
// hold began. `js` runs a script in the page (a session's execute).
const PAGE_CLOCKS = `if (!window.__cvClocks) {
  const setT = window.setTimeout.bind(window), clearT = window.clearTimeout.bind(window);
  const c = (window.__cvClocks = { holding: false, count: 0, held: new Map(), live: new Map() });
  window.setTimeout = (fn, ms, ...rest) => {
    if (!c.holding || !(ms >= 4000) || typeof fn !== 'function') return setT(fn, ms, ...rest);
    // An id of the page's own, which never fires by itself.
    const id = setT(() => {}, 2147483647);
    c.held.set(id, () => c.live.set(id, setT(() => (c.live.delete(id), fn(...rest)), ms)));
    c.count++;
    return id;
  };
  window.clearTimeout = (id) => {
    c.held.delete(id);
    if (c.live.has(id)) clearT(c.live.get(id));
    c.live.delete(id);
    clearT(id);
  };
}`;
export const hold = (js) => js(`${PAGE_CLOCKS}; Object.assign(window.__cvClocks, { holding: true, count: 0 }); return 1`);
export const held = (js) => js('return window.__cvClocks?.holding ? window.__cvClocks.count : 0');
export const release = (js) =>
  js(`const c = window.__cvClocks;
      if (!c) return 0;
      c.holding = false;
      const starts = [...c.held.values()];
      c.held.clear();
      for (const start of starts) start();
      return starts.length;`);
