// What the content browser computes without a page: the target instance, the search request,
// the recording picks and the texts after an install.
import { tr } from '../../i18n.js';

export const SEARCH_DEBOUNCE_MS = 300;

// kind, icon, Czech, English
export const BROWSE_KINDS = [
  ['mod', 'puzzle', 'Mody', 'Mods'],
  ['modpack', 'box', 'Modpacky', 'Modpacks'],
  ['shader', 'sparkles', 'Shadery', 'Shaders'],
  ['resourcepack', 'image', 'Resource packy', 'Resource packs'],
];

export const SORTS = [
  ['relevance', 'Relevance', 'Relevance'],
  ['downloads', 'Nejstahovanější', 'Most downloaded'],
  ['updated', 'Aktualizováno', 'Updated'],
  ['newest', 'Nejnovější', 'Newest'],
];

// Modrinth categories per kind: value, Czech, English.
export const CATEGORIES = {
  mod: [
    ['optimization', 'Optimalizace', 'Optimization'],
    ['utility', 'Utility', 'Utility'],
    ['decoration', 'Dekorace', 'Decoration'],
    ['adventure', 'Dobrodružství', 'Adventure'],
    ['technology', 'Technika', 'Technology'],
    ['library', 'Knihovny', 'Libraries'],
  ],
  shader: [
    ['realistic', 'Realistické', 'Realistic'],
    ['semi-realistic', 'Polorealistické', 'Semi-realistic'],
    ['vanilla-like', 'Jako vanilla', 'Vanilla-like'],
    ['cartoon', 'Kreslené', 'Cartoon'],
  ],
  resourcepack: [
    ['16x', '16x', '16x'],
    ['32x', '32x', '32x'],
    ['realistic', 'Realistické', 'Realistic'],
    ['simplistic', 'Jednoduché', 'Simplistic'],
    ['combat', 'PvP', 'PvP'],
  ],
  modpack: [
    ['optimization', 'Optimalizace', 'Optimization'],
    ['adventure', 'Dobrodružství', 'Adventure'],
    ['technology', 'Technika', 'Technology'],
    ['magic', 'Magie', 'Magic'],
    ['multiplayer', 'Multiplayer', 'Multiplayer'],
    ['lightweight', 'Lehké', 'Lightweight'],
    ['kitchen-sink', 'Všechno možné', 'Kitchen sink'],
  ],
};

export const RECORDING_PICKS = [
  { slug: 'flashback', title: 'Flashback', cs: 'Replay + cinematic kamera', en: 'Replays + cinematic camera', icon: 'film' },
  { slug: 'iris', title: 'Iris Shaders', cs: 'Shadery se Sodiem', en: 'Shaders with Sodium', icon: 'sparkles' },
  { slug: 'distanthorizons', title: 'Distant Horizons', cs: 'Obří dohled na záběry', en: 'Huge view distance for shots', icon: 'globe' },
  { slug: 'sodium', title: 'Sodium', cs: 'Nejvíc FPS', en: 'The most FPS', icon: 'zap' },
  { slug: 'freecam', title: 'Freecam', cs: 'Volná kamera', en: 'Free camera', icon: 'camera' },
  { slug: 'zoomify', title: 'Zoomify', cs: 'Plynulý zoom', en: 'Smooth zoom', icon: 'search' },
];

// The navigation's instance, else the first that runs mods, else the first.
export const targetOf = (instances, id) =>
  (id && instances.find((i) => i.id === id)) ||
  instances.find((i) => i.loader && i.loader !== 'vanilla') ||
  instances[0] ||
  null;

export const searchRequest = ({ source, query, kind, sort, category, offset, target }) => {
  const pack = kind === 'modpack';
  return {
    source,
    query,
    kind,
    gameVersion: pack ? '' : target.mcVersion,
    loader: pack ? '' : target.loader,
    sort,
    offset,
    category: source === 'modrinth' ? category : '',
  };
};

// A pick counts as installed when an installed title starts with its title's first word.
export const pickInstalled = (pick, titles) => {
  const word = pick.title.split(' ')[0].toLowerCase();
  return titles.some((t) => t.startsWith(word));
};

export const installToast = (title, result) => {
  const installed = Array.isArray(result?.installed) ? result.installed : [];
  if (installed.length === 0) return `${title}: ${tr('nic nenainstalováno', 'nothing installed')}`;
  const others = installed.slice(1);
  const deps = others.length ? ` + ${tr('závislosti', 'dependencies')} (${others.join(', ')})` : '';
  return `${tr('Nainstalováno', 'Installed')}: ${title}${deps}`;
};
