// The sidebar's pages and sections.
export const NAV = {
  home: { icon: 'home', label: 'Domů' },
  instances: { icon: 'box', label: 'Instance' },
  browse: { icon: 'puzzle', label: 'Mody' },
  recording: { icon: 'video', label: 'Natáčení' },
  servers: { icon: 'server', label: 'Servery' },
  friends: { icon: 'users', label: 'Přátelé' },
  clips: { icon: 'clips', label: 'Klipy' },
};

export const SECTIONS = [
  { id: 'main', title: null, pages: ['home'] },
  { id: 'play', title: ['Hra', 'Play'], pages: ['instances', 'browse', 'servers'] },
  { id: 'create', title: ['Tvorba', 'Create'], pages: ['recording', 'clips'] },
  { id: 'community', title: ['Komunita', 'Community'], pages: ['friends'], always: true },
];

// The pages a section shows: in the user's order, without the hidden ones.
export const sectionPages = (section, ui) =>
  ui.navOrder.filter((p) => section.pages.includes(p) && !ui.navHidden.includes(p));

// Which sidebar page is highlighted for a navigation entry.
export const activeNavPage = (nav) => (nav.page === 'instance' ? 'instances' : nav.page === 'accounts' ? null : nav.page);

export const badgeText = (n) => (n > 9 ? '9+' : String(n));

export const NARROW_WIDTH = 900;
