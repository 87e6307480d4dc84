// The contrast a user sees, read from a screenshot of the window rather than from the style sheet:
// WebKit paints some colours other than their computed value (an opaque selection colour is laid
// translucent over the field), and a disabled control's opacity blends it with what lies behind.

// Page script: the screenshot (base64 PNG) and a rectangle of the window in CSS pixels. The fill
// is the rectangle's most common colour; the text is the colour, found in at least two pixels,
// that stands out most from it (the cores of the glyphs). Answers both and their WCAG ratio.
const READ = `
  const [b64, rect, done] = arguments;
  const img = new Image();
  img.onerror = () => done({ error: 'the screenshot did not decode' });
  img.onload = () => {
    const canvas = document.createElement('canvas');
    canvas.width = img.width;
    canvas.height = img.height;
    const ctx = canvas.getContext('2d');
    ctx.drawImage(img, 0, 0);
    const k = img.width / innerWidth;
    const [x, y, w, h] = rect.map((v) => Math.round(v * k));
    const data = ctx.getImageData(x, y, Math.max(1, w), Math.max(1, h)).data;
    const counts = new Map();
    for (let i = 0; i < data.length; i += 4) {
      const c = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
      counts.set(c, (counts.get(c) ?? 0) + 1);
    }
    const lin = (v) => ((v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
    const lum = (c) => 0.2126 * lin(c >> 16) + 0.7152 * lin((c >> 8) & 255) + 0.0722 * lin(c & 255);
    const ratio = (a, b) => (Math.max(lum(a), lum(b)) + 0.05) / (Math.min(lum(a), lum(b)) + 0.05);
    const hex = (c) => '#' + c.toString(16).padStart(6, '0');
    const fill = [...counts].sort((a, b) => b[1] - a[1])[0][0];
    let text = fill;
    for (const [c, n] of counts) if (n >= 2 && ratio(c, fill) > ratio(text, fill)) text = c;
    done({ fill: hex(fill), text: hex(text), ratio: Math.round(ratio(text, fill) * 100) / 100 });
  };
  img.src = 'data:image/png;base64,' + b64;`;

// Page script: waits until no transition or finite animation runs (a theme change fades colours).
const STILL = `
  const done = arguments[0];
  const begun = performance.now();
  const tick = () => {
    const moving = document.getAnimations().some((a) => a.playState === 'running' && a.effect?.getComputedTiming().iterations !== Infinity);
    if (!moving || performance.now() - begun > 5000) return done(!moving);
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);`;

// The colours inside each of `rects` ([left, top, width, height] in CSS pixels) as the window
// shows them once its colours have stopped changing, read from one picture.
export async function seenColours(session, rects) {
  if (!(await session.executeAsync(STILL))) throw new Error('the page kept animating');
  const png = await session.screenshot();
  const all = [];
  for (const rect of rects) {
    const seen = await session.executeAsync(READ, [png, rect]);
    if (seen.error) throw new Error(seen.error);
    all.push(seen);
  }
  return all;
}

// The contrast inside `rect` as the window shows it.
export const seenContrast = async (session, rect) => (await seenColours(session, [rect]))[0];

// Page script: the rectangle of a button's label, inside its rounded corners and border.
export const LABEL_RECT = (selector) => `
  const b = document.querySelector(${JSON.stringify(selector)});
  const r = b.getBoundingClientRect();
  return [r.left + 10, r.top + 4, r.width - 20, r.height - 8];`;

// Page script: selects the whole text of a text field and answers the rectangle its selection
// covers (the text's width from the field's padding edge, the middle of its line).
export const SELECT_ALL_IN = (selector) => `
  const f = document.querySelector(${JSON.stringify(selector)});
  f.focus();
  f.select();
  const cs = getComputedStyle(f);
  const ctx = document.createElement('canvas').getContext('2d');
  ctx.font = cs.font;
  const width = Math.min(ctx.measureText(f.value).width, f.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight));
  const r = f.getBoundingClientRect();
  const left = r.left + f.clientLeft + parseFloat(cs.paddingLeft);
  return [left + 1, r.top + r.height / 2 - 5, width - 2, 10];`;
