// The command palette's entry list, built from the query, the instances and the friends.
import { tr } from '../i18n.js';

export const normalize = (s) =>
  String(s ?? '')
    .toLowerCase()
    .normalize('NFD')
    .replace(/[\u0300-\u036f]/g, '');

export const PAGE_ENTRIES = [
  { cs: 'Domů', en: 'Home', icon: 'home', target: { page: 'home' }, words: 'home domu start' },
  { cs: 'Instance', en: 'Instances', icon: 'box', target: { page: 'instances' }, words: 'instances profiles' },
  { cs: 'Mody a modpacky', en: 'Mods and modpacks', icon: 'puzzle', target: { page: 'browse' }, words: 'mods modpacks shaders resource packs modrinth curseforge' },
  { cs: 'Servery', en: 'Servers', icon: 'server', target: { page: 'servers' }, words: 'servers multiplayer' },
  { cs: 'Natáčení', en: 'Recording', icon: 'video', target: { page: 'recording' }, words: 'recording obs flashback natáčení' },
  { cs: 'Klipy', en: 'Clips', icon: 'clips', target: { page: 'clips' }, words: 'clips klipy' },
  { cs: 'Přátelé', en: 'Friends', icon: 'users', target: { page: 'friends' }, words: 'friends přátelé kamarádi chat party' },
  { cs: 'Účty a skiny', en: 'Accounts and skins', icon: 'user', target: { page: 'accounts' }, words: 'accounts účty skins skiny capes pláště' },
  { cs: 'Vzhled', en: 'Appearance', icon: 'palette', target: { page: 'settings', tab: 'appearance' }, words: 'appearance theme vzhled motiv barva background pozadí' },
  { cs: 'Výkon a Java', en: 'Performance and Java', icon: 'zap', target: { page: 'settings', tab: 'performance' }, words: 'performance výkon java ram memory paměť gc' },
  { cs: 'Hudba a Ombresca', en: 'Music and Ombresca', icon: 'music', target: { page: 'settings', tab: 'music' }, words: 'music hudba ombresca spotify' },
  { cs: 'Nastavení', en: 'Settings', icon: 'settings', target: { page: 'settings' }, words: 'settings nastavení' },
];

export const loaderHint = (inst) => {
  const loader = inst.loader || 'vanilla';
  const name = loader === 'vanilla' ? 'Vanilla' : loader.charAt(0).toUpperCase() + loader.slice(1).toLowerCase();
  return `${name} ${inst.mcVersion ?? ''}`.trim();
};

// Actions are described as data ({go}, {play}, {instance}) so the list stays testable.
export const buildEntries = (query, instances, friends) => {
  const raw = String(query ?? '').trim();
  const q = normalize(raw);
  const out = [];
  const insts = (instances ?? []).filter(
    (i) => !q || normalize(i.name).includes(q) || String(i.mcVersion ?? '').includes(q),
  );
  for (const i of insts.slice(0, q ? 8 : 5)) {
    out.push({ key: 'i:' + i.id, group: tr('Instance', 'Instances'), instance: i, title: i.name, hint: loaderHint(i), action: { instance: i.id } });
  }
  const pages = PAGE_ENTRIES.filter(
    (p) => !q || normalize(tr(p.cs, p.en)).includes(q) || normalize(p.words).includes(q),
  );
  for (const p of pages.slice(0, q ? 6 : 12)) {
    out.push({ key: 'p:' + p.en, group: tr('Stránky', 'Pages'), icon: p.icon, title: tr(p.cs, p.en), action: { go: p.target } });
  }
  if (q) {
    for (const f of (friends ?? []).filter((f) => normalize(f.name).includes(q)).slice(0, 5)) {
      out.push({ key: 'f:' + f.uuid, group: tr('Přátelé', 'Friends'), icon: 'user', title: f.name, hint: f.online ? 'online' : 'offline', action: { go: { page: 'friends' } } });
    }
    out.push({ key: 'mods', group: tr('Hledat', 'Search'), icon: 'puzzle', title: tr(`Hledat mody: „${raw}“`, `Search mods: “${raw}”`), action: { go: { page: 'browse', q: raw } } });
    out.push({ key: 'packs', group: tr('Hledat', 'Search'), icon: 'box', title: tr(`Hledat modpacky: „${raw}“`, `Search modpacks: “${raw}”`), action: { go: { page: 'browse', tab: 'modpack', q: raw } } });
  }
  return out;
};
