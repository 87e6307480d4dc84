// The 3D figure: a skin viewer on a canvas, loaded on demand (the 3D library is large). The page
// keeps one figure for its whole life and lends its canvas to whichever preview is shown: a WebGL
// context, its programs and the library's buffers are costly to build and are given back only
// when the collector runs, so a figure made per visit grew the web process with every visit.
export const VIEWER_WIDTH = 260;
export const VIEWER_HEIGHT = 340;

export async function createViewer(canvas) {
  const sv = await import('skinview3d');
  // The drawing buffer is kept, so a snapshot of the window (a screenshot) shows the figure too.
  const viewer = new sv.SkinViewer({ canvas, width: VIEWER_WIDTH, height: VIEWER_HEIGHT, preserveDrawingBuffer: true });
  const walk = new sv.WalkingAnimation();
  walk.speed = 0.6;
  viewer.animation = walk;
  viewer.autoRotate = true;
  viewer.autoRotateSpeed = 0.6;
  viewer.zoom = 0.85;
  return viewer;
}

let figure = null; // { canvas, viewer: Promise, holder: the element it is lent to (undefined before the first) }

// Lends the page's figure to `holder` (an element): its canvas moves there, drawing resumes and
// the figure wears nothing until the holder dresses it. Answers the viewer and a function that
// takes the canvas back and pauses drawing; a later lender (a remount) takes it over.
export function borrowViewer(holder) {
  if (!figure) {
    const canvas = document.createElement('canvas');
    canvas.className = 'skin-canvas';
    canvas.width = VIEWER_WIDTH;
    canvas.height = VIEWER_HEIGHT;
    const made = { canvas, viewer: createViewer(canvas), holder: undefined };
    figure = made;
    // A figure that could not be made, or whose context the engine took, is made anew next time.
    made.viewer.catch(() => {
      if (figure === made) figure = null;
    });
    canvas.addEventListener('webglcontextlost', () => {
      if (figure === made) figure = null;
    });
  }
  const lent = figure;
  const worn = lent.holder !== undefined;
  lent.holder = holder;
  holder.appendChild(lent.canvas);
  const viewer = lent.viewer.then((v) => {
    if (lent.holder === holder) {
      v.renderPaused = false;
      // The last wearer's skin and cape are not this one's.
      if (worn) {
        v.loadSkin(null);
        v.loadCape(null);
      }
    }
    return v;
  });
  const giveBack = () => {
    if (lent.holder !== holder) return;
    lent.holder = null;
    lent.canvas.remove();
    lent.viewer.then((v) => {
      if (lent.holder === null) v.renderPaused = true;
    }, () => {});
  };
  return { viewer, giveBack };
}

// Tests start each case without a figure.
export const resetViewerForTests = () => {
  figure = null;
};

// A skin picture as the figure wears it; a failed load leaves the figure without one and rejects.
export const wearSkin = async (viewer, dataUrl, slim) => {
  if (!dataUrl) return viewer.loadSkin(null);
  try {
    return await viewer.loadSkin(dataUrl, { model: slim ? 'slim' : 'default' });
  } catch (e) {
    viewer.loadSkin(null);
    // A picture that does not decode fails with a bare event, not a text.
    throw e instanceof Error ? e : new Error('the skin picture could not be decoded');
  }
};

export const wearCape = (viewer, dataUrl) =>
  dataUrl ? Promise.resolve(viewer.loadCape(dataUrl)).catch(() => viewer.loadCape(null)) : viewer.loadCape(null);
