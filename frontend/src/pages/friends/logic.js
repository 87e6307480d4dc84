// The friends page's rules: the profile tables, friend order and status lines, the stats the page
// keeps on the service, the leaderboard, chat paging and time lines, and the instance that joins
// a friend's game or world.
import { locale, tr } from '../../i18n.js';
import { fmtAgo } from '../../format.js';
import { masked } from '../../streamer.js';

export const HISTORY_PAGE = 60;
export const TIME_GAP_SECS = 600;
export const TYPING_EVERY_MS = 2500;
export const TYPING_SHOWN_MS = 3500;
export const CLIP_LIMIT = 314572800;
export const CLIPS_SHOWN = 40;
export const PROMPT_MS = 60_000;
export const PROMPTS_KEPT = 3;

const pvpOf = (stats) => stats?.pvp ?? {};
const num = (v) => (Number.isFinite(v) ? v : 0);

// In table order: id, pixel icon, names, texts, and the condition on the stats.
export const ACHIEVEMENTS = [
  ['first', 'emerald', 'První kroky', 'First steps', 'Zahraj si poprvé přes Corvane Client', 'Play for the first time with Corvane Client', (s) => num(s.playtimeSecs) > 0],
  ['h10', 'clock', 'Rozehřátý', 'Warmed up', '10 hodin ve hře', '10 hours in-game', (s) => num(s.playtimeSecs) >= 36000],
  ['h100', 'flame', 'Nepřetržitě', 'Non-stop', '100 hodin ve hře', '100 hours in-game', (s) => num(s.playtimeSecs) >= 360000],
  ['h500', 'crown', 'Legenda', 'Legend', '500 hodin ve hře', '500 hours in-game', (s) => num(s.playtimeSecs) >= 1800000],
  ['inst5', 'chest', 'Sběratel', 'Collector', '5 instancí', '5 instances', (s) => num(s.instances) >= 5],
  ['clip1', 'clapper', 'Záznam!', 'Rolling!', 'Ulož první klip', 'Save your first clip', (s) => num(s.clips) >= 1],
  ['clip25', 'trophy', 'Režisér', 'Director', '25 klipů', '25 clips', (s) => num(s.clips) >= 25],
  ['friend1', 'steve', 'Parťák', 'Buddy', 'Prvního přítele', 'Your first friend', (s) => num(s.friends) >= 1],
  ['friend10', 'heart', 'Společenský', 'Social', '10 přátel', '10 friends', (s) => num(s.friends) >= 10],
  ['kill1', 'sword', 'První krev', 'First blood', 'Zabij prvního hráče (počítá Corvane Mod)', 'Kill your first player (counted by Corvane Mod)', (s) => num(pvpOf(s).kills) >= 1],
  ['kill100', 'skull', 'Lovec', 'Hunter', '100 zabitých hráčů', '100 player kills', (s) => num(pvpOf(s).kills) >= 100],
  ['combo10', 'bolt', 'Nedotknutelný', 'Untouchable', 'Combo 10 zásahů', 'A 10-hit combo', (s) => num(pvpOf(s).bestCombo) >= 10],
].map(([id, icon, cs, en, textCs, textEn, earned]) => ({
  id,
  icon,
  name: () => tr(cs, en),
  text: () => tr(textCs, textEn),
  earned,
}));

export const earnedAchievements = (stats) => ACHIEVEMENTS.filter((a) => a.earned(stats ?? {})).map((a) => a.id);

export const BADGES = {
  team: { label: () => tr('Tým Corvane', 'Corvane team'), color: 'red' },
  early: { label: () => 'Early', color: 'amber' },
  offline: { label: () => 'Offline', color: '' },
};
export const badgeLabel = (key) => (Object.hasOwn(BADGES, key) ? BADGES[key].label() : String(key));

export const BANNERS = {
  red: ['#e11d38', '#5b0714'],
  night: ['#1e3a8a', '#0b1024'],
  aurora: ['#10b981', '#6366f1'],
  sunset: ['#f97316', '#db2777'],
  gold: ['#eab308', '#92400e'],
  mono: ['#3f3f46', '#09090b'],
};
export const bannerKey = (key) => (Object.hasOwn(BANNERS, key ?? '') ? key : 'red');
export const bannerGradient = (key) => {
  const [a, b] = BANNERS[bannerKey(key)];
  return `linear-gradient(135deg, ${a}, ${b})`;
};

export const CAPES = [
  ['corvane', 'Corvane', 'Corvane'],
  ['midnight', 'Půlnoc', 'Midnight'],
  ['gold', 'Zlato', 'Gold'],
  ['frost', 'Mráz', 'Frost'],
  ['ember', 'Žhavé uhlíky', 'Ember'],
  ['toxic', 'Toxic', 'Toxic'],
  ['royal', 'Královský', 'Royal'],
  ['void', 'Void', 'Void'],
  ['crimson', 'Karmín', 'Crimson'],
  ['ocean', 'Oceán', 'Ocean'],
  ['forest', 'Les', 'Forest'],
  ['sunset', 'Západ slunce', 'Sunset'],
  ['aurora', 'Polární záře', 'Aurora'],
  ['galaxy', 'Galaxie', 'Galaxy'],
  ['lava', 'Láva', 'Lava'],
  ['glacier', 'Ledovec', 'Glacier'],
  ['rose', 'Růže', 'Rose'],
  ['storm', 'Bouře', 'Storm'],
  ['emerald', 'Smaragd', 'Emerald'],
  ['ruby', 'Rubín', 'Ruby'],
  ['sapphire', 'Safír', 'Sapphire'],
  ['magma', 'Magma', 'Magma'],
  ['neon', 'Neon', 'Neon'],
  ['candy', 'Bonbón', 'Candy'],
  ['shadow', 'Stín', 'Shadow'],
  ['desert', 'Poušť', 'Desert'],
  ['blossom', 'Květ', 'Blossom'],
  ['prism', 'Hranol', 'Prism'],
].map(([id, cs, en]) => ({ id, name: () => tr(cs, en) }));
export const capeName = (id) => CAPES.find((c) => c.id === id)?.name() ?? String(id);

export const hoursOf = (stats) => Math.round(num(stats?.playtimeSecs) / 3600);

// Kills per death with two decimals, or the kills as a whole number while there are no deaths.
export const kdText = (pvp) => {
  const k = num(pvp?.kills);
  const d = num(pvp?.deaths);
  return d > 0 ? (k / d).toFixed(2) : String(Math.round(k));
};
const kdValue = (pvp) => {
  const k = num(pvp?.kills);
  const d = num(pvp?.deaths);
  return d > 0 ? k / d : k;
};

export const isPlaying = (f) => f?.presence?.state === 'playing';

// A friend's status line; the server's address is masked in streamer mode.
export const statusText = (f, streamer = false, now = Date.now()) => {
  if (!f?.online) return 'Offline · ' + fmtAgo(f?.lastSeen, now);
  if (isPlaying(f)) {
    const p = f.presence;
    const what = p.instance || p.mc || 'Minecraft';
    const where = p.server ? tr(' na ', ' on ') + masked(p.server, streamer) : ' (singleplayer)';
    return `${tr('Hraje', 'Playing')} ${what}${where}`;
  }
  return tr('Online v launcheru', 'Online in the launcher');
};

const byName = (a, b) => String(a.name ?? '').localeCompare(String(b.name ?? ''), locale());

// Online first, then more unread messages, then the name.
export const sortFriends = (friends) =>
  [...friends].sort((a, b) => (b.online ? 1 : 0) - (a.online ? 1 : 0) || num(b.unread) - num(a.unread) || byName(a, b));

// A `social-event` applied to the friends record; `openUuid` is the friend whose chat is open.
export const applyFriendsEvent = (record, ev, openUuid, nowSecs) => {
  if (!record) return record;
  if (ev.type === 'presence') {
    return {
      ...record,
      friends: record.friends.map((f) =>
        f.uuid === ev.uuid
          ? { ...f, online: !!ev.online, presence: ev.presence ?? undefined, lastSeen: ev.online ? f.lastSeen : nowSecs }
          : f,
      ),
    };
  }
  if (ev.type === 'message') {
    const from = ev.message?.from;
    if (!from || from === openUuid) return record;
    return { ...record, friends: record.friends.map((f) => (f.uuid === from ? { ...f, unread: num(f.unread) + 1 } : f)) };
  }
  return record;
};

// The stats the page keeps on the service, keys in this order.
export const buildStats = ({ instances, clips, friends, pvp }) => {
  const stats = {
    playtimeSecs: instances.reduce((s, i) => s + num(i.playtimeSecs), 0),
    instances: instances.length,
    clips,
    friends,
  };
  if (pvp) stats.pvp = pvp;
  return stats;
};
export const statsUnchanged = (profile, stats, achievements) =>
  JSON.stringify(profile?.stats ?? null) === JSON.stringify(stats) &&
  JSON.stringify(profile?.achievements ?? null) === JSON.stringify(achievements);

export const LEADERBOARD_KEYS = {
  kills: (r) => r.pvp.kills,
  kd: (r) => kdValue(r.pvp),
  combo: (r) => r.pvp.bestCombo,
  hours: (r) => r.hours,
};
export const leaderboardRows = (me, friends, key) => {
  const row = (p, mine) => {
    const pvp = p.profile?.stats?.pvp ?? {};
    return {
      uuid: p.uuid,
      name: p.name,
      me: mine,
      pvp: { kills: num(pvp.kills), deaths: num(pvp.deaths), bestCombo: num(pvp.bestCombo) },
      hours: hoursOf(p.profile?.stats),
    };
  };
  const rows = [...(me ? [row(me, true)] : []), ...friends.map((f) => row(f, false))];
  const value = LEADERBOARD_KEYS[key] ?? LEADERBOARD_KEYS.kills;
  return rows.sort((a, b) => value(b) - value(a) || byName(a, b));
};

// Messages with a time line before the first and after every gap of more than ten minutes.
export const withTimeLines = (messages) =>
  messages.map((m, i) => ({ m, timeLine: i === 0 || num(m.created) - num(messages[i - 1].created) > TIME_GAP_SECS }));

export const between = (m, me, friend) => (m.from === friend && m.to === me) || (m.from === me && m.to === friend);
export const appendUnique = (list, m) => (list.some((x) => x.id === m.id) ? list : [...list, m]);

export const typingDue = (last, now) => last === null || now - last > TYPING_EVERY_MS;

// "m:ss · " of a clip's duration, nothing when it has none.
export const clipDuration = (meta) => {
  const s = Math.round(num(meta?.duration));
  return s ? `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')} · ` : '';
};

// The instance that joins a shared world: the version with the world's loader (Fabric when none
// is given), else any of that version.
export const worldInstance = (instances, meta) => {
  const loader = meta?.loader || 'fabric';
  return (
    instances.find((i) => i.mcVersion === meta?.mc && i.loader === loader) ?? instances.find((i) => i.mcVersion === meta?.mc)
  );
};

// The instance that joins an invitation or a party call: the named instance of that version
// (`name` null skips that rule), else the version with the loader, else any of that version.
export const joinInstanceFor = (instances, { name, mc, loader }) =>
  (name != null ? instances.find((i) => i.name === name && i.mcVersion === mc) : undefined) ??
  instances.find((i) => i.mcVersion === mc && i.loader === loader) ??
  instances.find((i) => i.mcVersion === mc);

// At most three prompts: a new one keeps only the two newest before it.
export const addPrompt = (prompts, prompt) => [...prompts.slice(-(PROMPTS_KEPT - 1)), prompt];

export const localDate = (secs) => new Date(num(secs) * 1000).toLocaleDateString(locale());
export const localDateTime = (secs) => new Date(num(secs) * 1000).toLocaleString(locale());
