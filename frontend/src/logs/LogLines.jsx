// Log rows drawn in blocks of a hundred, so an append re-renders only the last block; blocks
// off screen skip layout and paint. Inside a block, consecutive lines of one colour share one text
// run, so a flood costs a few nodes per hundred lines instead of one element per line (and far
// less memory to build and free).
import { memo, useRef } from 'react';
import { runsOf } from './logic.js';

const BLOCK = 100;

const Block = memo(function Block({ lines, classOf }) {
  return (
    <div className="lw-block">
      {runsOf(lines, classOf).map((r) => (
        <span key={r.key} className={r.cls || undefined}>
          {r.text}
        </span>
      ))}
    </div>
  );
});

// Consecutive lines (each {seq, text}) grouped by seq / 100.
export const blocksOf = (lines) => {
  const out = [];
  let cur = null;
  for (const l of lines) {
    const b = Math.floor(l.seq / BLOCK);
    if (!cur || cur.id !== b) {
      cur = { id: b, lines: [] };
      out.push(cur);
    }
    cur.lines.push(l);
  }
  return out;
};

// Keeps a block's line array identical while its lines are unchanged, so memo skips it.
const stable = (cache, key, lines) => {
  const prev = cache.get(key);
  if (prev && prev.length === lines.length && prev[0] === lines[0] && prev[prev.length - 1] === lines[lines.length - 1]) {
    return prev;
  }
  cache.set(key, lines);
  return lines;
};

export function LogLines({ lines, classOf, filtered }) {
  const cache = useRef(new Map());
  const shown = blocksOf(lines).map((b) => {
    const key = (filtered ? 'f' : '') + b.id;
    return <Block key={key} lines={stable(cache.current, key, b.lines)} classOf={classOf} />;
  });
  // Blocks cut off by the line cap leave the cache too, or every line ever shown stays in memory.
  if (cache.current.size > shown.length) {
    const live = new Set(shown.map((b) => b.key));
    for (const key of cache.current.keys()) if (!live.has(key)) cache.current.delete(key);
  }
  return shown;
}
