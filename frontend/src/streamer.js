// Streamer mode: what the launcher keeps off a stream. Server addresses, world names and account
// uuids show as one mask wherever the page writes them (lists, banners, prompts, toasts); names the
// user gave a server or an instance stay.

export const HIDDEN = '••••••';

// A server address, world name or uuid as the screen may show it.
export const masked = (text, streamer) => (streamer && text ? HIDDEN : text);

// A server's title: the name it was saved with, else its address (masked like any address).
export const serverTitle = (server, streamer) => server?.name || masked(server?.address ?? '', streamer);

// A text that outlives the moment it was made (a toast, a notification) keeps its hidden pieces
// apart, so that it is masked by the mode of the moment it is shown: turned on later, the mode
// still hides what arrived while it was off, and turned off, it shows what it hid.
class HideableText {
  constructor(parts) {
    this.parts = parts; // plain strings and { hidden } pieces
  }
  // The whole text, for the log and for comparisons.
  toString() {
    return this.parts.map((p) => (typeof p === 'string' ? p : p.hidden)).join('');
  }
}

// A piece of a `hideable` text that streamer mode masks.
export const secret = (text) => ({ hidden: String(text ?? '') });

// A template tag: `hideable\`Joining ${name} on ${secret(address)}\``. Other values are written as
// they are (a hideable text inside keeps its hidden pieces); without a secret piece the result is
// a plain string.
export function hideable(strings, ...values) {
  const parts = [];
  const put = (p) => {
    if (p instanceof HideableText) p.parts.forEach(put);
    else if (p && typeof p === 'object' && 'hidden' in p) parts.push(p);
    else if (typeof parts.at(-1) === 'string') parts[parts.length - 1] += String(p ?? '');
    else parts.push(String(p ?? ''));
  };
  strings.forEach((s, i) => {
    put(s);
    if (i < values.length) put(values[i]);
  });
  return parts.some((p) => typeof p !== 'string') ? new HideableText(parts) : parts.join('');
}

// A text as the screen may show it now: hideable pieces masked while the mode is on.
export const shownText = (text, streamer) =>
  text instanceof HideableText ? text.parts.map((p) => (typeof p === 'string' ? p : masked(p.hidden, streamer))).join('') : text;

export const isHideable = (text) => text instanceof HideableText;
