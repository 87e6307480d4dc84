// Streamer mode: what the launcher keeps off a stream. Server addresses, world names and account
// uuids show as one mask wherever the page writes them (lists, banners, prompts, toasts); names the
// user gave a server or an instance stay.

export const HIDDEN = '••••••';

// A server address, world name or uuid as the screen may show it.
export const masked = (text, streamer) => (streamer && text ? HIDDEN : text);

// A server's title: the name it was saved with, else its address (masked like any address).
export const serverTitle = (server, streamer) => server?.name || masked(server?.address ?? '', streamer);
