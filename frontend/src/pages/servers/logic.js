// The servers page's pure steps: message-of-the-day runs, the player bar and count, the instance
// a server joins with, and the editor's starting record.
import { plural } from '../../i18n.js';

export const MOTD_BASE = '#aaa';
export const MOTD_COLOURS = {
  0: '#000', 1: '#00a', 2: '#0a0', 3: '#0aa', 4: '#a00', 5: '#a0a', 6: '#fa0', 7: '#aaa',
  8: '#555', 9: '#55f', a: '#5f5', b: '#5ff', c: '#f55', d: '#f5f', e: '#ff5', f: '#fff',
};

// At most this much of a message is drawn: a game shows two short lines, while a status reply
// may carry megabytes of codes, one element per run.
export const MOTD_MAX_CHARS = 1024;
export const MOTD_MAX_RUNS = 256;

const SIGN = '\u00a7';
const highSurrogate = (unit) => unit >= 0xd800 && unit <= 0xdbff;

// The text split at every "§": the first piece in the base colour, each later one led by its
// formatting code (a colour clears bold, "l" sets bold, "r" resets, others change nothing). One
// pass that stops once MOTD_MAX_CHARS characters or MOTD_MAX_RUNS runs are drawn.
export const motdRuns = (motd) => {
  const text = String(motd ?? '');
  const runs = [];
  let color = MOTD_BASE;
  let bold = false;
  let room = MOTD_MAX_CHARS;
  const draw = (piece) => {
    if (piece === '') return;
    let cut = Math.min(piece.length, room);
    // A character outside the basic plane is kept whole or left out.
    if (cut < piece.length && highSurrogate(piece.charCodeAt(cut - 1))) cut -= 1;
    if (cut > 0) runs.push({ text: piece.slice(0, cut), color, bold });
    room = cut < piece.length ? 0 : room - cut;
  };
  let end = text.indexOf(SIGN);
  draw(text.slice(0, end < 0 ? Math.min(text.length, room + 1) : Math.min(end, room + 1)));
  while (end >= 0 && room > 0 && runs.length < MOTD_MAX_RUNS) {
    const start = end + 1;
    end = text.indexOf(SIGN, start);
    // The code (one code point) and no more of the rest than can still be drawn.
    const piece = text.slice(start, Math.min(end < 0 ? text.length : end, start + 2 + room + 1));
    if (piece === '') continue;
    const first = String.fromCodePoint(piece.codePointAt(0));
    const code = first.toLowerCase();
    if (Object.hasOwn(MOTD_COLOURS, code)) {
      color = MOTD_COLOURS[code];
      bold = false;
    } else if (code === 'l') bold = true;
    else if (code === 'r') {
      color = MOTD_BASE;
      bold = false;
    }
    draw(piece.slice(first.length));
  }
  return runs;
};

// The runs as the game's two lines: split at each line break, empty lines left out, and any further
// lines joined to the second with a blank, so that nothing is dropped unseen. Each line is a list
// of runs.
export const motdLines = (runs) => {
  const all = [[]];
  for (const run of runs)
    run.text.split(/\r?\n/).forEach((text, i) => {
      if (i > 0) all.push([]);
      if (text) all.at(-1).push({ ...run, text });
    });
  const [first, ...rest] = all.filter((line) => line.length > 0);
  if (!first) return [];
  if (!rest.length) return [first];
  return [first, rest.flatMap((line, i) => (i === 0 ? line : [{ ...line[0], text: ' ' }, ...line]))];
};

// Per cent of the player bar: empty without a maximum.
export const barPercent = (ping) => (ping && ping.max > 0 ? Math.min(100, (ping.online / ping.max) * 100) : 0);

export const playersText = (ping, loc) =>
  ping ? `${Number(ping.online).toLocaleString(loc)} / ${Number(ping.max).toLocaleString(loc)}` : '—';
// The word after the count: it agrees with the maximum, the number read last.
export const playersWord = (ping) => plural(ping ? Number(ping.max) : NaN, ['hráč', 'hráči', 'hráčů'], ['player', 'players']);

// Only a PNG data URL is ever used as a picture source.
export const safeIcon = (icon) => (typeof icon === 'string' && icon.startsWith('data:image/png;base64,') ? icon : null);

// The server's own instance while it exists, else the first one, else none.
export const joinInstance = (server, instances) =>
  instances.find((i) => i.id === server.instance) ?? instances[0] ?? null;

// The record the editor starts from: pinned unless it says otherwise, the instance its own or the first.
export const editorStart = (record, instances) => ({
  name: '',
  address: '',
  ...record,
  pinned: record.pinned ?? true,
  instance: record.instance || instances[0]?.id || '',
});

// A pass of the list: every server's ping started at once, each answer stored as it arrives.
export const pingAll = (list, ping, store) =>
  Promise.all(
    list.map((s) =>
      ping(s.address).then(
        (r) => store(s.id, r),
        () => store(s.id, null),
      ),
    ),
  );
