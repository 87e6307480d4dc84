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

// The blocks to draw as [key, lines]: consecutive lines (each {seq, text}) grouped by seq / 100.
// A block's line array stays identical while its lines are unchanged, so memo skips it, and only
// changed blocks are copied out of the list: a flood commits many times a second. Blocks that
// left the list (cut by the line cap, say) leave the cache too, or every line ever shown would
// stay in memory.
export const stableBlocks = (cache, lines, filtered) => {
  const out = [];
  for (let i = 0; i < lines.length; ) {
    const id = Math.floor(lines[i].seq / BLOCK);
    let j = i + 1;
    while (j < lines.length && Math.floor(lines[j].seq / BLOCK) === id) j++;
    const key = (filtered ? 'f' : '') + id;
    const prev = cache.get(key);
    if (prev && prev.length === j - i && prev[0] === lines[i] && prev[prev.length - 1] === lines[j - 1]) {
      out.push([key, prev]);
    } else {
      const l = lines.slice(i, j);
      cache.set(key, l);
      out.push([key, l]);
    }
    i = j;
  }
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
