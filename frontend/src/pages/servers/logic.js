// The servers page's pure steps: message-of-the-day runs, the player bar and count, the instance
// a server joins with, and the editor's starting record.

export const MOTD_BASE = '#aaa';
export const MOTD_COLOURS = {
  0: '#000', 1: '#00a', 2: '#0a0', 3: '#0aa', 4: '#a00', 5: '#a0a', 6: '#fa0', 7: '#aaa',
  8: '#555', 9: '#55f', a: '#5f5', b: '#5ff', c: '#f55', d: '#f5f', e: '#ff5', f: '#fff',
};

// The text split at every "§": the first piece in the base colour, each later one led by its
// formatting code (a colour clears bold, "l" sets bold, "r" resets, others change nothing).
export const motdRuns = (motd) => {
  const pieces = String(motd ?? '').split('\u00a7');
  const runs = [{ text: pieces[0], color: MOTD_BASE, bold: false }];
  let color = MOTD_BASE;
  let bold = false;
  for (const piece of pieces.slice(1)) {
    const first = [...piece][0] ?? '';
    const code = first.toLowerCase();
    if (Object.hasOwn(MOTD_COLOURS, code)) {
      color = MOTD_COLOURS[code];
      bold = false;
    } else if (code === 'l') bold = true;
    else if (code === 'r') {
      color = MOTD_BASE;
      bold = false;
    }
    runs.push({ text: piece.slice(first.length), color, bold });
  }
  return runs.filter((r) => r.text !== '');
};

// Per cent of the player bar: empty without a maximum.
export const barPercent = (ping) => (ping && ping.max > 0 ? Math.min(100, (ping.online / ping.max) * 100) : 0);

export const playersText = (ping, loc) =>
  ping ? `${Number(ping.online).toLocaleString(loc)} / ${Number(ping.max).toLocaleString(loc)}` : '—';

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
