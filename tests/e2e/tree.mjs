import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';

// Every file under `root` with its content, by its path inside `root`.
export function tree(root, at = '') {
  const out = {};
  if (!existsSync(join(root, at))) return out;
  for (const name of readdirSync(join(root, at)).sort()) {
    const rel = at ? `${at}/${name}` : name;
    if (statSync(join(root, rel)).isDirectory()) Object.assign(out, tree(root, rel));
    else out[rel] = readFileSync(join(root, rel), 'latin1');
  }
  return out;
}
