// The new-instance dialog's rules: the mod-pack templates, how a pick changes loader and version,
// and the name and icon of the instance made from the choices.
import { tr } from '../../i18n.js';
import { LOADER_LABEL } from '../../format.js';

export const TEMPLATES = [
  {
    id: 'cinematic',
    icon: 'film',
    title: 'Cinematic',
    desc: ['Flashback, Iris, Distant Horizons, Freecam, voicechat', 'Flashback, Iris, Distant Horizons, Freecam, voice chat'],
  },
  {
    id: 'smp',
    icon: 'trees',
    title: 'Survival SMP',
    desc: ['Minimapa, Jade, AppleSkin, shadery, voicechat', 'Minimap, Jade, AppleSkin, shaders, voice chat'],
  },
  {
    id: 'pvp',
    icon: 'sword',
    title: 'PvP',
    desc: ['Armor HUD, TierTagger, minimapa, voicechat', 'Armor HUD, TierTagger, minimap, voice chat'],
  },
  {
    id: 'pvp18',
    icon: 'gamepad',
    title: '1.8.9 PvP',
    desc: [
      'BedWars, SkyWars, Duels: 1.7 animace, Patcher, Keystrokes',
      'BedWars, SkyWars, Duels: 1.7 animations, Patcher, Keystrokes',
    ],
  },
];

export const LOADERS = ['vanilla', 'fabric', 'quilt', 'forge', 'neoforge'];
export const LOADER_VERSION_LIMIT = 80;

export const firstRelease = (versions) => versions.find((v) => v.kind === 'release')?.id ?? '';

// A click on a pack card: the next {packs, loader, version}. `packs` keeps the order of selection.
export const togglePack = ({ packs, loader, version }, id, versions) => {
  const had18 = packs.includes('pvp18');
  if (id === 'pvp18') {
    if (had18) return { packs: [], loader, version };
    return { packs: ['pvp18'], loader: 'forge', version: '1.8.9' };
  }
  if (packs.includes(id)) return { packs: packs.filter((p) => p !== id), loader, version };
  let next = { packs: [...packs.filter((p) => p !== 'pvp18'), id], loader, version };
  if (loader === 'vanilla' || (had18 && loader === 'forge')) next.loader = 'fabric';
  if (had18) next.version = firstRelease(versions);
  return next;
};

// The hint that a Fabric pack may lose mods on another loader.
export const fabricOnlyHint = (packs, optimize, loader) =>
  (packs.length > 0 || optimize) && loader !== 'fabric' && loader !== 'quilt' && !packs.includes('pvp18');

// Instance names hold 1 to 64 characters (code points, as the native side counts them).
export const NAME_MAX = 64;
export const nameLength = (name) => [...String(name ?? '')].length;
// Why a name cannot be stored, or '' when it can; the native commands answer the same texts.
export const nameProblem = (name) => {
  if (!String(name ?? '').trim()) return tr('Zadej název instance', 'Enter a name for the instance');
  if (nameLength(name) > NAME_MAX)
    return tr('Název instance může mít nejvýš 64 znaků', 'An instance name can have at most 64 characters');
  return '';
};

export const instanceName = (field, packs, optimize, loader, version) => {
  const typed = field.trim();
  if (typed) return typed;
  const chosen = TEMPLATES.filter((t) => packs.includes(t.id)).map((t) => t.title);
  const base = chosen.length ? chosen.join(' + ') : optimize ? 'Max FPS' : LOADER_LABEL[loader] ?? loader;
  return `${base} ${version}`;
};

export const instanceIcon = (chosen, packs, optimize) => {
  if (chosen) return chosen;
  if (packs.length) return TEMPLATES.find((t) => t.id === packs[0])?.icon ?? 'box';
  return optimize ? 'zap' : 'box';
};

export const versionLabel = (v) => (v.kind === 'release' ? v.id : `${v.id} (${v.kind})`);
export const loaderVersionLabel = (v) => (v.stable === false ? `${v.version} (beta)` : v.version);

export const missingLoaderText = (loader, version) =>
  tr(`${LOADER_LABEL[loader]} pro ${version} zatím neexistuje`, `${LOADER_LABEL[loader]} doesn't exist for ${version} yet`);
