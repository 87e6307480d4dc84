// The clips page's rules, apart from its components: the library grid, the clip settings, the
// publish dialog, the feed search and the trim editor.
import { tr } from '../../i18n.js';

// Megabits per second by quality, for the settings dialog's memory estimate.
export const DATA_RATE = { small: 7, balanced: 12, high: 22 };

// One chip per game with its count, largest first; equal counts keep the order of first sight.
export const gameChips = (clips) => {
  const counts = new Map();
  for (const c of clips) counts.set(c.game, (counts.get(c.game) ?? 0) + 1);
  return [...counts].map(([game, count]) => ({ game, count })).sort((a, b) => b.count - a.count);
};

export const shownClips = (clips, game, search) => {
  const q = search.toLowerCase();
  return clips.filter(
    (c) =>
      (!game || c.game === game) &&
      (q === '' || String(c.name).toLowerCase().includes(q) || String(c.game).toLowerCase().includes(q)),
  );
};

// A clip put first in the list, an entry of the same path taken out first.
export const withClipFirst = (clips, clip) => [clip, ...(clips ?? []).filter((c) => c.path !== clip.path)];

// The list after the editor changed a clip: an added one goes first, else it takes the old one's place.
export const withChangedClip = (clips, old, next, added) =>
  added ? withClipFirst(clips, next) : (clips ?? []).map((c) => (c.path === old.path ? next : c));

// The card's length badge: whole seconds as minutes and two-digit seconds.
export const lengthBadge = (secs) => {
  const s = Math.round(Number(secs) || 0);
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
};

export const memoryEstimateMb = (bufferSecs, postSecs, quality) =>
  Math.round(((bufferSecs + postSecs + 3) * (DATA_RATE[quality] ?? DATA_RATE.balanced)) / 8);

export const fmtBufferSecs = (secs) =>
  secs >= 60 ? `${Math.floor(secs / 60)}:${String(secs % 60).padStart(2, '0')} min` : `${secs} s`;

export const fmtOffsetMs = (ms) => `${ms > 0 ? '+' : ''}${ms} ms`;

export const monitorLabel = (m) =>
  `Monitor ${m.index + 1}` +
  (m.width ? ` · ${m.width}×${m.height}` : '') +
  (m.primary ? tr(' (hlavní)', ' (primary)') : '');

// A device select's options after the default one: the listed names, then a stored one not among them.
export const deviceOptions = (names, current) => {
  const list = Array.isArray(names) ? [...names] : [];
  if (current && !list.includes(current)) list.push(current);
  return list;
};

// The Super (Windows) keys: "OSLeft" is what WebKitGTK names them.
const SUPER_CODES = new Set(['MetaLeft', 'MetaRight', 'OSLeft', 'OSRight']);
const MODIFIER_CODES = new Set(['ControlLeft', 'ControlRight', 'ShiftLeft', 'ShiftRight', 'AltLeft', 'AltRight', ...SUPER_CODES]);

// Whether the event is a press or release of a Super key.
export const isSuperKey = (e) => SUPER_CODES.has(String(e.code ?? ''));

// True when the event itself says Super is held; null when it says nothing, which tells nothing in
// a view that never reports Super (WebKitGTK reports Ctrl, Alt and Shift with each key, not Super).
const superInEvent = (e) => (e.metaKey || e.getModifierState?.('Meta') || e.getModifierState?.('OS') ? true : null);

// Super as the key capture sees it. Each key is judged by its own modifier state once the view has
// shown that it reports Super; until then by the Super presses and releases that reached the
// window. A release can go elsewhere (a Super tap opening the desktop's overview takes the focus
// with it), so losing the focus or hiding the page forgets a press.
export const superTracker = () => {
  let reported = false;
  let held = false;
  return {
    // A key press: whether Super is held with it.
    down(e) {
      if (superInEvent(e)) reported = true;
      if (isSuperKey(e)) held = true;
      return reported ? !!superInEvent(e) : held;
    },
    up(e) {
      if (isSuperKey(e)) held = false;
    },
    forget() {
      held = false;
    },
  };
};

// Key codes the native shortcut service knows by name: a capture stores nothing else, so every
// stored hotkey can be grabbed.
const GRABBABLE_CODE = new RegExp(
  '^(Key[A-Z]|Digit\\d|F([1-9]|[12]\\d|3[0-5])|Numpad(\\d|Add|Subtract|Multiply|Divide|Decimal|Enter)' +
    '|Arrow(Up|Down|Left|Right)|Enter|Space|Tab|Backspace|Delete|Insert|Home|End|PageUp|PageDown' +
    '|Pause|PrintScreen|ScrollLock|Minus|Equal|Bracket(Left|Right)|Semicolon|Quote|Backquote|Backslash|Comma|Period|Slash)$',
);

// Keys the launcher may grab alone or with Shift alone; any other key types text or moves focus in
// other programs (Shift only changes the character or the focus direction) and needs Ctrl, Alt or
// Super.
const ALONE_CODE = /^(F([1-9]|[12]\d|3[0-5])|Pause|Insert|PrintScreen|ScrollLock)$/;

const refusal = (key, why) => tr(`Klávesu ${key} nejde zaregistrovat: ${why[0]}`, `Cannot register the ${key} key: ${why[1]}`);
const TYPES_TEXT = [
  'klávesa, která píše text nebo přesouvá fokus, potřebuje Ctrl, Alt nebo Super (Shift se k nim může přidat)',
  'a key that types text or moves focus needs Ctrl, Alt or Super (Shift may join them)',
];
const NOT_GRABBABLE = ['tuhle klávesu globální zkratka použít neumí', 'a global shortcut cannot use this key'];

// What a key press does to the hotkey capture: "cancel", "ignore" (a modifier alone), "refuse"
// with the message (listening goes on), or the combination to store. Super (held as `superHeld`
// says, or the event's metaKey) is stored as "Super", the name the shortcut service reads.
export const hotkeyFromEvent = (e, superHeld = false) => {
  if (e.key === 'Escape' || e.code === 'Escape') return { action: 'cancel' };
  if (MODIFIER_CODES.has(e.code)) return { action: 'ignore' };
  const code = String(e.code ?? '');
  const parts = [];
  if (e.ctrlKey) parts.push('Ctrl');
  if (e.altKey) parts.push('Alt');
  const withSuper = !!e.metaKey || superHeld;
  if (withSuper) parts.push('Super');
  if (e.shiftKey) parts.push('Shift');
  parts.push(code.replace(/^(Key|Digit)/, '') || String(e.key ?? ''));
  const hotkey = parts.join('+');
  if (!GRABBABLE_CODE.test(code)) return { action: 'refuse', message: refusal(hotkey, NOT_GRABBABLE) };
  if (!e.ctrlKey && !e.altKey && !withSuper && !ALONE_CODE.test(code)) return { action: 'refuse', message: refusal(hotkey, TYPES_TEXT) };
  return { action: 'set', hotkey };
};

// Hashtags and tagged players: pieces between blanks and commas, one leading "#" or "@" dropped, ten at most.
export const tagList = (text) =>
  String(text ?? '')
    .split(/[\s,]+/)
    .map((p) => p.trim().replace(/^[#@]/, ''))
    .filter((p) => p !== '')
    .slice(0, 10);

export const publishArgs = (clip, { title, description, hashtags, players }) => [
  clip.path,
  title.trim(),
  description.trim(),
  tagList(players),
  tagList(hashtags),
  Math.round((Number(clip.duration) || 0) * 1000),
  Math.round((Number(clip.modified) || 0) / 1000),
];

// The feed's search: "#tag" searches a hashtag, "@name" a player, anything else nothing.
export const feedQuery = (text) => ({
  hashtag: text.startsWith('#') ? text.slice(1) : '',
  player: text.startsWith('@') ? text.slice(1) : '',
});

// The editor's clock: whole minutes, a colon, seconds with one decimal padded to four characters.
export const fmtClock = (secs) => {
  const t = Number.isFinite(secs) && secs > 0 ? Math.round(secs * 10) / 10 : 0;
  const m = Math.floor(t / 60);
  return `${m}:${(t - m * 60).toFixed(1).padStart(4, '0')}`;
};

// The shortest selection the editor allows, in seconds.
export const MIN_SELECTION = 0.5;
export const inPoint = (t, range) => Math.min(t, range[1] - MIN_SELECTION);
export const outPoint = (t, range) => Math.max(t, range[0] + MIN_SELECTION);

export const clampTime = (t, duration) => Math.min(Math.max(Number.isFinite(t) ? t : 0, 0), duration);

// A pointer's horizontal position on the timeline as a time in the clip.
export const timeAt = (clientX, rect, duration) =>
  rect.width > 0 ? clampTime(((clientX - rect.left) / rect.width) * duration, duration) : 0;

export const SPEEDS = [0.5, 1, 1.5, 2];

export const hasEffects = ({ speed, caption }) => speed !== 1 || caption.trim() !== '';

export const isWholeClip = (range, duration) => range[0] <= 0.05 && range[1] >= duration - 0.05;

// A trim that would copy the clip unchanged is refused; a clip of three or more tracks may be
// trimmed as it stands, since the export then merges or picks its tracks.
export const trimRefused = (s, audioTracks) =>
  isWholeClip(s.range, s.duration) && s.audio === 'mix' && !s.precise && !hasEffects(s) && (audioTracks ?? 0) < 3;

export const trimRequest = (clip, s) => ({
  path: clip.path,
  start: s.range[0],
  end: s.range[1],
  audio: s.audio,
  precise: s.precise,
  replace: s.replace,
  speed: s.speed,
  text: s.caption.trim(),
});

export const audioModes = (tracks) => {
  if ((tracks ?? 0) < 2) return [];
  const modes = [
    ['mix', tr('Hra + mikrofon', 'Game + mic')],
    ['game', tr('Jen hra', 'Game only')],
  ];
  if (tracks >= 3) modes.push(['all', tr('Všechny stopy', 'All tracks')]);
  return modes;
};

// Keys the editor answers; text fields keep theirs.
export const isTextField = (el) =>
  !!el &&
  (el.tagName === 'TEXTAREA' ||
    el.isContentEditable ||
    (el.tagName === 'INPUT' && !['checkbox', 'radio', 'range', 'button'].includes(String(el.type).toLowerCase())));
