// Rendering a page inside the global state with the fake page client, and the fakes pages need:
// an IntersectionObserver that sees every element at once, the window's clipboard and the prompt.
import { act, render } from '@testing-library/react';
import { vi } from 'vitest';
import { clipboard, installFakeShell, PLAYER, SETTINGS, SYSTEM, flush } from '../fakeShell.js';
import { StoreProvider, useStore } from '../../src/store.jsx';
import { resetCachesForTests } from '../../src/pages/instances/caches.js';
import { resetInViewForTests } from '../../src/components/useInView.js';
import { shownText } from '../../src/streamer.js';

export const state = { store: null };
function Probe() {
  state.store = useStore();
  return null;
}

export class SeeingObserver {
  constructor(callback) {
    this.callback = callback;
    SeeingObserver.made += 1;
  }
  observe(el) {
    queueMicrotask(() => this.callback([{ target: el, isIntersecting: true, boundingClientRect: { top: 0 } }], this));
  }
  unobserve() {}
  disconnect() {}
}
SeeingObserver.made = 0;

export { clipboard };

export const instance = (id, extra = {}) => ({
  id,
  name: id,
  icon: 'box',
  group: '',
  mcVersion: '1.21.4',
  loader: 'fabric',
  loaderVersion: '',
  installedId: '',
  ramMb: null,
  javaPath: '',
  jvmArgs: '',
  width: null,
  height: null,
  created: 100,
  lastPlayed: 0,
  playtimeSecs: 0,
  template: '',
  modProfile: '',
  modProfiles: {},
  recordingMode: false,
  lightMode: false,
  noCorvaneMod: false,
  ...extra,
});

export function setupPageTest() {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'requestAnimationFrame', 'cancelAnimationFrame'] });
  resetCachesForTests();
  resetInViewForTests();
  SeeingObserver.made = 0;
  vi.stubGlobal('IntersectionObserver', SeeingObserver);
}

// The fake shell with the start-up answers, then the page rendered and settled.
export async function renderPage(ui, handlers = {}, settings = {}) {
  const shell = installFakeShell({
    get_settings: { ...SETTINGS, ...settings },
    system_info: SYSTEM,
    list_accounts: [PLAYER],
    list_instances: [],
    running_games: [],
    ...handlers,
  });
  const view = render(
    <StoreProvider>
      <Probe />
      {ui}
    </StoreProvider>,
  );
  await settle();
  return { shell, view };
}

export const settle = async () => {
  await act(flush);
  await act(flush);
};

// The toasts on screen, their texts as shown in the streamer mode of the moment.
export const toasts = () => state.store.toasts.map((t) => [t.kind, shownText(t.text, !!state.store.settings?.streamerMode)]);
export const lastToast = () => toasts().at(-1);
