// The logs view's line rules: the per-instance cap and the colouring classes.
import { tr } from '../i18n.js';

export const LOG_MAX = 3000;
export const LOG_KEEP = 2500;

// Appends in place: a list already holding more than 3000 lines is first cut to its last 2500.
export const appendLine = (list, line) => {
  if (list.length > LOG_MAX) list.splice(0, list.length - LOG_KEEP);
  list.push(line);
  return list;
};

const ERROR = /error|exception|fatal|crash/i;
const WARN = /\bwarn/i;
export const lineClass = (text) => (ERROR.test(text) ? 'err' : WARN.test(text) ? 'warn' : '');

// Consecutive lines of one colour class as one text run ({key, cls, text}), each line ending in a
// line break; the key is the run's first seq, so a run keeps its element while it grows.
export const runsOf = (lines, classOf) => {
  const runs = [];
  let cur = null;
  for (const l of lines) {
    const cls = classOf(l.text) || '';
    if (!cur || cur.cls !== cls) {
      cur = { key: l.seq, cls, texts: [] };
      runs.push(cur);
    }
    cur.texts.push(l.text);
  }
  return runs.map((r) => {
    r.texts.push(''); // the closing line break comes in the same string, not in a second copy
    return { key: r.key, cls: r.cls, text: r.texts.join('\n') };
  });
};

// What an empty log view says: that the filter hides every line, that a running game has not
// written yet, or `idle` (the view's own text for no game).
export const emptyLogText = ({ total, live, idle }) => {
  if (total > 0) return tr('Filtru nic neodpovídá.', 'Nothing matches the filter.');
  return live ? tr('Čekám na výstup hry…', 'Waiting for game output…') : idle;
};

export const filterLines = (lines, filter) => {
  if (!filter) return lines;
  const f = filter.toLowerCase();
  return lines.filter((l) => l.text.toLowerCase().includes(f));
};

// The instance page's log tab colours a little differently: no "crash", and "warn" anywhere.
const TAB_ERROR = /error|exception|fatal/i;
const TAB_WARN = /warn/i;
export const tabLineClass = (text) => (TAB_ERROR.test(text) ? 'err' : TAB_WARN.test(text) ? 'warn' : '');

// Lines arrive far faster than the screen can show them: they go straight into the stored list
// and `schedule` asks for one `commit` (one render) on the next animation frame, however many
// lines came before it. With `gap` (ms), a commit follows the previous one no sooner than that
// many ms of frame time, so a steady flood repaints a few times less often while a line after a
// quiet spell still shows on the very next frame. `cancel` drops a pending commit when the view
// goes away.
export const frameCoalescer = (
  commit,
  raf = (cb) => requestAnimationFrame(cb),
  caf = (h) => cancelAnimationFrame(h),
  { gap = 0 } = {},
) => {
  let handle = 0;
  let pending = false;
  let last = -Infinity;
  const tick = (t) => {
    if (t - last < gap) {
      handle = raf(tick);
      return;
    }
    pending = false;
    handle = 0;
    last = t;
    commit();
  };
  return {
    schedule() {
      if (pending) return;
      pending = true;
      handle = raf(tick);
    },
    cancel() {
      if (pending) caf(handle);
      pending = false;
      handle = 0;
    },
  };
};

// The spacing of log commits during a flood: every third frame at 60 Hz.
export const LOG_COMMIT_GAP = 45;
