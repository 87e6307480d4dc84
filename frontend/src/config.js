// Outside addresses and deployment values the page itself uses, kept in one place. The desktop shell
// may hand over other bases (a mirror, or a local fake in tests) in `app.endpoints`.
const given = (key) => {
  try {
    const v = typeof window !== 'undefined' ? window.__CV__?.app?.endpoints?.[key] : undefined;
    return typeof v === 'string' && v !== '' ? v.replace(/\/+$/, '') : undefined;
  } catch {
    return undefined;
  }
};

// A player's head by name or uuid, and a player's skin picture by uuid (without dashes).
export const avatarBase = () => given('avatars') ?? 'https://mc-heads.net';
export const skinBase = () => given('skins') ?? 'https://mc-heads.net';
export const avatarUrl = (key, size) => `${avatarBase()}/avatar/${encodeURIComponent(key)}/${Math.max(32, 2 * size)}`;
export const skinUrlFor = (uuid) => `${skinBase()}/skin/${encodeURIComponent(String(uuid ?? '').replace(/-/g, ''))}`;

// The two game servers featured on the home page and in the title bar. Their addresses are the
// deployment's; these stand in until the product's servers are named.
export const FEATURED_SERVERS = [
  {
    id: 'corvanesmp',
    name: 'Corvane SMP',
    address: 'smp.corvane-client.invalid',
    fallback: 'smp.corvane-client.invalid:25566',
    logo: '/assets/server-corvane.png',
    wide: true,
    logoHeight: 24,
    version: '1.21.11',
    accent: '#e11d38',
  },
  {
    id: 'brisolm',
    name: 'Brisolm',
    address: 'play.brisolm.invalid',
    logo: '/assets/server-brisolm.png',
    wide: true,
    logoHeight: 20,
    accent: '#38bdf8',
  },
];

// Shown as the example in the quick-join adder.
export const EXAMPLE_SERVER_ADDRESS = 'mc.example.com';
export const CURSEFORGE_CONSOLE_URL = 'https://console.curseforge.com/';
