// The page's module graph: every module under src is reached from a document's entry script, so a
// module left behind by a change (imported by nothing, yet still shipped in reviews and greps) shows.
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { expect, test } from 'vitest';

const root = resolve(import.meta.dirname, '..');
const src = join(root, 'src');

const modules = (dir) =>
  readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return modules(path);
    return /\.jsx?$/.test(name) ? [path] : [];
  });

// Static imports, re-exports, bare imports and dynamic imports of relative paths.
const imported = (file) =>
  [...readFileSync(file, 'utf8').matchAll(/(?:\bfrom|\bimport)\s*\(?\s*['"](\.{1,2}\/[^'"]+)['"]/g)].map((m) => {
    const base = resolve(dirname(file), m[1]);
    return [base, `${base}.js`, `${base}.jsx`].find((p) => existsSync(p) && statSync(p).isFile());
  });

test('every module under src is reached from the entry script of a page document', () => {
  const entries = ['index.html', 'overlay.html'].flatMap((doc) =>
    [...readFileSync(join(root, doc), 'utf8').matchAll(/<script[^>]*\bsrc="\/([^"]+)"/g)].map((m) => join(root, m[1])),
  );
  expect(entries.length).toBe(2);
  const reached = new Set();
  const queue = [...entries];
  while (queue.length) {
    const file = queue.pop();
    if (!file || reached.has(file)) continue;
    reached.add(file);
    queue.push(...imported(file));
  }
  const unreached = modules(src).filter((f) => !reached.has(f)).map((f) => relative(root, f));
  expect(unreached).toEqual([]);
});
