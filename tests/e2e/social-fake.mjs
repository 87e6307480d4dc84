// The social service answered inside the page, for the friends journeys: a listener ahead of the
// page client's bridge answers the social commands from a record the test can change
// (window.__sf), and pushed events are delivered the way the native side delivers them.
import { js, settled } from './layout-kit.mjs';

export const SOCIAL_FAKE = `
const ME = 'me-uuid';
const profile = (status, banner, extra = {}) => ({ status, bio: '', cape: '', banner, ...extra });
const friend = (uuid, name, extra = {}) => ({ uuid, name, online: false, lastSeen: Math.floor(Date.now() / 1000) - 7200, badges: [], profile: profile('', 'night'), created: 1700000000, ...extra });
const F = (window.__sf = {
  status: { signedIn: false, uuid: null },
  posts: [],
  me: { uuid: ME, name: 'Steve', created: 1700000000, badges: ['early'], profile: profile('Building a base', 'aurora', { cape: 'galaxy', stats: { playtimeSecs: 40000, instances: 1, clips: 0, friends: 3, pvp: { kills: 12, deaths: 4, bestCombo: 7, hits: 90 } }, achievements: ['first', 'h10', 'friend1', 'kill1'] }) },
  friends: {
    friends: [
      friend('u-alex', 'Alex', { unread: 2 }),
      friend('u-kai', 'Kai', { online: true, presence: { state: 'playing', instance: 'Survival', mc: '1.21.1', loader: 'fabric', server: 'play.example.com' } }),
      friend('u-nora', 'Nora', { online: true, presence: { state: 'online' }, badges: ['team'] }),
    ],
    incoming: [{ uuid: 'u-finn', name: 'Finn' }],
    outgoing: [{ uuid: 'u-zoe', name: 'Zoe' }],
  },
  party: { party: null, invites: [] },
  messages: [],
});
const now = Math.floor(Date.now() / 1000);
F.messages = [
  { id: 1, from: 'u-alex', to: ME, kind: 'text', body: 'Hey, are you on tonight?', meta: {}, created: now - 4000 },
  { id: 2, from: ME, to: 'u-alex', kind: 'text', body: 'Sure, after dinner', meta: {}, created: now - 3900 },
  { id: 3, from: 'u-alex', to: ME, kind: 'clip', body: 'Clutch save', meta: { url: 'https://cdn.invalid/c.mp4', size: 5242880, duration: 42 }, created: now - 600 },
  { id: 4, from: 'u-alex', to: ME, kind: 'pack', body: 'Skyblock', meta: { code: 'CORVANE1:x', name: 'Skyblock', mc: '1.21.1', loader: 'fabric' }, created: now - 590 },
  { id: 5, from: 'u-alex', to: ME, kind: 'invite', body: 'Join me!', meta: { server: 'play.example.com', instance: 'Survival', mc: '1.21.1', loader: 'fabric', code: '' }, created: now - 580 },
];
const push = (payload) =>
  document.dispatchEvent(new CustomEvent('cv-bridge-event', { detail: JSON.stringify([['e', 'social-event', payload]]) }));
window.__sfPush = push;
const handlers = {
  social_status: () => F.status,
  social_login: () => {
    F.status = { signedIn: true, uuid: ME };
    return null;
  },
  social_get: ({ path }) => {
    if (path === '/me') return F.me;
    if (path === '/friends') return F.friends;
    if (path === '/party') return F.party;
    if (path.startsWith('/messages/')) return { messages: path.includes('?before=') ? [] : F.messages };
    throw 'not found';
  },
  social_post: ({ path, body }) => {
    F.posts.push([path, body]);
    if (path === '/messages') {
      const m = { id: 100 + F.posts.length, from: ME, to: body.to, kind: body.kind, body: body.body, meta: body.meta, created: Math.floor(Date.now() / 1000) };
      setTimeout(() => push({ type: 'message', message: m }), 30);
    }
    if (path === '/friends/request') return { status: 'pending' };
    return null;
  },
  social_put: ({ body }) => {
    F.me = { ...F.me, profile: body.profile };
    return F.me;
  },
  social_typing: () => null,
  pvp_stats: () => ({ kills: 12, deaths: 4, bestCombo: 7, hits: 90 }),
  party_warp_here: () => null,
};
window.addEventListener(
  'cv-bridge-call',
  (e) => {
    const msg = JSON.parse(e.detail);
    if (!Object.hasOwn(handlers, msg.name)) return;
    e.stopImmediatePropagation();
    setTimeout(() => {
      let ok = true;
      let v;
      try {
        v = handlers[msg.name](msg.args ?? {});
      } catch (err) {
        ok = false;
        v = String(err);
      }
      const detail = JSON.stringify({ id: msg.id, ok, text: ok ? JSON.stringify(v ?? null) : v });
      document.dispatchEvent(new CustomEvent('cv-bridge-reply', { detail }));
    }, 5);
  },
  true,
);
return 1;`;

// A crowded left column: a party invitation, a party, requests with long names and `extra` more
// friends (a third of them playing).
export const crowd = (extra = 10) => `
const F = window.__sf;
const names = ['Dinnerbone', 'Grumm', 'Jeb_', 'Notch', 'Sparkles', 'Xisuma', 'Tango', 'Zedaph', 'Mumbo', 'Grian'];
const more = Array.from({ length: ${extra} }, (_, i) => names[i % names.length] + (i < names.length ? '' : String(Math.floor(i / names.length) + 1)));
F.friends.friends = F.friends.friends.concat(more.map((name, i) => ({ uuid: 'u-m' + i, name, online: i % 3 === 0, lastSeen: Math.floor(Date.now() / 1000) - 600 * (i + 1), badges: [], created: 1700000000, profile: { status: '', bio: '', cape: '', banner: 'night' }, presence: i % 3 === 0 ? { state: 'playing', instance: 'Creative Build World With Friends', mc: '1.21.1', loader: 'fabric' } : undefined })));
F.friends.incoming = [{ uuid: 'u-dinner', name: 'DinnerboneTheGreat' }, { uuid: 'u-finn', name: 'Finn' }];
F.friends.outgoing = [{ uuid: 'u-zoe', name: 'ZoeTheBuilderQueen' }];
F.party = {
  party: { id: 'p-me', leader: 'me-uuid', members: [{ uuid: 'me-uuid', name: 'Steve', online: true }, { uuid: 'u-kai', name: 'Kai', online: true, presence: { state: 'playing', instance: 'Creative Build World With Friends', mc: '1.21.1', server: 'play.a-very-long-server-name.example.com' } }], invited: [{ uuid: 'u-nora', name: 'Nora' }] },
  invites: [{ id: 'p-lea', leader: 'u-lea', members: [{ uuid: 'u-lea', name: 'LeaWithAVeryLongName', online: true }], invited: [] }],
};
return 1;`;

export const push = (payload) => js('window.__sfPush(arguments[0]); return 1', [payload]);
// A friend typing on, as the service repeats its note while they type: the typing line stays up
// while a journey reads the chat, however long a busy machine takes, until `stopTyping`.
export const holdTyping = (from) =>
  js(
    `const from = arguments[0];
     clearInterval(window.__sfTyping);
     window.__sfPush({ type: 'typing', from });
     window.__sfTyping = setInterval(() => window.__sfPush({ type: 'typing', from }), 1000);
     return 1`,
    [from],
  );
export const stopTyping = () => js('clearInterval(window.__sfTyping); return 1');
export const goFriends = async (label) => {
  await js('document.querySelector(`.sidebar .navbtn[aria-label="${arguments[0]}"]`).click(); return 1', [label]);
  await settled('the friends page');
};
