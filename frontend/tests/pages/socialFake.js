import { act } from '@testing-library/react';
import { settle } from './helpers.jsx';

// The native side's social commands as the page sees them, answering from a small in-memory
// service: `get` and `post` map a path to an answer (a value, a function of the body, or an Error
// to fail with its text). Posts are recorded as [path, body].
export const ME = 'me-uuid';

export const friend = (uuid, extra = {}) => ({
  uuid,
  name: uuid,
  online: false,
  lastSeen: 0,
  badges: [],
  profile: { status: '', bio: '', cape: '', banner: 'red' },
  created: 0,
  ...extra,
});

export const message = (id, from, to, extra = {}) => ({ id, from, to, kind: 'text', body: `m${id}`, meta: {}, created: 1000 + id, ...extra });

export function socialService({ signedIn = true, get = {}, post = {}, put } = {}) {
  const posts = [];
  const puts = [];
  const answer = (table, path, body) => {
    const a = Object.hasOwn(table, path) ? table[path] : null;
    const v = typeof a === 'function' ? a(body) : a;
    if (v instanceof Error) throw v.message;
    return v;
  };
  const service = {
    posts,
    puts,
    get,
    post,
    status: { signedIn, uuid: signedIn ? ME : null },
    handlers: {
      social_status: () => service.status,
      social_get: ({ path }) => answer(get, path),
      social_post: ({ path, body }) => {
        posts.push([path, body]);
        return answer(post, path, body);
      },
      social_put: ({ path, body }) => {
        puts.push([path, body]);
        return put ? put(body) : { ...(get['/me'] ?? {}), profile: body.profile };
      },
      social_typing: () => null,
      clips_list: [],
      pvp_stats: { kills: 0, deaths: 0, bestCombo: 0, hits: 0 },
    },
  };
  return service;
}

export const postsTo = (service, path) => service.posts.filter(([p]) => p === path).map(([, b]) => b);

// A pushed social event, and the page settled after it.
export const pushSocial = async (shell, payload) => {
  await act(async () => shell.emit('social-event', payload));
  await settle();
};
