import { memo, useRef } from 'react';
import { fileSrc } from '../../api.js';
import { tr } from '../../i18n.js';
import { fmtAgo, LOADER_LABEL } from '../../format.js';
import { Icon } from '../../components/Icon.jsx';
import { InstanceTile } from '../../components/InstanceIcon.jsx';
import { ProgressBar, progressAmount } from '../../components/Basics.jsx';
import { useInView } from '../../components/useInView.js';
import { masked } from '../../streamer.js';
import { waitInPlace, waitShort, waitText } from '../../components/waits.js';
import { artFor, useLastPlace } from './caches.js';

// The place's name as shown: a server's address or a world's name is masked while streaming.
export const placeName = (place, streamer) => masked(place.name, streamer);

export const tiltFor = (x, y) =>
  `perspective(700px) rotateX(${(0.5 - y) * 8}deg) rotateY(${(x - 0.5) * 10}deg) translateY(-4px)`;

const lowFx = () => document.documentElement.classList.contains('lowfx');

// One instance as a card. It reads nothing from the global state itself (everything arrives as
// props), so a grid of hundreds redraws only the cards whose facts changed.
export const InstanceCard = memo(function InstanceCard({ instance, running, job, wait, streamer, art, onOpen, onPlay }) {
  const ref = useRef(null);
  const seen = useInView(ref);
  const place = useLastPlace(instance.id, seen);
  const entry = artFor(art, instance.mcVersion);
  const picture = entry?.image || (place?.image ? fileSrc(place.image) : null);
  const busy = running || !!job;
  // A job that waits shows its wait where its progress would show.
  const waitShown = waitInPlace(wait, job);

  const move = (e) => {
    if (lowFx()) return;
    const el = ref.current;
    const r = el.getBoundingClientRect();
    if (!r.width || !r.height) return;
    const x = (e.clientX - r.left) / r.width;
    const y = (e.clientY - r.top) / r.height;
    el.style.transform = tiltFor(x, y);
    el.style.setProperty('--mx', `${x * 100}%`);
    el.style.setProperty('--my', `${y * 100}%`);
  };
  const leave = () => {
    if (ref.current) ref.current.style.transform = '';
  };

  return (
    <div
      ref={ref}
      className={running ? 'icard running' : 'icard'}
      role="button"
      tabIndex={0}
      onClick={() => onOpen(instance.id)}
      onKeyDown={(e) => e.key === 'Enter' && e.target === e.currentTarget && onOpen(instance.id)}
      onMouseMove={move}
      onMouseLeave={leave}
    >
      <div className="icard-art">
        {picture ? (
          <img src={picture} alt="" loading="lazy" draggable={false} />
        ) : (
          <div className="icard-glyph">
            <InstanceTile instance={instance} size={58} glyph={30} />
          </div>
        )}
        {/* A game played without a remembered world or server names no place (and is no "not played"). */}
        {(place || !instance.lastPlayed) && (
          <div className="icard-place">
            {place ? (
              <>
                <Icon name={place.kind === 'server' ? 'server' : 'globe'} size={13} />
                <span>{placeName(place, streamer)}</span>
              </>
            ) : (
              <span>{tr('Ještě nehráno', 'Not played yet')}</span>
            )}
          </div>
        )}
        <button
          className="icard-play"
          title={running ? tr('Běží', 'Running') : tr('Hrát', 'Play')}
          aria-label={running ? tr('Běží', 'Running') : tr('Hrát', 'Play')}
          disabled={busy}
          onClick={(e) => {
            e.stopPropagation();
            onPlay(instance.id);
          }}
        >
          <Icon name={running ? 'check' : 'play'} size={16} />
        </button>
        <i className="icard-glare" />
      </div>
      <div className="icard-info">
        <div className="icard-name">{instance.name}</div>
        {entry?.name && <div className="icard-art-name">{entry.name}</div>}
        <div className="icard-meta">
          {running ? (
            <span className="badge live">
              <i className="dot" />
              {tr('Běží', 'Running')}
            </span>
          ) : waitShown ? (
            <span className="icard-wait" title={waitText(waitShown)}>
              {waitShort(waitShown)}…
            </span>
          ) : job ? (
            <div className="task-progress">
              <div className="muted small">
                {job.label}…{progressAmount(job.done, job.total) && ` ${progressAmount(job.done, job.total)}`}
              </div>
              <ProgressBar done={job.done} total={job.total} />
            </div>
          ) : (
            <>
              <span>
                {LOADER_LABEL[instance.loader] ?? instance.loader} {instance.mcVersion} ·{' '}
                {instance.lastPlayed ? fmtAgo(instance.lastPlayed) : tr('nehráno', 'not played')}
              </span>
              {instance.recordingMode && <span className="badge rec">REC</span>}
            </>
          )}
        </div>
      </div>
    </div>
  );
});

// The card that opens the new-instance dialog.
export function NewInstanceCard({ onClick }) {
  return (
    <button className="icard icard-new" onClick={onClick}>
      <Icon name="plus" size={26} />
      <span>{tr('Nová instance', 'New instance')}</span>
    </button>
  );
}
