// Outside addresses the page itself loads pictures from, kept in one place.
export const AVATAR_BASE = 'https://mc-heads.net';
export const avatarUrl = (key, size) => `${AVATAR_BASE}/avatar/${encodeURIComponent(key)}/${Math.max(32, 2 * size)}`;
