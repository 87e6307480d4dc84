import { useEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { api } from '../../api.js';
import { tr } from '../../i18n.js';
import { errText, normalizeUiOptions, useStore } from '../../store.jsx';
import { Icon } from '../../components/Icon.jsx';
import { Spinner, TaskProgress } from '../../components/Basics.jsx';
import { confettiFrom, speedrun } from '../../extras/effects.js';
import { CardGrid } from '../instances/InstancesPage.jsx';
import { NewInstanceCard, placeName } from '../instances/InstanceCard.jsx';
import { NewInstanceDialog } from '../instances/NewInstanceDialog.jsx';
import { artFor, refreshLastPlace, useLastPlace, useVersionArt } from '../instances/caches.js';
import { FEATURED_VERSIONS, heroVersion, managedInstance, managedRecord, ownInstances, playingFriends, playingText } from './logic.js';
import { FriendFace, FriendsCard, NewsCard, ServersCard, useHomeFriends } from './Cards.jsx';

const artPicture = (entry) => entry?.hd || entry?.wide || entry?.image || '';

// The hero version's art behind the whole window, dimmed as the page scrolls.
function BackgroundArt({ src, scroller }) {
  const layer = useRef(null);
  useEffect(() => {
    const el = scroller.current?.closest('.page-wrap');
    if (!el) return undefined;
    const on = () => {
      const top = el.scrollTop;
      const l = layer.current;
      if (!l) return;
      if (document.documentElement.classList.contains('lowfx')) l.classList.toggle('dim', top > 160);
      else l.style.setProperty('--hs', Math.min(1, top / 500).toFixed(3));
    };
    el.addEventListener('scroll', on, { passive: true });
    return () => el.removeEventListener('scroll', on);
  }, [scroller]);
  return createPortal(
    <div className="home-art" ref={layer} aria-hidden="true">
      {src && <div key={src} className="home-art-img" style={{ backgroundImage: `url("${src}")` }} />}
    </div>,
    document.body,
  );
}

function Hero({ version, art, friends }) {
  const { instances, running, progress, settings, saveSettings, accountReady, play, toast, toastError, reloadInstances, go } = useStore();
  const ui = normalizeUiOptions(settings?.ui);
  const managed = managedInstance(instances, version);
  const [settingUp, setSettingUp] = useState(null);
  const place = useLastPlace(managed?.id);
  const isRunning = !!managed && running.includes(managed.id);
  const busy = settingUp === version || (!!managed && !!progress[managed.id]);
  const playBtn = useRef(null);
  const wasRunning = useRef(isRunning);

  // A start bursts confetti from the button; a stop asks the last place again, so Continue shows
  // where the player just was.
  useEffect(() => {
    if (isRunning && !wasRunning.current && playBtn.current) confettiFrom(playBtn.current, 26);
    if (!isRunning && wasRunning.current && managed) refreshLastPlace(managed.id);
    wasRunning.current = isRunning;
  }, [isRunning, managed]);

  const playHero = async (server) => {
    if (managed) {
      play(managed.id, server);
      return;
    }
    // Nothing is set up for a game that cannot start yet.
    setSettingUp(version);
    if (!(await accountReady())) {
      setSettingUp(null);
      return;
    }
    toast(
      tr(`Připravuji Minecraft ${version} s Corvane optimalizacemi…`, `Setting up Minecraft ${version} with Corvane optimizations…`),
      'info',
    );
    try {
      const inst = await api.createInstance(managedRecord(version), [], true);
      await reloadInstances();
      play(inst.id, server);
    } catch (e) {
      toastError(e, { what: tr('Minecraft se nepodařilo připravit', "Couldn't set up Minecraft") });
    } finally {
      setSettingUp(null);
    }
  };

  const onPlay = (e) => {
    if (e.shiftKey) {
      speedrun(`${version} Fabric`);
      return;
    }
    if (isRunning) api.kill(managed.id).catch((err) => toast(errText(err), 'error'));
    else playHero();
  };

  const playing = playingFriends(friends);
  const entry = artFor(art, version);
  return (
    <section className="hero">
      {playing.length > 0 && (
        <button className="hero-friends pill" onClick={() => go({ page: 'friends' })}>
          <span className="avatars">
            {playing.slice(0, 3).map((f) => (
              <FriendFace key={f.uuid} friend={f} size={26} />
            ))}
          </span>
          {playingText(playing.length)}
        </button>
      )}
      <h1 className="hero-title">{version} Fabric</h1>
      <div className="hero-sub">{entry?.name || tr('Minecraft s Corvane optimalizacemi', 'Minecraft with Corvane optimizations')}</div>
      {managed && progress[managed.id] && (
        <div className="hero-progress">
          <TaskProgress task={managed.id} />
        </div>
      )}
      <div className="hero-actions">
        <button
          ref={playBtn}
          className={isRunning ? 'btn hero-play stop' : 'btn primary hero-play'}
          disabled={busy && !isRunning}
          onClick={onPlay}
        >
          {isRunning ? (
            <>
              <Icon name="stop" size={20} />
              {tr('ZASTAVIT', 'STOP')}
            </>
          ) : busy ? (
            <>
              <Spinner />
              {managed ? tr('SPOUŠTÍM', 'STARTING') : tr('PŘIPRAVUJI', 'SETTING UP')}
            </>
          ) : (
            <>
              <Icon name="play" size={20} />
              {tr('HRÁT', 'PLAY')}
            </>
          )}
        </button>
        {managed && place && !isRunning && (
          <button
            className="btn hero-continue"
            disabled={busy}
            onClick={() => playHero(place.kind === 'server' ? place.name : 'world:' + place.name)}
          >
            <Icon name={place.kind === 'server' ? 'server' : 'globe'} size={16} />
            {tr('Pokračovat', 'Continue')}: {placeName(place, !!settings?.streamerMode)}
          </button>
        )}
        <button
          className="btn icon hero-settings"
          disabled={!managed}
          title={managed ? tr('Mody a nastavení instance', 'Mods and instance settings') : tr('Instance vznikne při prvním spuštění', 'The instance is created on first launch')}
          aria-label={tr('Mody a nastavení instance', 'Mods and instance settings')}
          onClick={() => managed && go({ page: 'instance', id: managed.id })}
        >
          <Icon name="settings" size={18} />
        </button>
      </div>
      {!ui.homeHidden.includes('versions') && (
        <div className="version-row">
          {FEATURED_VERSIONS.map((v) => {
            const a = artFor(art, v);
            return (
              <button
                key={v}
                className={v === version ? 'vcard on' : 'vcard'}
                style={a?.image ? { backgroundImage: `url("${a.image}")` } : undefined}
                onClick={() => saveSettings({ ui: { ...ui, homeVersion: v } }).catch(() => {})}
              >
                <b>{v} Fabric</b>
                {a?.name && <small>{a.name}</small>}
              </button>
            );
          })}
          <button className="vcard more" title={tr('Všechny instance', 'All instances')} onClick={() => go({ page: 'instances' })}>
            <Icon name="more" size={18} />
            <b>{tr('Další', 'More')}</b>
          </button>
        </div>
      )}
    </section>
  );
}

export default function HomePage() {
  const { instances, settings, go } = useStore();
  const ui = normalizeUiOptions(settings?.ui);
  const version = heroVersion(ui);
  const art = useVersionArt();
  const friends = useHomeFriends();
  const [creating, setCreating] = useState(false);
  const box = useRef(null);
  const hidden = ui.homeHidden;
  const showInstances = !hidden.includes('instances');

  return (
    <div className="page-inner home" ref={box}>
      {ui.homeArt && <BackgroundArt src={artPicture(artFor(art, version))} scroller={box} />}
      <Hero version={version} art={art} friends={friends.list ?? []} />
      <div className={showInstances ? 'home-grid' : 'home-grid no-main'}>
        {showInstances && (
          <section className="home-main">
            <div className="section-head">
              <h2>{tr('Tvoje instance', 'Your instances')}</h2>
              <button className="link" onClick={() => go({ page: 'instances' })}>
                {tr('Zobrazit vše', 'Show all')}
              </button>
            </div>
            <CardGrid instances={ownInstances(instances)} trailing={<NewInstanceCard onClick={() => setCreating(true)} />} />
          </section>
        )}
        <aside className="home-side">
          {!hidden.includes('friends') && <FriendsCard friends={friends.list} />}
          {!hidden.includes('news') && <NewsCard />}
          <ServersCard />
        </aside>
      </div>
      {creating && <NewInstanceDialog onClose={() => setCreating(false)} />}
    </div>
  );
}
