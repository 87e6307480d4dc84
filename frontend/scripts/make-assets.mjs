// Draws the page's static pictures (cape textures, pets, featured-server word marks) as PNG files
// under public/. Run by hand when a drawing changes; the output is committed.
import { mkdirSync, writeFileSync } from 'node:fs';
import { deflateSync } from 'node:zlib';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const out = join(dirname(fileURLToPath(import.meta.url)), '..', 'public');

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
const crc32 = (buf) => {
  let c = 0xffffffff;
  for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
};
const chunk = (type, data) => {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const td = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(td));
  return Buffer.concat([len, td, crc]);
};
const png = (w, h, px) => {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr[8] = 8;
  ihdr[9] = 6;
  const raw = Buffer.alloc((w * 4 + 1) * h);
  for (let y = 0; y < h; y++) {
    raw[y * (w * 4 + 1)] = 0;
    px.copy(raw, y * (w * 4 + 1) + 1, y * w * 4, (y + 1) * w * 4);
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(raw, { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
};
const hex = (h) => [1, 3, 5].map((i) => parseInt(h.slice(i, i + 2), 16));
const lerp = (a, b, t) => a.map((v, i) => Math.round(v + (b[i] - v) * t));
const canvas = (w, h) => {
  const px = Buffer.alloc(w * h * 4);
  const set = (x, y, [r, g, b], a = 255) => {
    if (x < 0 || y < 0 || x >= w || y >= h) return;
    const o = (y * w + x) * 4;
    px[o] = r;
    px[o + 1] = g;
    px[o + 2] = b;
    px[o + 3] = a;
  };
  return { px, set, w, h };
};

// Cape id -> [top colour, bottom colour, pattern].
const CAPES = {
  aurora: ['#0f766e', '#7c3aed', 'waves'], blossom: ['#f9a8d4', '#be185d', 'dots'], candy: ['#f472b6', '#38bdf8', 'stripes'],
  corvane: ['#e11d38', '#3a0d14', 'mark'], crimson: ['#991b1b', '#450a0a', 'plain'], desert: ['#fcd34d', '#b45309', 'waves'],
  ember: ['#f97316', '#7c2d12', 'sparks'], emerald: ['#10b981', '#064e3b', 'diamond'], forest: ['#166534', '#14532d', 'trees'],
  frost: ['#e0f2fe', '#38bdf8', 'sparks'], galaxy: ['#312e81', '#0f0a1f', 'stars'], glacier: ['#bae6fd', '#0369a1', 'waves'],
  gold: ['#fde047', '#a16207', 'diamond'], lava: ['#ef4444', '#f59e0b', 'waves'], magma: ['#7f1d1d', '#f97316', 'sparks'],
  midnight: ['#1e3a8a', '#020617', 'stars'], neon: ['#22d3ee', '#a21caf', 'stripes'], ocean: ['#0ea5e9', '#1e3a8a', 'waves'],
  prism: ['#f43f5e', '#6366f1', 'stripes'], rose: ['#fb7185', '#881337', 'dots'], royal: ['#6d28d9', '#1e1b4b', 'mark'],
  ruby: ['#e11d48', '#4c0519', 'diamond'], sapphire: ['#2563eb', '#172554', 'diamond'], shadow: ['#27272a', '#09090b', 'plain'],
  storm: ['#64748b', '#1e293b', 'sparks'], sunset: ['#fb923c', '#be123c', 'stripes'], toxic: ['#a3e635', '#14532d', 'dots'],
  void: ['#18181b', '#000000', 'stars'],
};

const pattern = (kind, x, y) => {
  switch (kind) {
    case 'waves': return (y + Math.round(2 * Math.sin(x / 2))) % 5 === 0;
    case 'dots': return x % 4 === 1 && y % 4 === 1;
    case 'stripes': return (x + y) % 6 === 0;
    case 'sparks': return (x * 7 + y * 13) % 17 === 0;
    case 'stars': return (x * 11 + y * 5) % 23 === 0;
    case 'diamond': return Math.abs(x - 5) + Math.abs(y - 8) === 3;
    case 'trees': return y > 9 && Math.abs(x - 5) <= (y - 9) / 2;
    case 'mark': return (Math.abs(Math.hypot(x - 5, y - 7) - 3) < 0.7 && x <= 6) || (y === 7 && x >= 5 && x <= 7);
    default: return false;
  }
};

mkdirSync(join(out, 'capes'), { recursive: true });
for (const [id, [top, bottom, kind]] of Object.entries(CAPES)) {
  const c = canvas(64, 32);
  const a = hex(top);
  const b = hex(bottom);
  // The cape occupies 22 x 17 at the top left (front 10 x 16 at 1,1; back at 12,1; edges around).
  for (let y = 0; y < 17; y++) {
    for (let x = 0; x < 22; x++) {
      const col = lerp(a, b, y / 16);
      const local = x >= 12 ? x - 12 : x - 1;
      const mark = pattern(kind, local, y);
      c.set(x, y, mark ? lerp(col, [255, 255, 255], 0.45) : col);
    }
  }
  writeFileSync(join(out, 'capes', `${id}.png`), png(64, 32, c.px));
}

// Pets: small round creatures in their colour, unused by the pages.
const PETS = {
  axolotl: '#f9a8d4', bat: '#3f3f46', bee: '#facc15', cat: '#f97316', cube: '#22c55e', dragon: '#7c3aed',
  duck: '#fde047', fox: '#ea580c', ghost: '#e5e7eb', heart: '#e11d48', slime: '#84cc16', star: '#fbbf24',
};
mkdirSync(join(out, 'pets'), { recursive: true });
for (const [id, colour] of Object.entries(PETS)) {
  const c = canvas(32, 32);
  const base = hex(colour);
  for (let y = 0; y < 32; y++) {
    for (let x = 0; x < 32; x++) {
      const d = Math.hypot(x - 15.5, y - 17);
      if (d < 12) c.set(x, y, lerp(base, [0, 0, 0], Math.max(0, (d - 7) / 14)));
    }
  }
  for (const ex of [11, 20]) {
    c.set(ex, 15, [20, 20, 24]);
    c.set(ex, 16, [20, 20, 24]);
  }
  writeFileSync(join(out, 'pets', `${id}.png`), png(32, 32, c.px));
}

// Featured servers' word marks: a tile with a letter-like bar pattern in the server's colour.
// Featured-server word marks: a letter tile in the server's colour and its name in a 5 x 7 pixel
// font, the second word smaller beneath the first.
const FONT = {
  A: ['01110', '10001', '10001', '11111', '10001', '10001', '10001'],
  B: ['11110', '10001', '10001', '11110', '10001', '10001', '11110'],
  C: ['01111', '10000', '10000', '10000', '10000', '10000', '01111'],
  E: ['11111', '10000', '10000', '11110', '10000', '10000', '11111'],
  I: ['11111', '00100', '00100', '00100', '00100', '00100', '11111'],
  L: ['10000', '10000', '10000', '10000', '10000', '10000', '11111'],
  M: ['10001', '11011', '10101', '10101', '10001', '10001', '10001'],
  N: ['10001', '11001', '10101', '10011', '10001', '10001', '10001'],
  O: ['01110', '10001', '10001', '10001', '10001', '10001', '01110'],
  P: ['11110', '10001', '10001', '11110', '10000', '10000', '10000'],
  R: ['11110', '10001', '10001', '11110', '10100', '10010', '10001'],
  S: ['01111', '10000', '10000', '01110', '00001', '00001', '11110'],
  V: ['10001', '10001', '10001', '10001', '01010', '01010', '00100'],
};
const text = (c, word, x0, y0, scale, colour) => {
  [...word].forEach((ch, k) => {
    FONT[ch].forEach((row, y) =>
      [...row].forEach((bit, x) => {
        if (bit !== '1') return;
        for (let dy = 0; dy < scale; dy++)
          for (let dx = 0; dx < scale; dx++) c.set(x0 + (k * 6 + x) * scale + dx, y0 + y * scale + dy, colour);
      }),
    );
  });
};
const SERVERS = {
  'server-corvane': { colour: '#e11d38', letter: 'C', words: ['CORVANE', 'SMP'] },
  'server-brisolm': { colour: '#38bdf8', letter: 'B', words: ['BRISOLM'] },
};
mkdirSync(join(out, 'assets'), { recursive: true });
for (const [id, { colour, letter, words }] of Object.entries(SERVERS)) {
  const w = 32 + 6 + 7 * 12;
  const c = canvas(w, 32);
  const col = hex(colour);
  for (let y = 0; y < 32; y++) for (let x = 0; x < 32; x++) c.set(x, y, lerp(col, [0, 0, 0], y / 60));
  text(c, letter, 11, 9, 2, [255, 255, 255]);
  const white = [236, 235, 238];
  if (words.length > 1) {
    text(c, words[0], 38, 3, 2, white);
    text(c, words[1], 38, 21, 1, col);
  } else {
    text(c, words[0], 38, 9, 2, white);
  }
  writeFileSync(join(out, 'assets', `${id}.png`), png(w, 32, c.px));
}
console.log('pictures written to', out);
