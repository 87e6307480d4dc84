// A page-script function `visibleBox(el)`: the part of an element's box that can be seen, clipped by
// every ancestor that clips its content and by the window.
export const VISIBLE_BOX = `const visibleBox = (el) => {
    const r = el.getBoundingClientRect();
    let box = { l: r.left, t: r.top, r: r.right, b: r.bottom };
    for (let a = el.parentElement; a && a !== document.body; a = a.parentElement) {
      const cs = getComputedStyle(a);
      if (cs.overflowX === 'visible' && cs.overflowY === 'visible') continue;
      const q = a.getBoundingClientRect();
      box = { l: Math.max(box.l, q.left), t: Math.max(box.t, q.top), r: Math.min(box.r, q.right), b: Math.min(box.b, q.bottom) };
    }
    return { l: Math.max(box.l, 0), t: Math.max(box.t, 0), r: Math.min(box.r, innerWidth), b: Math.min(box.b, innerHeight) };
  };`;

// Which controls a floating layer covers, as a script for the page: the labels of the controls
// whose visible part (clipped by their scrolling ancestors and the window) meets the box of the
// first element matching `selector` where that layer lies on top. Its own controls and the toasts
// are not counted, nor controls that a dialog covers together with the layer.
export const coveredBy = (selector) => `
  const cover = document.querySelector(${JSON.stringify(selector)});
  if (!cover) return [${JSON.stringify('no ' + selector)}];
  const p = cover.getBoundingClientRect();
  ${VISIBLE_BOX}
  const bad = [];
  for (const el of document.querySelectorAll('button, input, select, textarea, a[href], [role=button], [role=switch], .switch, [tabindex]:not([tabindex="-1"])')) {
    if (cover.contains(el) || el.closest('.toasts')) continue;
    const cs = getComputedStyle(el);
    if (cs.display === 'none' || cs.visibility === 'hidden') continue;
    const b = visibleBox(el);
    if (b.r - b.l < 1 || b.b - b.t < 1) continue;
    const o = { l: Math.max(b.l, p.left), t: Math.max(b.t, p.top), r: Math.min(b.r, p.right), b: Math.min(b.b, p.bottom) };
    if (o.r <= o.l || o.b <= o.t) continue;
    // Covered where the layer is what lies on top there: not where a dialog lies over both.
    const points = [[(o.l + o.r) / 2, (o.t + o.b) / 2], [o.l + 1, o.t + 1], [o.r - 1, o.t + 1], [o.l + 1, o.b - 1], [o.r - 1, o.b - 1]];
    if (points.some(([x, y]) => cover.contains(document.elementFromPoint(x, y))))
      bad.push((el.getAttribute('aria-label') || el.textContent || el.className || el.tagName).trim().slice(0, 40));
  }
  return bad;`;
