// The pixel icon set: 16 x 16 drawings, each a palette (letters a-f) and 16 rows ("." is empty).
export const GREY_PALETTE = { a: '#2a2a2e', b: '#7a7a84', c: '#a0a0aa', d: '#c0c0c8', e: '#e0e0e6', f: '#9a9aa4' };

export const PIXEL_ICONS = {
  diamond: {
    p: { a: '#0e3f3c', b: '#1aa39a', c: '#4ae3d6', d: '#a8fff6', e: '#ffffff' },
    r: [
      '................', '................', '....aaaaaaaa....', '...abccccdcba...', '..abccccccddba..',
      '.abbbbbbbbbbbbba', '.abcccccccccccba', '..abcccccccccba.', '...abcccccccba..', '....abcccccba...',
      '.....abcccba....', '......abcba.....', '.......aba......', '........a.......', '................', '................',
    ],
  },
  emerald: {
    p: { a: '#0b3d1a', b: '#138a3a', c: '#2fd66b', d: '#a5ffbf' },
    r: [
      '................', '......aaaa......', '.....abccba.....', '....abcddcba....', '...abccddccba...',
      '...abccccccba...', '..abcccccccccba.', '..abcccddccccba.', '..abccccddcccba.', '..abcccccccccba.',
      '...abccccccba...', '...abccccccba...', '....abccccba....', '.....abccba.....', '......aaaa......', '................',
    ],
  },
  heart: {
    p: { a: '#4a0710', b: '#c8102e', c: '#ff3b55', d: '#ffb3bd' },
    r: [
      '................', '................', '...aaaa..aaaa...', '..abccba.abcba..', '.abcddcbabccccba',
      '.abcdcccbcccccba', '.abcccccccccccba', '.abcccccccccccba', '..abcccccccccba.', '...abcccccccba..',
      '....abcccccba...', '.....abcccba....', '......abcba.....', '.......aba......', '........a.......', '................',
    ],
  },
  crown: {
    p: { a: '#5a3d00', b: '#c99700', c: '#ffd43b', d: '#fff3b0', e: '#e11d38' },
    r: [
      '................', '................', '................', '.a.....aa.....a.', '.ba...abba...ab.',
      '.cba.abccba.abc.', '.ccbabccccbabcc.', '.cccbcccccccbcc.', '.cccccccccccccc.', '.ccceccccccecccc',
      '.cccccccecccccc.', '.dddddddddddddd.', '.bbbbbbbbbbbbbb.', '.aaaaaaaaaaaaaa.', '................', '................',
    ],
  },
  clock: {
    p: { a: '#3b2a00', b: '#b8860b', c: '#ffd43b', d: '#fff8dc', e: '#333333' },
    r: [
      '................', '.....aaaaaa.....', '...aabbbbbbaa...', '..abbccccccbba..', '..abcddddddcba..',
      '.abcdddeddddcba.', '.abcdddedddddcba', '.abcdddeddddcba.', '.abcdddeeeedcba.', '.abcddddddddcba.',
      '..abcddddddcba..', '..abbccccccbba..', '...aabbbbbbaa...', '.....aaaaaa.....', '................', '................',
    ],
  },
  flame: {
    p: { a: '#7a1e00', b: '#e2571e', c: '#ff9a2e', d: '#ffd75e', e: '#fff6c8' },
    r: [
      '.......a........', '......aba.......', '......abba......', '.....abcba......', '....abccba...a..',
      '....abcccba.aba.', '...abccdccbabba.', '...abcdddccbcba.', '..abccddeddccba.', '..abcdddeeddcba.',
      '..abcddeeeddcba.', '..abcddeeeddcba.', '...abcddeddcba..', '....abcdddcba...', '.....abbbbba....', '......aaaaa.....',
    ],
  },
  sword: {
    p: { a: '#1b1b1f', b: '#8a8a96', c: '#d6d6e0', d: '#ffffff', e: '#6b3d14', f: '#4ae3d6' },
    r: [
      '.............aaa', '............acda', '...........acdca', '..........acdca.', '.........acdca..',
      '........acdca...', '.......acdca....', '..a...acdca.....', '..aa.acdca......', '...aacdca.......',
      '....afca........', '...aeaaa........', '..aea..aa.......', '.aea.....a......', 'aaa.............', '................',
    ],
  },
  skull: {
    p: { a: '#1a1a1e', b: '#a0a0aa', c: '#dcdce4', d: '#ffffff' },
    r: [
      '................', '....aaaaaaaa....', '...abccccccba...', '..abcddddddcba..', '..acddddddddca..',
      '..acdaaddaadca..', '..acdaaddaadca..', '..acdaaddaadca..', '..acddddddddca..', '...acddaaddca...',
      '...acddddddca...', '....acacacaa....', '....acacacac....', '....aaaaaaaa....', '................', '................',
    ],
  },
  bolt: {
    p: { a: '#5a3d00', b: '#ffd43b', c: '#fff3b0' },
    r: [
      '................', '.........aaaa...', '........abba....', '.......abba.....', '......abcba.....',
      '.....abcba......', '....abcbaaaaa...', '...abbbbbbbba...', '...aaaaabcba....', '......abcba.....',
      '.....abcba......', '.....abba.......', '....abba........', '....aba.........', '....aa..........', '................',
    ],
  },
  steve: {
    p: { a: '#3b2a1a', b: '#b58a68', c: '#c99c7a', d: '#ffffff', e: '#3d5fa8', f: '#8a4b3b' },
    r: [
      '................', '..aaaaaaaaaaaa..', '..aaaaaaaaaaaa..', '..abbbbbbbbbba..', '..bbbbbbbbbbbb..',
      '..bccccccccccb..', '..bdeccccccedb..', '..bdeccccccedb..', '..bcccbbbbcccb..', '..bccfaaaafccb..',
      '..bccfffffccbb..', '..bbbbbbbbbbbb..', '................', '................', '................', '................',
    ],
  },
  trophy: {
    p: { a: '#5a3d00', b: '#c99700', c: '#ffd43b', d: '#fff3b0' },
    r: [
      '................', '...aaaaaaaaaa...', '.aaabcdcccccbaaa', 'ab.abcdccccba.ba', 'ab.abcdccccba.ba',
      '.ab.abcdcccba.ba', '..ab.abcccba.ba.', '...aaabcccbaaa..', '.....abcccba....', '......abcba.....',
      '.......aba......', '.......aba......', '.....aabcbaa....', '....abbbbbbba...', '....aaaaaaaaa...', '................',
    ],
  },
  lock: {
    p: { a: '#2a2a2e', b: '#8a8a96', c: '#c99700', d: '#ffd43b', e: '#fff3b0' },
    r: [
      '................', '.....aaaaaa.....', '....abbbbbba....', '...abaaaaaaba...', '...aba....aba...',
      '...aba....aba...', '...aba....aba...', '..aaaaaaaaaaaa..', '..acdddddddddca.', '..acdeeddddddca.',
      '..acddddaadddca.', '..acddddaadddca.', '..acdddddddddca.', '..acccccccccccc.', '..aaaaaaaaaaaa..', '................',
    ],
  },
  check: {
    p: { a: '#0b3d1a', b: '#22c55e', c: '#a5ffbf' },
    r: [
      '................', '................', '............aaa.', '...........abca.', '..........abcba.',
      '.........abcba..', '.aaa....abcba...', 'abcba..abcba....', '.abcbaabcba.....', '..abcbbcba......',
      '...abccba.......', '....abba........', '.....aa.........', '................', '................', '................',
    ],
  },
  note: {
    p: { a: '#1a1a1e', b: '#8b5cf6', c: '#c4b5fd' },
    r: [
      '................', '......aaaaaaaa..', '......abbbbbba..', '......abccccba..', '......aba..aba..',
      '......aba..aba..', '......aba..aba..', '......aba..aba..', '......aba..aba..', '...aaaaba.aaaba.',
      '..abbbbba.abbba.', '.abcccbba.bccba.', '.abccbbba.bbba..', '..abbbba..aaa...', '...aaaa.........', '................',
    ],
  },
  torch: {
    p: { a: '#3b2a00', b: '#7a4a1a', c: '#a8692a', d: '#ff9a2e', e: '#ffd75e', f: '#fff6c8' },
    r: [
      '................', '.......aa.......', '......adda......', '.....adeeda.....', '.....aeffea.....',
      '.....adeeda.....', '......abca......', '......abca......', '......abca......', '......abca......',
      '......abca......', '......abca......', '......abca......', '......abca......', '......aaaa......', '................',
    ],
  },
  sheep: {
    p: { a: '#4a4a52', b: '#d8d8e0', c: '#ffffff', d: '#e8c5a8', e: '#1a1a1e', f: '#f0a0b0' },
    r: [
      '................', '................', '....bbbbbbbbbb..', '...bccccccccccb.', '..bccccccccccccb',
      'bbbccccccccccccb', 'bddbcccccccccccb', 'bedbcccccccccccb', 'bddbcccccccccccb', 'bffbcccccccccccb',
      '.bbbbbbbbbbbbbb.', '...aa.aa..aa.aa.', '...aa.aa..aa.aa.', '...aa.aa..aa.aa.', '................', '................',
    ],
  },
  disc: {
    p: { a: '#111114', b: '#2a2a30', c: '#444450', d: '#e11d38', e: '#ff9aa8' },
    r: [
      '................', '.....aaaaaa.....', '...aabbbbbbaa...', '..abbccbbbbbba..', '..abcbbbbbbbba..',
      '.abcbbbddbbbbba.', '.abbbbdeddbbbba.', '.abbbbddaddbbba.', '.abbbbddddbbbba.', '.abbbbbddbbbcba.',
      '..abbbbbbbbcba..', '..abbbbbbccbba..', '...aabbbbbbaa...', '.....aaaaaa.....', '................', '................',
    ],
  },
  chest: {
    p: { a: '#2a1a0a', b: '#7a4a1a', c: '#a8692a', d: '#c9853a', e: '#c0c0c8', f: '#ffd43b' },
    r: [
      '................', '................', '..aaaaaaaaaaaa..', '..abcccccccccba.', '..acdddddddddca.',
      '..acdddddddddca.', '..abbbbbbbbbbba.', '..aaaaaeeaaaaaa.', '..abcccfeccccba.', '..acddddddddddca',
      '..acdddddddddca.', '..acdddddddddca.', '..abbbbbbbbbbba.', '..aaaaaaaaaaaa..', '................', '................',
    ],
  },
  clapper: {
    p: { a: '#111114', b: '#3a3a42', c: '#ffffff', d: '#e11d38' },
    r: [
      '................', '..aaaaaaaaaaaa..', '..acca.acca.aca.', '..aacca.acca.aa.', '..aaaaaaaaaaaa..',
      '..abbbbbbbbbbba.', '..abbbbbbbbbbba.', '..abccccccccbba.', '..abbbbbbbbbbba.', '..abccccccbbbba.',
      '..abbbbbbbbbbba.', '..abbbbbbbbbdba.', '..abbbbbbbbbbba.', '..aaaaaaaaaaaa..', '................', '................',
    ],
  },
};

// Rows as rectangles: a run of equal letters is one rectangle one pixel high.
export const pixelRects = (name, grey = false) => {
  const icon = PIXEL_ICONS[name] ?? PIXEL_ICONS.diamond;
  const palette = grey ? GREY_PALETTE : icon.p;
  const rects = [];
  icon.r.forEach((row, y) => {
    let x = 0;
    while (x < row.length) {
      const ch = row[x];
      let end = x + 1;
      while (end < row.length && row[end] === ch) end++;
      if (ch !== '.') rects.push({ x, y, w: end - x, fill: palette[ch] ?? '#000000' });
      x = end;
    }
  });
  return rects;
};

export const pixelMarkup = (name, size = 20) =>
  `<svg class="mc-icon" width="${size}" height="${size}" viewBox="0 0 16 16" shape-rendering="crispEdges" aria-hidden="true">` +
  pixelRects(name)
    .map((r) => `<rect x="${r.x}" y="${r.y}" width="${r.w}" height="1" fill="${r.fill}"/>`)
    .join('') +
  '</svg>';
