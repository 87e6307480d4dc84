// The launcher's native file dialogs (GTK), answered through the X server as a hand answers them.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { waitFor } from './webdriver.mjs';

export const activeWindow = () => spawnSync('xdotool', ['getactivewindow'], { encoding: 'utf8' }).stdout.trim();
const xdotool = (...args) => {
  const r = spawnSync('xdotool', args.map(String), { encoding: 'utf8', timeout: 20000 });
  assert.equal(r.status, 0, `xdotool ${args.join(' ')}: ${r.stderr}`);
};
// The text of the dialog's focused field, selected whole and read back through the X primary
// selection (served by the program that selected it last).
const fieldText = () => {
  xdotool('key', '--clearmodifiers', 'ctrl+a');
  const r = spawnSync('xclip', ['-o', '-selection', 'primary'], { encoding: 'utf8', timeout: 10000 });
  return r.status === 0 ? r.stdout : null;
};

// Answers the file dialog that takes the focus from the window `main` with `path`, typed into its
// location field (a save dialog's name field), then Return.
// A dialog still settling drops keys: the field opened by Ctrl+L loses the first character while
// the dialog leaves its list of recent files. So the field is read back, and typed over again
// until it holds `path` whole; a round the dialog reaches late types the same.
// The field also reads the folder it names, for its completion, and a completion arriving after
// Return drops the dialog's check of an existing file. So an existing file's name is typed short
// of its last character and completed with Tab, which the field does once it has read the folder:
// the whole name read back says the field is done with it.
export async function answerFileDialog(main, path, { save = false } = {}) {
  const dialog = await waitFor(() => {
    const w = activeWindow();
    return w && w !== main ? w : null;
  }, 15000, 'the file dialog to take the focus');
  if (!save) xdotool('key', '--clearmodifiers', 'ctrl+l');
  const completed = !save && !path.endsWith('/');
  await waitFor(
    async () => {
      xdotool('key', '--clearmodifiers', 'ctrl+a');
      if (completed) {
        xdotool('type', '--delay', 10, path.slice(0, -1));
        xdotool('key', 'Tab');
      } else {
        xdotool('type', '--delay', 10, path);
      }
      return waitFor(() => fieldText() === path, 3000, 'the typed path').catch(() => false);
    },
    60000,
    `the dialog's field holding ${path}`,
  );
  xdotool('key', 'End');
  // The completion's list can still be open over the field: its Return takes the name the field
  // already holds, and the next one answers the dialog, as a hand presses it again. A Return goes
  // only to the dialog still holding the focus, a while after the last one had its chance.
  await waitFor(
    async () => {
      if (activeWindow() === main) return true;
      if (activeWindow() !== dialog) return false;
      xdotool('key', 'Return');
      return waitFor(() => activeWindow() === main, 3000, 'the dialog to close').catch(() => false);
    },
    20000,
    'the dialog to close',
  );
}
