import { useRef, useState } from 'react';
import { api } from '../api.js';
import { tr } from '../i18n.js';
import { errText, fmtDuration, fmtSize, useStore } from '../store.jsx';
import { Icon } from '../components/Icon.jsx';
import { ProgressBar } from '../components/Basics.jsx';
import { errorTip } from '../components/errors.js';
import { Popover } from '../components/Popover.jsx';

const isActive = (d) => d.status === 'running' || d.status === 'paused';

export const pillSummary = (list) => {
  const act = list.filter(isActive);
  const speed = list.filter((d) => d.status === 'running').reduce((s, d) => s + (d.speed || 0), 0);
  const sized = act.filter((d) => d.total > 0);
  const total = sized.reduce((s, d) => s + d.total, 0);
  const done = sized.reduce((s, d) => s + d.done, 0);
  return { busy: act.length > 0, speed, percent: sized.length ? Math.round((100 * done) / total) : null };
};

export function DownloadsPill() {
  const { downloads, toast } = useStore();
  const [open, setOpen] = useState(false);
  const box = useRef(null);
  if (!downloads.length) return null;
  const { busy, speed, percent } = pillSummary(downloads);
  const control = (p) => p.catch((e) => toast(errText(e), 'error'));
  return (
    <div className="dl-wrap" ref={box}>
      <button className={busy ? 'dl-pill pill busy' : 'dl-pill pill'} title={tr('Stahování', 'Downloads')} onClick={() => setOpen((o) => !o)}>
        <Icon name="download" size={15} />
        <span className="dl-label">{tr('Stahování', 'Downloads')}</span>
        {busy && percent !== null && <b>{percent}%</b>}
        {busy && speed > 0 && <span className="dl-speed muted">{fmtSize(speed)}/s</span>}
        {downloads.length > 1 && <span className="badge">{downloads.length}</span>}
      </button>
      {open && (
        <Popover anchor={box} className="dl-pop" width={340} height={420} align="end" onClose={() => setOpen(false)}>
          <div className="dl-head">
            <b>{tr('Stahování', 'Downloads')}</b>
            {downloads.some((d) => !isActive(d)) && (
              <button className="btn sm ghost" onClick={() => control(api.downloadClear())}>
                {tr('Uklidit hotové', 'Clear finished')}
              </button>
            )}
          </div>
          {downloads.map((d) => (
            <div key={d.id} className={`dl-row ${d.status}`}>
              <div className="dl-line">
                <span className="dl-name">{d.name}</span>
                {d.status === 'running' && (
                  <button className="btn icon sm ghost" title={tr('Pozastavit', 'Pause')} aria-label={tr('Pozastavit', 'Pause')} onClick={() => control(api.downloadPause(d.id))}>
                    <Icon name="pause" size={14} />
                  </button>
                )}
                {d.status === 'paused' && (
                  <button className="btn icon sm ghost" title={tr('Pokračovat', 'Resume')} aria-label={tr('Pokračovat', 'Resume')} onClick={() => control(api.downloadResume(d.id))}>
                    <Icon name="play" size={14} />
                  </button>
                )}
                {isActive(d) && (
                  <button className="btn icon sm ghost" title={tr('Zrušit', 'Cancel')} aria-label={tr('Zrušit', 'Cancel')} onClick={() => control(api.downloadCancel(d.id))}>
                    <Icon name="x" size={14} />
                  </button>
                )}
              </div>
              {d.status === 'running' && d.total === 0 ? (
                <ProgressBar done={0} total={0} />
              ) : (
                <ProgressBar done={d.done} total={Math.max(d.total, 1)} />
              )}
              <div className="dl-meta muted small">
                {d.status === 'running' && (
                  <>
                    {d.total > 0 ? `${fmtSize(d.done)} / ${fmtSize(d.total)}` : fmtSize(d.done)}
                    {d.speed > 0 && ` · ${fmtSize(d.speed)}/s`}
                    {d.etaSecs > 0 && ` · ${tr('zbývá', 'left')} ${fmtDuration(d.etaSecs)}`}
                  </>
                )}
                {d.status === 'paused' &&
                  `${tr('Pozastaveno', 'Paused')} · ${d.total > 0 ? Math.round((100 * d.done) / d.total) : 0}%`}
                {d.status === 'done' && tr('Hotovo', 'Done')}
                {d.status === 'canceled' && tr('Zrušeno', 'Canceled')}
                {d.status === 'error' && <span title={errorTip(d.error)}>{tr('Chyba', 'Error')}</span>}
              </div>
            </div>
          ))}
        </Popover>
      )}
    </div>
  );
}
