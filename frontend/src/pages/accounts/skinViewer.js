// The 3D figure: a skin viewer on a canvas, loaded on demand (the 3D library is large), and given
// back completely when its block goes away: a viewer that only disposes keeps its WebGL context
// until the collector runs, and a few account switches would reach the engine's context limit.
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

export function releaseViewer(viewer) {
  if (!viewer) return;
  try {
    viewer.dispose();
  } finally {
    try {
      viewer.renderer?.forceContextLoss();
    } catch {
      // no context to lose
    }
  }
}

// A skin picture as the figure wears it; a failed load leaves the figure without one.
export const wearSkin = (viewer, dataUrl, slim) =>
  dataUrl ? Promise.resolve(viewer.loadSkin(dataUrl, { model: slim ? 'slim' : 'default' })).catch(() => viewer.loadSkin(null)) : viewer.loadSkin(null);

export const wearCape = (viewer, dataUrl) =>
  dataUrl ? Promise.resolve(viewer.loadCape(dataUrl)).catch(() => viewer.loadCape(null)) : viewer.loadCape(null);
