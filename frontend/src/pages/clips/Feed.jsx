// Publishing a clip to the public feed, and the feed itself.
import { useCallback, useEffect, useRef, useState } from 'react';
import { clips as api } from '../../api.js';
import { tr } from '../../i18n.js';
import { fmtAgo } from '../../format.js';
import { useStore } from '../../store.jsx';
import { Icon } from '../../components/Icon.jsx';
import { Spinner } from '../../components/Basics.jsx';
import { Modal } from '../../components/Modal.jsx';
import { feedQuery, publishArgs } from './logic.js';
import { SearchField } from './SearchField.jsx';

export function PublishDialog({ clip, onClose, onPublished }) {
  const { toast, toastError } = useStore();
  const [title, setTitle] = useState(() => String(clip.name ?? '').slice(0, 120));
  const [description, setDescription] = useState('');
  const [hashtags, setHashtags] = useState('');
  const [players, setPlayers] = useState('');
  const [busy, setBusy] = useState(false);
  const publish = async () => {
    setBusy(true);
    try {
      await api.publish(...publishArgs(clip, { title, description, hashtags, players }));
    } catch (e) {
      setBusy(false);
      toastError(e);
      return;
    }
    toast(tr('Klip je ve feedu 🎉', 'Your clip is in the feed 🎉'), 'success');
    onPublished();
    onClose();
  };
  return (
    <Modal
      title={tr('Publikovat do feedu', 'Publish to the feed')}
      onClose={busy ? undefined : onClose}
      className="publish-dialog"
      footer={
        <>
          <button className="btn" disabled={busy} onClick={onClose}>
            {tr('Zrušit', 'Cancel')}
          </button>
          <button className={busy ? 'btn primary pending' : 'btn primary'} disabled={busy || title.trim() === ''} onClick={publish}>
            {busy ? <Spinner /> : <Icon name="share" size={15} />}
            {busy ? tr('Převádím a nahrávám…', 'Converting and uploading…') : tr('Publikovat', 'Publish')}
          </button>
        </>
      }
    >
      <div className="publish-fields">
        <label className="field">
          <span className="muted small">{tr('Název', 'Title')}</span>
          <input className="input" maxLength={120} value={title} onChange={(e) => setTitle(e.target.value)} data-autofocus />
        </label>
        <label className="field">
          <span className="muted small">{tr('Popis', 'Description')}</span>
          <textarea
            className="input textarea"
            rows={2}
            maxLength={600}
            placeholder={tr('Co se ve klipu děje…', 'What happens in the clip…')}
            value={description}
            onChange={(e) => setDescription(e.target.value)}
          />
        </label>
        <label className="field">
          <span className="muted small">{tr('Hashtagy', 'Hashtags')}</span>
          <input className="input" placeholder="pvp, clutch, montage" value={hashtags} onChange={(e) => setHashtags(e.target.value)} />
        </label>
        <label className="field">
          <span className="muted small">{tr('Označit hráče', 'Tag players')}</span>
          <input className="input" placeholder="Steve, Alex" value={players} onChange={(e) => setPlayers(e.target.value)} />
        </label>
        <div className="callout">
          <Icon name="info" size={16} />
          <span>
            {tr(
              'Klip se převede na 720p (max 60\u00a0s) a nahraje na Corvane. Uvidí ho ostatní ve feedu.',
              'The clip is converted to 720p (max 60\u00a0s) and uploaded to Corvane. Everyone sees it in the feed.',
            )}
          </span>
        </div>
      </div>
    </Modal>
  );
}

function FeedPlayer({ clip, onClose }) {
  const tags = clip.tags ?? [];
  return (
    <Modal title={clip.title || tr('Klip', 'Clip')} onClose={onClose} wide className="feed-player">
      <video className="feed-video" src={clip.url} controls autoPlay />
      <div className="muted small feed-player-line">
        {clip.ownerName} · {fmtAgo(clip.created)}
        {tags.length > 0 && ` · ${tr('s', 'with')} ${tags.map((t) => '@' + t).join(' ')}`}
      </div>
    </Modal>
  );
}

function FeedCard({ clip, onOpen, onLike, onReport, onDelete }) {
  const hashtags = clip.hashtags ?? [];
  const tags = clip.tags ?? [];
  return (
    <div className="feed-card">
      <button className="feed-thumb plain" onClick={() => onOpen(clip)} aria-label={clip.title || tr('Bez názvu', 'Untitled')}>
        {clip.thumb ? (
          <img src={clip.thumb} alt="" loading="lazy" />
        ) : (
          <span className="clip-thumb-empty">
            <Icon name="clips" size={28} />
          </span>
        )}
        <span className="clip-play">
          <Icon name="play" size={22} />
        </span>
        {clip.durationMs > 0 && <span className="clip-len">{Math.trunc(clip.durationMs / 1000)}s</span>}
      </button>
      <div className="feed-body">
        <div className="clip-name ellipsis" title={clip.title}>
          {clip.title || tr('Bez názvu', 'Untitled')}
        </div>
        <div className="muted small feed-owner">
          <Icon name="user" size={13} />
          {clip.ownerName} · {fmtAgo(clip.created)}
        </div>
        {clip.description && <div className="small feed-desc">{clip.description}</div>}
        {(hashtags.length > 0 || tags.length > 0) && (
          <div className="feed-tags small">
            {hashtags.map((h) => (
              <span className="feed-hash" key={'#' + h}>
                #{h}
              </span>
            ))}
            {tags.map((p) => (
              <span className="feed-player" key={'@' + p}>
                @{p}
              </span>
            ))}
          </div>
        )}
        <div className="feed-actions">
          <button className={'btn sm ghost feed-like' + (clip.liked ? ' on' : '')} onClick={() => onLike(clip)}>
            <Icon name="heart" size={15} />
            {clip.likes ?? 0}
          </button>
          <div className="grow" />
          {clip.mine ? (
            <button className="btn icon sm danger" title={tr('Smazat', 'Delete')} aria-label={tr('Smazat', 'Delete')} onClick={() => onDelete(clip)}>
              <Icon name="trash" size={15} />
            </button>
          ) : (
            <button className="btn icon sm ghost" title={tr('Nahlásit', 'Report')} aria-label={tr('Nahlásit', 'Report')} onClick={() => onReport(clip)}>
              <Icon name="alert" size={15} />
            </button>
          )}
        </div>
      </div>
    </div>
  );
}

export function ClipFeed() {
  const { toast, toastError } = useStore();
  const [list, setList] = useState(null);
  const [mine, setMine] = useState(false);
  const [search, setSearch] = useState('');
  const [playing, setPlaying] = useState(null);

  // Only the latest search's answer is shown; an earlier one arriving late is dropped.
  const seq = useRef(0);
  const load = useCallback(
    (ownOnly, text) => {
      const n = ++seq.current;
      setList(null);
      const q = feedQuery(text);
      api.feed(0, q.hashtag, q.player, ownOnly).then(
        (r) => n === seq.current && setList(Array.isArray(r?.clips) ? r.clips : []),
        (e) => {
          if (n !== seq.current) return;
          toastError(e);
          setList([]);
        },
      );
    },
    [toastError],
  );
  // The search text is read when a search runs, not while it is typed.
  useEffect(() => {
    load(mine, search);
    return () => {
      seq.current += 1;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [load, mine]);

  const put = (id, patch) => setList((l) => (l ?? []).map((c) => (c.id === id ? { ...c, ...patch } : c)));
  const like = (c) =>
    api.like(c.id).then(
      (r) => put(c.id, { likes: r?.likes ?? c.likes, liked: !!r?.liked }),
      (e) => toastError(e),
    );
  const report = (c) => {
    const reason = window.prompt(tr('Proč klip nahlašuješ?', 'Why are you reporting this clip?')) ?? '';
    api.report(c.id, reason).then(
      () => toast(tr('Nahlášeno, díky', 'Reported, thanks'), 'success'),
      (e) => toastError(e),
    );
  };
  const remove = (c) => {
    if (!window.confirm(tr('Smazat tenhle klip z feedu?', 'Delete this clip from the feed?'))) return;
    api.feedDelete(c.id).then(
      () => setList((l) => (l ?? []).filter((x) => x.id !== c.id)),
      (e) => toastError(e),
    );
  };

  return (
    <div className="clip-feed">
      <div className="clips-toolbar">
        <div className="chips">
          <button className={'chip' + (!mine ? ' on' : '')} onClick={() => setMine(false)}>
            {tr('Vše', 'Everyone')}
          </button>
          <button className={'chip' + (mine ? ' on' : '')} onClick={() => setMine(true)}>
            {tr('Moje', 'Mine')}
          </button>
        </div>
        <div className="grow" />
        <SearchField placeholder={tr('#hashtag nebo @hráč', '#hashtag or @player')} value={search} onChange={setSearch} onEnter={() => load(mine, search)} />
        <button className="btn sm" onClick={() => load(mine, search)}>
          {tr('Hledat', 'Search')}
        </button>
      </div>
      {list === null ? (
        <div className="muted feed-loading">{tr('Načítám feed…', 'Loading the feed…')}</div>
      ) : list.length === 0 ? (
        <div className="feed-empty">
          <Icon name="clips" size={40} stroke={1.5} />
          <p>
            {tr(
              'Zatím tu nic není. Publikuj svůj klip ze záložky „Moje klipy“.',
              'Nothing here yet. Publish a clip from the "My clips" tab.',
            )}
          </p>
        </div>
      ) : (
        <div className="feed-grid">
          {list.map((c) => (
            <FeedCard key={c.id} clip={c} onOpen={setPlaying} onLike={like} onReport={report} onDelete={remove} />
          ))}
        </div>
      )}
      {playing && <FeedPlayer clip={playing} onClose={() => setPlaying(null)} />}
    </div>
  );
}
