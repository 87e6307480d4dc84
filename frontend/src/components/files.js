import { dialog, opener } from '../api.js';

// The opener refuses paths by its scope; a folder or file is then revealed in its parent.
export const openPath = (path) => opener.openPath(path).catch(() => opener.revealItemInDir(path));
export const openFileDialog = (options = {}) => dialog.open(options);
export const saveFileDialog = (options = {}) => dialog.save(options);
