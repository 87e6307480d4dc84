// The clip player and trim editor: loops the clip between an in and an out point over its
// thumbnail strip, renames it, and saves trims (range, speed, caption, audio tracks) natively.
import { useCallback, useEffect, useRef, useState } from 'react';
import { clips as api, fileSrc, listen, opener } from '../../api.js';
import { locale, tr } from '../../i18n.js';
import { fmtSize } from '../../format.js';
import { useStore } from '../../store.jsx';
import { Icon } from '../../components/Icon.jsx';
import { Spinner } from '../../components/Basics.jsx';
import { Modal } from '../../components/Modal.jsx';
import { Segments } from '../settings/parts.jsx';
import {
  SPEEDS,
  audioModes,
  clampTime,
  fmtClock,
  hasEffects,
  inPoint,
  isTextField,
  outPoint,
  timeAt,
  trimRefused,
  trimRequest,
} from './logic.js';

const START_AFTER_MS = 250;
const SEEK_BACK_AFTER_MS = 100;
const FRAME = 1 / 60;

// The browser may refuse or not know an operation on the video; the editor goes on without it.
const attempt = (f) => {
  try {
    return Promise.resolve(f()).catch(() => {});
  } catch {
    return Promise.resolve();
  }
};

const pct = (t, duration) => `${(Math.min(Math.max(t, 0), duration) / duration) * 100}%`;

// The clip's address under the local-file protocol; its time makes a replaced file load anew.
export const videoUrl = (clip) => `${fileSrc(clip.path)}?v=${Number(clip.modified) || 0}`;

export function ClipEditor({ clip, onClose, onChanged, onDelete, onPublish }) {
  const { toast, toastError } = useStore();
  const baseDuration = Number(clip.duration) > 0 ? Number(clip.duration) : 1;
  const [duration, setDuration] = useState(baseDuration);
  const [cur, setCur] = useState(0);
  const [range, setRange] = useState([0, baseDuration]);
  const [playing, setPlaying] = useState(false);
  const [muted, setMuted] = useState(false);
  const [audio, setAudio] = useState('mix');
  const [precise, setPrecise] = useState(false);
  const [replace, setReplace] = useState(false);
  const [speed, setSpeed] = useState(1);
  const [caption, setCaption] = useState('');
  const [progress, setProgress] = useState(null);
  const [strip, setStrip] = useState(null);
  const [name, setName] = useState(clip.name);
  const [codecError, setCodecError] = useState(false);

  const video = useRef(null);
  const timeline = useRef(null);
  const drag = useRef(null);
  const trimming = useRef(false);
  // The latest values for handlers that outlive a render (keys, frames, pointer moves).
  const live = useRef({});
  live.current = { duration, range, cur, playing };

  const seek = useCallback((t) => {
    const v = video.current;
    const to = clampTime(t, live.current.duration);
    if (v) attempt(() => (v.currentTime = to));
    setCur(to);
  }, []);
  const play = useCallback(() => {
    const v = video.current;
    if (!v) return;
    const [a, b] = live.current.range;
    if (v.currentTime < a || v.currentTime >= b - 0.05) attempt(() => (v.currentTime = a));
    attempt(() => v.play());
  }, []);
  const pause = useCallback(() => {
    const v = video.current;
    if (v) attempt(() => v.pause());
  }, []);
  const toggle = useCallback(() => (live.current.playing ? pause() : play()), [pause, play]);
  // The web view's media player opens web addresses only, so the clip is read through the
  // local-file protocol and played from its bytes; an address it cannot load shows the codec note.
  const source = useRef({ url: null, seq: 0 });
  const dropSource = useCallback(() => {
    const src = source.current;
    src.seq += 1;
    if (src.url) URL.revokeObjectURL(src.url);
    src.url = null;
  }, []);
  // `shown` runs once the video has its source (loading a source pauses the video).
  const attach = useCallback(
    (c, shown) => {
      dropSource();
      const src = source.current;
      const seq = src.seq;
      const show = (url) => {
        const v = video.current;
        if (seq !== src.seq || !v) return;
        v.setAttribute('src', url);
        attempt(() => v.load());
        if (shown) shown();
      };
      fetch(videoUrl(c))
        .then((r) => (r.ok ? r.blob() : Promise.reject(new Error(String(r.status)))))
        .then(
          (blob) => {
            if (seq !== src.seq) return;
            src.url = URL.createObjectURL(blob);
            show(src.url);
          },
          () => show(videoUrl(c)),
        );
    },
    [dropSource],
  );
  // Replacing or deleting the file lets go of the clip first.
  const release = useCallback(() => {
    const v = video.current;
    dropSource();
    if (!v) return;
    attempt(() => v.pause());
    v.removeAttribute('src');
    attempt(() => v.load());
  }, [dropSource]);
  const giveBack = useCallback(() => attach(clip), [attach, clip]);
  useEffect(() => dropSource, [dropSource]);

  // Opening a clip, and again whenever the page hands the editor a changed one.
  useEffect(() => {
    let current = true;
    const d = Number(clip.duration) > 0 ? Number(clip.duration) : 1;
    setName(clip.name);
    setStrip(null);
    setDuration(d);
    setRange([0, d]);
    setCur(0);
    setCodecError(false);
    let start = 0;
    attach(clip, () => {
      start = setTimeout(play, START_AFTER_MS);
    });
    api.strip(clip.path).then(
      (p) => current && p && setStrip(fileSrc(p)),
      () => {},
    );
    return () => {
      current = false;
      clearTimeout(start);
    };
  }, [clip, play, attach]);

  useEffect(() => {
    if (video.current) video.current.muted = muted;
  }, [muted]);

  // Looping between the points, one check per display frame while playing.
  useEffect(() => {
    if (!playing) return undefined;
    let frame = 0;
    const tick = () => {
      const v = video.current;
      if (v) {
        const [a, b] = live.current.range;
        if (v.currentTime >= b - 0.02) attempt(() => (v.currentTime = a));
        setCur(v.currentTime);
      }
      frame = requestAnimationFrame(tick);
    };
    frame = requestAnimationFrame(tick);
    return () => cancelAnimationFrame(frame);
  }, [playing]);

  useEffect(() => {
    const stop = listen('clips-trim-progress', (e) => {
      if (trimming.current) setProgress(Math.round(Number(e.payload?.pct) || 0));
    });
    return () => {
      stop.then((f) => f(), () => {});
    };
  }, []);

  const setIn = useCallback((t) => setRange((r) => [inPoint(t, r), r[1]]), []);
  const setOut = useCallback((t) => setRange((r) => [r[0], outPoint(t, r)]), []);

  const close = useCallback(() => {
    if (!trimming.current) onClose();
  }, [onClose]);

  // Editing keys; text fields keep theirs (Escape too, which would otherwise close the editor).
  useEffect(() => {
    const onKey = (e) => {
      if (e.ctrlKey || e.altKey || e.metaKey) return;
      if (isTextField(e.target) || isTextField(document.activeElement)) {
        if (e.key === 'Escape') e.preventDefault();
        return;
      }
      const { cur: now, duration: d } = live.current;
      const step = e.shiftKey ? FRAME : 2;
      switch (e.code || e.key) {
        case 'Space':
        case ' ':
          e.preventDefault();
          toggle();
          break;
        case 'KeyI':
        case 'i':
          setIn(now);
          break;
        case 'KeyO':
        case 'o':
          setOut(now);
          break;
        case 'KeyM':
        case 'm':
          setMuted((m) => !m);
          break;
        case 'ArrowLeft':
          e.preventDefault();
          seek(Math.max(0, now - step));
          break;
        case 'ArrowRight':
          e.preventDefault();
          seek(Math.min(d, now + step));
          break;
        default:
      }
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [seek, setIn, setOut, toggle]);

  const onPointerDown = (e) => {
    if (e.button !== undefined && e.button !== 0) return;
    const t = timeAt(e.clientX, timeline.current.getBoundingClientRect(), live.current.duration);
    const handle = e.target.closest?.('.handle');
    const kind = handle ? (handle.classList.contains('l') ? 'l' : 'r') : 'scrub';
    drag.current = { kind, wasPlaying: live.current.playing };
    attempt(() => e.currentTarget.setPointerCapture(e.pointerId));
    if (kind === 'scrub') {
      pause();
      seek(t);
    }
  };
  const onPointerMove = (e) => {
    const d = drag.current;
    if (!d) return;
    const t = timeAt(e.clientX, timeline.current.getBoundingClientRect(), live.current.duration);
    const r = live.current.range;
    if (d.kind === 'l') {
      const a = inPoint(t, r);
      setRange([a, r[1]]);
      live.current.range = [a, r[1]];
      seek(a);
    } else if (d.kind === 'r') {
      const b = outPoint(t, r);
      setRange([r[0], b]);
      live.current.range = [r[0], b];
      seek(b);
    } else seek(t);
  };
  const onPointerUp = () => {
    const d = drag.current;
    if (!d) return;
    drag.current = null;
    const [a, b] = live.current.range;
    if (d.kind === 'l') seek(a);
    else if (d.kind === 'r') seek(Math.max(a, b - 1.5));
    else if (d.wasPlaying) play();
  };

  const rename = async () => {
    const n = name.trim();
    if (n === '' || n === clip.name) {
      setName(clip.name);
      return;
    }
    const at = video.current?.currentTime ?? cur;
    try {
      const next = await api.rename(clip.path, n);
      onChanged(clip, next, false);
      setTimeout(() => seek(at), SEEK_BACK_AFTER_MS);
      toast(tr('Přejmenováno', 'Renamed'), 'success');
    } catch (e) {
      toastError(e);
      setName(clip.name);
    }
  };

  const saveTrim = async () => {
    const s = { range, duration, audio, precise, replace, speed, caption };
    if (trimRefused(s, clip.audioTracks)) {
      toast(
        tr('Označ úsek na časové ose, nebo přidej efekt (rychlost / text)', 'Select a range on the timeline, or add an effect (speed / text)'),
        'error',
      );
      return;
    }
    trimming.current = true;
    setProgress(0);
    pause();
    if (replace) release();
    try {
      const result = await api.trim(trimRequest(clip, s));
      toast(replace ? tr('Klip oříznut', 'Clip trimmed') : tr(`Střih uložen · ${fmtSize(result.size)}`, `Trim saved · ${fmtSize(result.size)}`), 'success');
      onChanged(clip, result, !replace);
    } catch (e) {
      toastError(e, { what: tr('Střih selhal', 'Trim failed'), lead: ': ' });
      if (replace) giveBack();
    } finally {
      trimming.current = false;
      setProgress(null);
    }
  };

  const remove = async () => {
    release();
    if (!(await onDelete(clip))) giveBack();
  };

  const busy = progress !== null;
  const modes = audioModes(clip.audioTracks);
  const selection = range[1] - range[0];
  return (
    <Modal bare onClose={close} className="clip-editor" overlayClassName="ce-overlay">
      <div className="ce-head">
        <input
          className="input ce-name"
          value={name}
          aria-label={tr('Název', 'Name')}
          onChange={(e) => setName(e.target.value)}
          onBlur={rename}
          onKeyDown={(e) => e.key === 'Enter' && e.currentTarget.blur()}
        />
        <span className="muted small ce-info ellipsis">
          {[clip.game, fmtSize(clip.size), new Date(Number(clip.modified) || 0).toLocaleString(locale())].join(' · ')}
        </span>
        <div className="grow" />
        {[
          ['external', tr('Otevřít v přehrávači', 'Open in video player'), () => attempt(() => opener.openPath(clip.path))],
          ['folder', tr('Ukázat ve složce', 'Show in folder'), () => api.reveal(clip.path).catch((e) => toastError(e))],
          ['trash', tr('Smazat', 'Delete'), remove],
          ['x', tr('Zavřít', 'Close'), close],
        ].map(([icon, label, f]) => (
          <button key={icon} className={'btn icon ghost' + (icon === 'trash' ? ' danger' : '')} title={label} aria-label={label} onClick={f}>
            <Icon name={icon} size={17} />
          </button>
        ))}
      </div>
      {/* Focus starts on the player, so the editing keys work before any field is touched. */}
      <div className="ce-stage" tabIndex={-1} data-autofocus>
        <video
          ref={video}
          className="ce-video"
          preload="auto"
          playsInline
          onClick={toggle}
          onLoadedMetadata={(e) => {
            const d = e.currentTarget.duration;
            const next = Number.isFinite(d) && d > 0 ? d : baseDuration;
            setDuration(next);
            setRange([0, next]);
            live.current.duration = next;
            live.current.range = [0, next];
          }}
          onError={() => {
            if (video.current?.getAttribute('src')) setCodecError(true);
          }}
          onPlay={() => setPlaying(true)}
          onPause={() => setPlaying(false)}
          onTimeUpdate={(e) => !live.current.playing && setCur(e.currentTarget.currentTime)}
        />
        {!playing && !codecError && (
          <button className="ce-bigplay plain" aria-label={tr('Přehrát', 'Play')} onClick={play}>
            <Icon name="play" size={40} />
          </button>
        )}
        {codecError && (
          <div className="ce-codec callout warn">
            <Icon name="alert" size={16} />
            <span>
              {tr(
                'Launcher tohle video neumí přehrát (chybí GStreamer „libav“). Otevři ho tlačítkem ▶ nahoře v přehrávači — klip samotný je v pořádku.',
                'The launcher can\'t play this video (GStreamer “libav” is missing). Open it with the ▶ button at the top in your video player — the clip itself is fine.',
              )}
            </span>
          </div>
        )}
      </div>
      <div
        ref={timeline}
        className="ce-timeline"
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={onPointerUp}
        onPointerCancel={onPointerUp}
      >
        <div className="strip" style={strip ? { backgroundImage: `url("${strip}")` } : undefined} />
        <div className="shade" style={{ left: 0, width: pct(range[0], duration) }} />
        <div className="shade" style={{ left: pct(range[1], duration), right: 0 }} />
        <div className="sel" style={{ left: pct(range[0], duration), width: pct(range[1] - range[0], duration) }}>
          <span className="handle l" />
          <span className="handle r" />
        </div>
        <div className="ph" style={{ left: pct(cur, duration) }} />
      </div>
      <div className="ce-controls">
        <button className="btn icon sm" aria-label={playing ? tr('Pozastavit', 'Pause') : tr('Přehrát', 'Play')} onClick={toggle}>
          <Icon name={playing ? 'pause' : 'play'} size={16} />
        </button>
        <button className="btn icon sm ghost" title="M" aria-label="M" onClick={() => setMuted((m) => !m)}>
          <Icon name={muted ? 'mute' : 'volume'} size={16} />
        </button>
        <span className="mono small ce-time">
          {fmtClock(cur)} / {fmtClock(duration)}
        </span>
        <div className="grow" />
        <button className="btn sm" title="I" onClick={() => setIn(live.current.cur)}>
          {'[ '}
          {tr('Začátek', 'In')}
        </button>
        <button className="btn sm" title="O" onClick={() => setOut(live.current.cur)}>
          {tr('Konec', 'Out')}
          {' ]'}
        </button>
        <span className="badge ce-len">
          <Icon name="scissors" size={12} />
          {`${selection.toFixed(1)} s`}
        </span>
      </div>
      <div className="ce-effects">
        <span className="muted small">{tr('Rychlost', 'Speed')}</span>
        <Segments value={speed} options={SPEEDS.map((v) => [v, `${v}×`])} onChange={setSpeed} />
        <input
          className="input ce-caption"
          maxLength={60}
          placeholder={tr('Text přes klip (volitelné)', 'Caption over the clip (optional)')}
          aria-label={tr('Text přes klip (volitelné)', 'Caption over the clip (optional)')}
          value={caption}
          onChange={(e) => setCaption(e.target.value)}
        />
        {hasEffects({ speed, caption }) && (
          <span className="badge amber" title={tr('Efekty překódují klip', 'Effects re-encode the clip')}>
            {tr('překóduje', 're-encodes')}
          </span>
        )}
      </div>
      <div className="ce-export">
        {modes.length > 0 && <Segments value={audio} options={modes} onChange={setAudio} />}
        <label className="check" title={tr('Přesný střih na snímek (překóduje, pomalejší)', 'Frame-exact cut (re-encodes, slower)')}>
          <input type="checkbox" checked={precise} onChange={(e) => setPrecise(e.target.checked)} />
          {tr('Přesný střih', 'Precise cut')}
        </label>
        <label className="check">
          <input type="checkbox" checked={replace} onChange={(e) => setReplace(e.target.checked)} />
          {tr('Nahradit originál', 'Replace original')}
        </label>
        <div className="grow" />
        <button
          className="btn"
          disabled={busy}
          title={tr('Nahrát klip do komunitního feedu', 'Upload the clip to the community feed')}
          onClick={() => onPublish(clip)}
        >
          <Icon name="share" size={15} />
          {tr('Publikovat do feedu', 'Publish to feed')}
        </button>
        <button className="btn primary" disabled={busy} onClick={saveTrim}>
          {busy ? <Spinner /> : <Icon name="scissors" size={15} />}
          {busy ? `${progress} %` : tr('Uložit střih', 'Save trim')}
        </button>
      </div>
    </Modal>
  );
}
