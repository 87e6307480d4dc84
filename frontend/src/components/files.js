import { dialog, opener } from '../api.js';

// The opener refuses paths by its scope; a folder or file is then revealed in its parent.
export const openPath = (path) => opener.openPath(path).catch(() => opener.revealItemInDir(path));

// What a pick is for. The launcher opens the dialog (file, folder or save) with a title of its own
// for the purpose, and takes the answer back for that purpose only: a folder picked for the data
// is not a clips folder, a skin is not a pack.
export const PICK = Object.freeze({
  dataFolder: 'dataFolder',
  clipsFolder: 'clipsFolder',
  ffmpeg: 'ffmpeg',
  pack: 'pack',
  icon: 'icon',
  skin: 'skin',
  background: 'background',
  upload: 'upload',
  exportPack: 'exportPack',
});
export const openFileDialog = (purpose, options = {}) => dialog.open({ ...options, purpose });
export const saveFileDialog = (purpose, options = {}) => dialog.save({ ...options, purpose });
