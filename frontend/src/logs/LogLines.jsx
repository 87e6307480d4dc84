// Log rows drawn in blocks of a hundred, so an append re-renders only the last block; blocks
// off screen skip layout and paint.
import { memo, useRef } from 'react';

const BLOCK = 100;

const Block = memo(function Block({ lines, classOf }) {
  return (
    <div className="lw-block">
      {lines.map((l) => (
        <div key={l.seq} className={classOf(l.text) || undefined}>
          {l.text}
        </div>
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
  return blocksOf(lines).map((b) => {
    const key = (filtered ? 'f' : '') + b.id;
    return <Block key={key} lines={stable(cache.current, key, b.lines)} classOf={classOf} />;
  });
}
