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

// The blocks to draw as [key, lines]. A block's line array stays identical while its lines are
// unchanged, so memo skips it; blocks that left the list (cut by the line cap, say) leave the
// cache too, or every line ever shown would stay in memory.
export const stableBlocks = (cache, lines, filtered) => {
  const out = blocksOf(lines).map((b) => {
    const key = (filtered ? 'f' : '') + b.id;
    const prev = cache.get(key);
    const l = b.lines;
    if (prev && prev.length === l.length && prev[0] === l[0] && prev[prev.length - 1] === l[l.length - 1]) return [key, prev];
    cache.set(key, l);
    return [key, l];
  });
  if (cache.size > out.length) {
    const live = new Set(out.map(([key]) => key));
    for (const key of cache.keys()) if (!live.has(key)) cache.delete(key);
  }
  return out;
};

export function LogLines({ lines, classOf, filtered }) {
  const cache = useRef(new Map());
  return stableBlocks(cache.current, lines, filtered).map(([key, l]) => <Block key={key} lines={l} classOf={classOf} />);
}
