// The application shell: sidebar, title bar, routed page, splash, onboarding and window layers.
import { Fragment, useEffect, useRef, useState } from 'react';
import { listen, social } from './api.js';
import { tr } from './i18n.js';
import { playSound } from './sounds.js';
import { normalizeUiOptions, useStore } from './store.jsx';
import { Sidebar } from './shell/Sidebar.jsx';
import { TitleBar } from './shell/TitleBar.jsx';
import { Splash } from './shell/Splash.jsx';
import { Onboarding } from './shell/Onboarding.jsx';
import { NARROW_WIDTH } from './shell/nav.js';
import { Palette } from './layers/Palette.jsx';
import { Toasts } from './layers/Toasts.jsx';
import { CrashDialog } from './layers/CrashDialog.jsx';
import { LaunchOverlay } from './layers/LaunchOverlay.jsx';
import { ExtrasHandler } from './extras/Extras.jsx';
import { PAGES, pageKey } from './pages/index.js';
import { FloatingPlayer } from './music/FloatingPlayer.jsx';
import { PartyPrompts } from './pages/friends/Party.jsx';
import { hideable, secret } from './streamer.js';

export { NAV } from './shell/nav.js';

export const SOCIAL_POLL_MS = 5000;

// The phrase after a friend's name in a message toast; a world's name is hidden in streamer mode
// (whenever the toast or its notification is shown).
export const messagePhrase = (message) => {
  const body = String(message?.body ?? '');
  switch (message?.kind) {
    case 'world': {
      const world = secret(body);
      return tr(hideable`tě zve do světa „${world}“`, hideable`invites you to the world “${world}”`);
    }
    case 'clip':
      return tr('poslal klip', 'sent a clip');
    case 'pack':
      return tr('poslal modpack', 'sent a modpack');
    case 'invite':
      return tr('tě zve do hry', 'invites you to play');
    default:
      return ': ' + body.slice(0, 80);
  }
};

function useNarrow() {
  const [narrow, setNarrow] = useState(() => window.innerWidth < NARROW_WIDTH);
  useEffect(() => {
    const on = () => setNarrow(window.innerWidth < NARROW_WIDTH);
    window.addEventListener('resize', on);
    return () => window.removeEventListener('resize', on);
  }, []);
  return narrow;
}

// Unread friend messages and requests while the friends page is not shown.
function useFriendsUnread(onFriends, toast) {
  const [count, setCount] = useState(0);
  const own = useRef(null);
  const onFriendsRef = useRef(onFriends);
  onFriendsRef.current = onFriends;
  const toastRef = useRef(toast);
  toastRef.current = toast;
  useEffect(() => {
    if (onFriends) setCount(0);
  }, [onFriends]);
  useEffect(() => {
    let live = true;
    const poll = () =>
      social.status().then(
        (s) => {
          if (live) own.current = s?.uuid ?? null;
        },
        () => {},
      );
    poll();
    const timer = setInterval(poll, SOCIAL_POLL_MS);
    const stop = listen('social-event', (e) => {
      const ev = e.payload;
      if (!ev || onFriendsRef.current) return;
      if (ev.type === 'message') {
        const m = ev.message ?? {};
        if (m.from && m.from === own.current) return;
        setCount((n) => n + 1);
        playSound('notify');
        social.friends().then(
          (r) => {
            const f = (r?.friends ?? []).find((x) => x.uuid === m.from);
            toastRef.current(hideable`${f ? f.name : tr('Přítel', 'Friend')} ${messagePhrase(m)}`, 'info');
          },
          () => toastRef.current(hideable`${tr('Přítel', 'Friend')} ${messagePhrase(m)}`, 'info'),
        );
      } else if (ev.type === 'friend-request') {
        setCount((n) => n + 1);
        playSound('notify');
        const name = ev.from?.name ?? '';
        toastRef.current(tr(`${name} ti poslal žádost o přátelství`, `${name} sent you a friend request`), 'info');
      }
    }).catch(() => () => {});
    return () => {
      live = false;
      clearInterval(timer);
      stop.then((f) => f());
    };
  }, []);
  return count;
}

export default function App() {
  const { nav, settings, ready, toast } = useStore();
  const narrow = useNarrow();
  const ui = normalizeUiOptions(settings?.ui);
  const wide = ui.sidebar === 'full' && !narrow;
  const unread = useFriendsUnread(nav.page === 'friends', toast);
  const Page = PAGES[nav.page] ?? PAGES.home;
  // A language change rebuilds the whole tree, so every text is made again in the new language.
  return (
    <Fragment key={settings?.language === 'en' ? 'en' : 'cs'}>
      <div className="shell">
        <Sidebar wide={wide} ui={ui} friendsUnread={unread} />
        <main className="main">
          <TitleBar />
          <PartyPrompts />
          <div className="page-wrap" key={pageKey(nav)}>
            <Page nav={nav} />
          </div>
          <FloatingPlayer />
          <Palette />
          <Toasts />
          <CrashDialog />
          <LaunchOverlay />
          {ready && settings && !settings.onboarded && <Onboarding />}
        </main>
        <Splash ready={ready} />
        <ExtrasHandler />
      </div>
    </Fragment>
  );
}
