// The music mini-player's place in the sidebar; the player itself joins with the media pages.
export function MiniPlayer() {
  return null;
}
