// The companion app's panel in the player: its queue, song search, playlists and lyrics, each
// shown only when the app granted its scope.
import { useEffect, useRef, useState } from 'react';
import { ombresca } from '../api.js';
import { plural, tr } from '../i18n.js';
import { errText } from '../format.js';
import { useStore } from '../store.jsx';
import { Icon } from '../components/Icon.jsx';
import { Spinner } from '../components/Basics.jsx';
import { displayArtist, displayTitle, useCompanion } from './companionStore.js';

export const SEARCH_DELAY_MS = 450;

export const PANEL_TABS = [
  { key: 'queue', icon: 'list', label: ['Fronta', 'Queue'], scope: 'queue:read' },
  { key: 'search', icon: 'search', label: ['Hledat', 'Search'], scope: 'search' },
  { key: 'playlists', icon: 'layers', label: ['Playlisty', 'Playlists'], scope: 'library:read' },
  { key: 'lyrics', icon: 'music', label: ['Text', 'Lyrics'], scope: 'lyrics:read' },
];

const itemsOf = (reply) => (Array.isArray(reply?.items) ? reply.items : []);

export function ItemRow({ item, now, onPlay, onAdd }) {
  const artist = displayArtist(item);
  const sub = artist || (item?.trackCount != null ? plural(item.trackCount, ['{n} skladba', '{n} skladby', '{n} skladeb'], ['{n} track', '{n} tracks']) : '');
  return (
    <div className={now ? 'obk-row now' : 'obk-row'} onClick={onPlay} role="button" tabIndex={0}>
      {item?.thumbnailUrl ? (
        <img className="obk-thumb" src={item.thumbnailUrl} alt="" loading="lazy" />
      ) : (
        <span className="obk-thumb">
          <Icon name="music" size={16} />
        </span>
      )}
      <span className="obk-text">
        <span className="n">{displayTitle(item)}</span>
        {sub && <span className="k">{sub}</span>}
      </span>
      {onAdd && (
        <button
          className="obk-add"
          title={tr('Přidat do fronty', 'Add to queue')}
          aria-label={tr('Přidat do fronty', 'Add to queue')}
          onClick={(e) => {
            e.stopPropagation();
            onAdd();
          }}
        >
          <Icon name="plus" size={14} />
        </button>
      )}
    </div>
  );
}

const playItem = (item, toast) =>
  ombresca.call('player.playItem', { item: { type: item.type, id: item.id } }).catch((e) => toast(errText(e), 'error'));

function QueueTab({ player, queueRev }) {
  const { toast } = useStore();
  const [items, setItems] = useState(null);
  const queueIndex = player?.queueIndex ?? 0;
  useEffect(() => {
    let live = true;
    setItems(null);
    ombresca.call('queue.get', { fromIndex: Math.max(0, queueIndex), limit: 40 }).then(
      (r) => live && setItems(itemsOf(r)),
      () => live && setItems([]),
    );
    return () => {
      live = false;
    };
  }, [queueIndex, queueRev]);
  if (items === null) return <Spinner />;
  if (!items.length) return <div className="obk-none">{tr('Fronta je prázdná', 'The queue is empty')}</div>;
  return items.map((e) => (
    <ItemRow key={e.entryId ?? e.index} item={e.item} now={e.index === player?.queueIndex} onPlay={() => playItem(e.item, toast)} />
  ));
}

function SearchTab({ canAdd }) {
  const { toast } = useStore();
  const [text, setText] = useState('');
  const [results, setResults] = useState(null);
  useEffect(() => {
    const query = text.trim();
    if (query.length < 2) {
      setResults(null);
      return undefined;
    }
    let live = true;
    const id = setTimeout(() => {
      ombresca.call('search.query', { query, type: 'songs', limit: 20 }).then(
        (r) => live && setResults(itemsOf(r)),
        (e) => live && toast(errText(e), 'error'),
      );
    }, SEARCH_DELAY_MS);
    return () => {
      live = false;
      clearTimeout(id);
    };
  }, [text, toast]);
  const add = (item) =>
    ombresca.call('queue.add', { items: [{ type: item.type, id: item.id }] }).then(
      () => toast(tr(`Přidáno do fronty: ${displayTitle(item)}`, `Added to queue: ${displayTitle(item)}`), 'success'),
      (e) => toast(errText(e), 'error'),
    );
  return (
    <>
      <input
        className="input obk-search"
        autoFocus
        value={text}
        placeholder={tr('Hledej písničku nebo interpreta…', 'Search a song or artist…')}
        onChange={(e) => setText(e.target.value)}
      />
      {results &&
        (results.length ? (
          results.map((item, i) => (
            <ItemRow key={item.id ?? i} item={item} onPlay={() => playItem(item, toast)} onAdd={canAdd ? () => add(item) : undefined} />
          ))
        ) : (
          <div className="obk-none">{tr('Nic nenalezeno', 'Nothing found')}</div>
        ))}
    </>
  );
}

function PlaylistsTab() {
  const { toast } = useStore();
  const [items, setItems] = useState(null);
  useEffect(() => {
    let live = true;
    ombresca.call('library.playlists', { limit: 50 }).then(
      (r) => live && setItems(itemsOf(r)),
      () => live && setItems([]),
    );
    return () => {
      live = false;
    };
  }, []);
  if (items === null) return <Spinner />;
  return items.map((item, i) => <ItemRow key={item.id ?? i} item={item} onPlay={() => playItem(item, toast)} />);
}

function LyricsTab({ itemId, lyricLine, lyricTrack }) {
  const [reply, setReply] = useState(undefined);
  const box = useRef(null);
  useEffect(() => {
    let live = true;
    setReply(undefined);
    ombresca.call('lyrics.get').then(
      (r) => live && setReply(r ?? null),
      () => live && setReply(null),
    );
    return () => {
      live = false;
    };
  }, [itemId]);
  const following = lyricTrack != null && lyricTrack === itemId;
  useEffect(() => {
    const el = box.current?.querySelector('.ly.now');
    if (el && el.scrollIntoView) el.scrollIntoView({ block: 'center', behavior: 'smooth' });
  }, [lyricLine]);
  if (reply === undefined) return <Spinner />;
  if (reply?.status === 'instrumental') return <div className="obk-none">{tr('Instrumentálka, bez textu', 'Instrumental, no lyrics')}</div>;
  const lines = Array.isArray(reply?.lyrics?.lines) ? reply.lyrics.lines : [];
  if (!lines.length) return <div className="obk-none">{tr('Text pro tuhle písničku není', 'No lyrics for this song')}</div>;
  return (
    <div className="obk-lyrics" ref={box}>
      {lines.map((l, i) => {
        const cls = ['ly', following && i === lyricLine && 'now', following && i < lyricLine && 'past'].filter(Boolean);
        return (
          <p key={i} className={cls.join(' ')}>
            {l?.text ? l.text : '· · ·'}
          </p>
        );
      })}
    </div>
  );
}

export function CompanionPanel() {
  const { status, player, queueRev, lyricLine, lyricTrack } = useCompanion();
  const scopes = status?.grantedScopes ?? [];
  const tabs = PANEL_TABS.filter((t) => scopes.includes(t.scope));
  const [tab, setTab] = useState(() => tabs[0]?.key);
  const current = tabs.some((t) => t.key === tab) ? tab : tabs[0]?.key;
  if (!tabs.length) {
    return (
      <div className="obk">
        <div className="obk-none">
          {tr(
            'Ombresca povolil jen přehrávání. Frontu, hledání a texty povolíš po odpojení a novém připojení.',
            'Ombresca only allowed playback. Disconnect and connect again to allow queue, search and lyrics.',
          )}
        </div>
      </div>
    );
  }
  return (
    <div className="obk">
      <div className="obk-tabs">
        {tabs.map((t) => (
          <button key={t.key} className={t.key === current ? 'on' : undefined} onClick={() => setTab(t.key)}>
            <Icon name={t.icon} size={13} />
            {tr(...t.label)}
          </button>
        ))}
      </div>
      <div className="obk-body">
        {current === 'queue' && <QueueTab player={player} queueRev={queueRev} />}
        {current === 'search' && <SearchTab canAdd={scopes.includes('queue:write')} />}
        {current === 'playlists' && <PlaylistsTab />}
        {current === 'lyrics' && <LyricsTab itemId={player?.item?.id} lyricLine={lyricLine} lyricTrack={lyricTrack} />}
      </div>
    </div>
  );
}
