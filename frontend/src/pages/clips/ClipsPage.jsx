import { memo, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { clips as api, fileSrc, listen } from '../../api.js';
import { plural, tr } from '../../i18n.js';
import { fmtAgo, fmtSize } from '../../format.js';
import { useStore } from '../../store.jsx';
import { Icon } from '../../components/Icon.jsx';
import { Empty } from '../../components/Basics.jsx';
import { useInView } from '../../components/useInView.js';
import { ClipSettings } from './ClipSettings.jsx';
import { SearchField } from './SearchField.jsx';
import { ClipEditor } from './ClipEditor.jsx';
import { ClipFeed, PublishDialog } from './Feed.jsx';
import { gameChips, lengthBadge, shownClips, withChangedClip, withClipFirst } from './logic.js';
import '../../styles/clips.css';

const STATUS_EVERY_MS = 1500;
const RELOAD_AFTER_DIR_MS = 300;

const STATES = {
  recording: () => ({ cls: 'rec', title: tr('Nahrává', 'Recording') }),
  starting: () => ({ cls: 'start', title: tr('Spouští se…', 'Starting…'), sub: tr('Připravuji nahrávání', 'Getting the recorder ready') }),
  paused: () => ({
    cls: 'idle',
    title: tr('Čeká na hru', 'Waiting for a game'),
    sub: tr('Zapne se samo, když spustíš Minecraft', 'Starts by itself when you launch Minecraft'),
  }),
  error: () => ({ cls: 'err', title: tr('Chyba', 'Error') }),
};

function RecorderCard({ status, settings, onRecord, onSave }) {
  const hotkey = settings?.hotkey ?? 'F8';
  const state = status ? STATES[status.state]?.() : null;
  let sub = state?.sub;
  if (status?.state === 'recording') {
    const n = Math.round(Number(status.bufferSecs) || 0);
    // A number keeps its unit on its line (a no-break space between them).
    sub = tr(`Poslední ${n}\u00a0s v paměti · ${hotkey} uloží klip`, `Last ${n}\u00a0s in memory · ${hotkey} saves a clip`);
  } else if (status?.state === 'error') sub = status.error || '';
  const active = status?.state === 'recording' || status?.state === 'starting';
  return (
    <div className="clips-hero card">
      {state && (
        <div className={`clips-status ${state.cls}`}>
          <span className="dot" />
          <div className="grow">
            <b>{state.title}</b>
            {sub && <div className="muted small">{sub}</div>}
          </div>
        </div>
      )}
      {settings && settings.enabled === false && (
        <span className="badge amber">{tr('Automatické nahrávání je vypnuté', 'Automatic recording is off')}</span>
      )}
      <div className="clips-hero-actions">
        <button className="btn" onClick={() => onRecord(!active)}>
          <Icon name={active ? 'stop' : 'record'} size={15} />
          {active ? tr('Zastavit', 'Stop') : tr('Nahrávat teď', 'Record now')}
        </button>
        <button className="btn primary" disabled={status?.state !== 'recording'} onClick={onSave}>
          <Icon name="clips" size={15} />
          {tr('Uložit klip', 'Save clip')}
          <span className="kbd">{hotkey}</span>
        </button>
      </div>
    </div>
  );
}

function Warnings({ status }) {
  if (!status) return null;
  const lines = [];
  if (status.recorderMissing)
    lines.push(
      tr(
        'Na Linuxu Clips nahrávají přes gpu-screen-recorder. Nainstaluj ho: „yay -S gpu-screen-recorder“ (AUR) nebo z Flathubu.',
        'On Linux, Clips record with gpu-screen-recorder. Install it: “yay -S gpu-screen-recorder” (AUR) or from Flathub.',
      ),
    );
  // A chosen ffmpeg that is not run until it is chosen again says so; the native side words it.
  if (status.ffmpegError) lines.push(status.ffmpegError);
  else if (!status.ffmpeg)
    lines.push(
      tr(
        'Chybí ffmpeg (náhledy a střih klipů). Nainstaluj ho: „sudo pacman -S ffmpeg“.',
        'ffmpeg is missing (clip thumbnails and trimming). Install it: “sudo pacman -S ffmpeg”.',
      ),
    );
  if (status.hotkeyError) lines.push(status.hotkeyError);
  return lines.map((text) => (
    <div className="callout warn" key={text}>
      <Icon name="alert" size={16} />
      <span>{text}</span>
    </div>
  ));
}

// Cards far from the view keep their size but mount no picture; the browser also skips their
// layout and paint (content-visibility), so a library of a thousand clips scrolls smoothly.
const ClipCard = memo(function ClipCard({ clip, thumb, fresh, index, onOpen, onPublish, onReveal, onDelete }) {
  const ref = useRef(null);
  const near = useInView(ref);
  const stop = (f) => (e) => {
    e.stopPropagation();
    f(clip);
  };
  return (
    <div
      ref={ref}
      className={'clip-card' + (fresh ? ' fresh' : '')}
      style={{ animationDelay: `${Math.min(index, 12) * 25}ms` }}
      role="button"
      tabIndex={0}
      onClick={() => onOpen(clip)}
      onKeyDown={(e) => {
        if (e.target === e.currentTarget && (e.key === 'Enter' || e.key === ' ')) {
          e.preventDefault();
          onOpen(clip);
        }
      }}
    >
      <div className="clip-thumb">
        {near && thumb ? (
          <img src={fileSrc(thumb)} alt="" loading="lazy" decoding="async" draggable={false} />
        ) : (
          <div className="clip-thumb-empty">
            <Icon name="clips" size={28} />
          </div>
        )}
        <span className="clip-len">{lengthBadge(clip.duration)}</span>
        <span className="clip-play">
          <Icon name="play" size={22} />
        </span>
      </div>
      <div className="clip-meta">
        <div className="clip-name" title={clip.name}>
          {clip.name}
        </div>
        <div className="clip-sub">
          <span className="clip-info muted small">
            <span className="clip-game">{clip.game}</span>
            <span className="clip-whole">{` · ${fmtSize(clip.size)} · ${fmtAgo(Math.floor(clip.modified / 1000))}`}</span>
          </span>
          <span className="clip-actions">
            {[
              ['share', tr('Publikovat do feedu', 'Publish to the feed'), onPublish, ''],
              ['folder', tr('Ukázat ve složce', 'Show in folder'), onReveal, ''],
              ['trash', tr('Smazat', 'Delete'), onDelete, ' danger'],
            ].map(([icon, label, f, cls]) => (
              <button key={icon} className={'btn icon sm ghost' + cls} title={label} aria-label={label} onClick={stop(f)}>
                <Icon name={icon} size={15} />
              </button>
            ))}
          </span>
        </div>
      </div>
    </div>
  );
});

function Library({ list, settings, thumbs, fresh, onOpen, onPublish, onReveal, onDelete }) {
  const [game, setGame] = useState('');
  const [search, setSearch] = useState('');
  const chips = useMemo(() => gameChips(list ?? []), [list]);
  const shown = useMemo(() => (list ? shownClips(list, game, search) : null), [list, game, search]);
  const total = useMemo(() => (list ?? []).reduce((n, c) => n + (Number(c.size) || 0), 0), [list]);
  const hotkey = settings?.hotkey ?? 'F8';
  const buffer = settings?.bufferSecs ?? 60;
  return (
    <>
      <div className="clips-toolbar">
        <div className="chips">
          <button className={'chip' + (game === '' ? ' on' : '')} onClick={() => setGame('')}>
            {tr('Vše', 'All')} <span className="ct-count">{list?.length ?? 0}</span>
          </button>
          {chips.map((c) => (
            <button key={c.game} className={'chip' + (game === c.game ? ' on' : '')} onClick={() => setGame(c.game)}>
              {c.game} <span className="ct-count">{c.count}</span>
            </button>
          ))}
        </div>
        <div className="grow" />
        {list && (
          <span className="muted small clips-summary">
            {plural(list.length, ['{n} klip', '{n} klipy', '{n} klipů'], ['{n} clip', '{n} clips'])} · {fmtSize(total)}
          </span>
        )}
        <SearchField placeholder={tr('Hledat klip…', 'Search clips…')} value={search} onChange={setSearch} />
      </div>
      {!shown ? (
        <div className="clip-grid" aria-busy="true">
          {Array.from({ length: 6 }, (_, i) => (
            <div className="clip-card skel" key={i}>
              <div className="skeleton clip-thumb" />
              <div className="clip-meta">
                <div className="skeleton skel-bar" style={{ width: '70%' }} />
                <div className="skeleton skel-bar" style={{ width: '45%' }} />
              </div>
            </div>
          ))}
        </div>
      ) : shown.length === 0 ? (
        list.length > 0 ? (
          <Empty icon="clips" title={tr('Nic nenalezeno', 'Nothing found')} />
        ) : (
          <Empty
            icon="clips"
            title={tr('Zatím žádné klipy', 'No clips yet')}
            text={tr(
              `Spusť Minecraft z launcheru a stiskni ${hotkey}, když se stane něco dobrého. Uloží se posledních ${buffer}\u00a0s.`,
              `Launch Minecraft from the launcher and press ${hotkey} when something good happens. The last ${buffer}\u00a0s get saved.`,
            )}
          />
        )
      ) : (
        <div className="clip-grid">
          {shown.map((c, i) => (
            <ClipCard
              key={c.path}
              clip={c}
              thumb={thumbs[c.path] || c.thumb}
              fresh={c.path === fresh}
              index={i}
              onOpen={onOpen}
              onPublish={onPublish}
              onReveal={onReveal}
              onDelete={onDelete}
            />
          ))}
        </div>
      )}
    </>
  );
}

export default function ClipsPage() {
  const { toast, toastError } = useStore();
  const [settings, setSettings] = useState(null);
  const [status, setStatus] = useState(null);
  const [list, setList] = useState(null);
  const [thumbs, setThumbs] = useState({});
  const [fresh, setFresh] = useState('');
  const [open, setOpen] = useState(null);
  const [showSettings, setShowSettings] = useState(false);
  const [tab, setTab] = useState('mine');
  const [publishing, setPublishing] = useState(null);
  const held = useRef(null);
  const alive = useRef(true);
  held.current = settings;

  const askStatus = useCallback(
    () =>
      api.status().then(
        (s) => alive.current && setStatus(s),
        () => {},
      ),
    [],
  );
  const loadList = useCallback(
    () =>
      api.list().then(
        (l) => alive.current && setList(Array.isArray(l) ? l : []),
        (e) => alive.current && toastError(e),
      ),
    [toastError],
  );

  useEffect(() => {
    alive.current = true;
    api.settings().then(
      (s) => alive.current && setSettings(s),
      () => {},
    );
    loadList();
    askStatus();
    const timer = setInterval(askStatus, STATUS_EVERY_MS);
    const stops = [
      listen('clips-status', () => askStatus()),
      listen('clips-saved', (e) => {
        const clip = e.payload;
        if (!clip?.path) return;
        setList((l) => withClipFirst(l, clip));
        setFresh(clip.path);
        toast(tr(`Klip uložen · ${fmtSize(clip.size)}`, `Clip saved · ${fmtSize(clip.size)}`), 'success');
      }),
      listen('clips-thumb', (e) => {
        const { path, thumb } = e.payload ?? {};
        if (path) setThumbs((t) => ({ ...t, [path]: thumb }));
      }),
      listen('clips-toast', (e) => toast(e.payload?.text, e.payload?.kind === 'error' ? 'error' : 'info')),
    ];
    return () => {
      alive.current = false;
      clearInterval(timer);
      for (const p of stops) p.then((stop) => stop(), () => {});
    };
  }, [askStatus, loadList, toast]);

  const writeSettings = useCallback(
    async (patch) => {
      const merged = { ...held.current, ...patch };
      held.current = merged;
      setSettings(merged);
      try {
        const stored = await api.saveSettings(merged);
        if (alive.current && stored) setSettings(stored);
        askStatus();
        if ('clipsDir' in patch) setTimeout(() => alive.current && loadList(), RELOAD_AFTER_DIR_MS);
      } catch (e) {
        toastError(e);
      }
    },
    [askStatus, loadList, toastError],
  );

  const record = (on) =>
    api
      .setRecording(on)
      .catch((e) => toastError(e))
      .then(askStatus);
  const save = () => api.save().catch((e) => toastError(e));
  const reveal = useCallback((c) => api.reveal(c.path).catch((e) => toastError(e)), [toastError]);
  const remove = useCallback(
    async (c) => {
      try {
        await api.remove(c.path);
      } catch (e) {
        toastError(e);
        return false;
      }
      setList((l) => (l ?? []).filter((x) => x.path !== c.path));
      toast(tr('Klip přesunut do koše', 'Clip moved to the recycle bin'), 'info');
      return true;
    },
    [toast, toastError],
  );
  const changed = useCallback((old, next, added) => {
    setList((l) => withChangedClip(l, old, next, added));
    setOpen(next);
  }, []);
  const published = useCallback(() => {
    setTab('feed');
    setOpen(null);
  }, []);

  return (
    <div className="page-inner clips-page">
      <div className="page-head">
        <div className="grow">
          <h1 className="page-title">Clips</h1>
          <div className="muted">{tr('Ulož posledních pár sekund jedním tlačítkem', 'Save the last few seconds with one key')}</div>
        </div>
        <div className="seg clips-tabs" role="tablist">
          {[
            ['mine', tr('Moje klipy', 'My clips')],
            ['feed', 'Feed'],
          ].map(([k, label]) => (
            <button key={k} role="tab" aria-selected={tab === k} className={tab === k ? 'on' : ''} onClick={() => setTab(k)}>
              {label}
            </button>
          ))}
        </div>
        <button className="btn" onClick={() => api.openDir().catch((e) => toastError(e))}>
          <Icon name="folder" size={15} />
          {tr('Složka', 'Folder')}
        </button>
        <button className="btn" disabled={!settings} onClick={() => setShowSettings(true)}>
          <Icon name="settings" size={15} />
          {tr('Nastavení', 'Settings')}
        </button>
      </div>
      {tab === 'feed' ? (
        <ClipFeed />
      ) : (
        <>
          <RecorderCard status={status} settings={settings} onRecord={record} onSave={save} />
          <Warnings status={status} />
          <Library
            list={list}
            settings={settings}
            thumbs={thumbs}
            fresh={fresh}
            onOpen={setOpen}
            onPublish={setPublishing}
            onReveal={reveal}
            onDelete={remove}
          />
        </>
      )}
      {open && (
        <ClipEditor
          clip={open}
          onClose={() => setOpen(null)}
          onChanged={changed}
          onDelete={async (c) => {
            const ok = await remove(c);
            if (ok) setOpen(null);
            return ok;
          }}
          onPublish={setPublishing}
        />
      )}
      {publishing && <PublishDialog clip={publishing} onClose={() => setPublishing(null)} onPublished={published} />}
      {showSettings && settings && (
        <ClipSettings settings={settings} status={status} onWrite={writeSettings} onClose={() => setShowSettings(false)} />
      )}
    </div>
  );
}
