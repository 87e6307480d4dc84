import { memo, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { api, clipboardWrite, listen } from '../../api.js';
import { tr } from '../../i18n.js';
import { errText, useStore } from '../../store.jsx';
import { Icon } from '../../components/Icon.jsx';
import { Switch } from '../../components/Basics.jsx';
import { openPath } from '../../components/files.js';
import { appendLine, emptyLogText, filterLines, frameCoalescer, LOG_COMMIT_GAP, tabLineClass } from '../../logs/logic.js';
import { LogLines } from '../../logs/LogLines.jsx';

// The game's live log: the stored lines on entry, then every `game-log` line of this instance.
// Lines are kept in place and drawn at most once per frame, so a chatty game stays smooth; a flood
// redraws only the lines, never the tools above them (React sets a form control's attributes again
// on each render, and the engine restyles and repaints it).
export function LogTab({ inst }) {
  const { running, toast, toastError } = useStore();
  const buf = useRef({ lines: [], seq: 0 });
  const [follow, setFollow] = useState(true);
  const [filter, setFilter] = useState('');
  const id = inst.id;
  const all = buf.current.lines;

  const copy = () =>
    clipboardWrite(all.map((l) => l.text).join('\n')).then(
      () => toast(tr('Zkopírováno', 'Copied'), 'success'),
      (e) => toastError(e, { what: tr('Log se nepodařilo zkopírovat', "Couldn't copy the log") }),
    );
  const folder = () =>
    api
      .instancePath(id, 'logs')
      .then(openPath)
      .catch((e) => toast(errText(e), 'error'));

  return (
    <div className="tab-pane log-tab">
      <div className="row log-tools">
        <label className="row log-follow">
          <Switch checked={follow} onChange={setFollow} />
          {tr('Sledovat', 'Follow')}
        </label>
        <label className="search-field grow">
          <Icon name="search" size={14} />
          <input className="input" placeholder={tr('Filtrovat log…', 'Filter log…')} value={filter} onChange={(e) => setFilter(e.target.value)} />
        </label>
        <button
          className="btn sm"
          title={tr('Živý log v samostatném okně', 'Live log in a separate window')}
          onClick={() => api.openLogsWindow().catch((e) => toast(errText(e), 'error'))}
        >
          <Icon name="external" size={14} />
          {tr('Otevřít v okně', 'Pop out')}
        </button>
        <button className="btn sm" onClick={copy}>
          <Icon name="copy" size={14} />
          {tr('Kopírovat log', 'Copy log')}
        </button>
        <button className="btn icon sm" title={tr('Složka s logy', 'Logs folder')} aria-label={tr('Složka s logy', 'Logs folder')} onClick={folder}>
          <Icon name="folder" size={15} />
        </button>
      </div>
      <LiveLog id={id} buf={buf.current} follow={follow} filter={filter} live={running.includes(id)} />
    </div>
  );
}

// The log box itself. Its own state takes the flood's commits, so only it renders again.
const LiveLog = memo(function LiveLog({ id, buf, follow, filter, live }) {
  const [, setVersion] = useState(0);
  const box = useRef(null);

  useEffect(() => {
    let alive = true;
    const b = buf;
    const frames = frameCoalescer(
      () => {
        if (alive) setVersion((v) => v + 1);
      },
      undefined,
      undefined,
      { gap: LOG_COMMIT_GAP },
    );
    const bump = frames.schedule;
    const add = (text) => appendLine(b.lines, { seq: b.seq++, text: String(text ?? '') });
    const early = [];
    let filled = false;
    api.logs(id).then(
      (lines) => {
        if (!alive) return;
        for (const l of Array.isArray(lines) ? lines : []) add(l);
        for (const l of early) add(l);
        filled = true;
        bump();
      },
      () => {
        filled = true;
        for (const l of early) add(l);
        bump();
      },
    );
    const stop = listen('game-log', (e) => {
      const p = e.payload;
      if (!p || p.instance !== id) return;
      if (!filled) early.push(p.line);
      else {
        add(p.line);
        bump();
      }
    }).catch(() => () => {});
    return () => {
      alive = false;
      frames.cancel();
      stop.then((f) => f());
    };
  }, [id, buf]);

  const all = buf.lines;
  const shown = filterLines(all, filter);
  const last = shown.length ? shown[shown.length - 1].seq : -1;
  useLayoutEffect(() => {
    if (follow && box.current) box.current.scrollTop = box.current.scrollHeight;
  }, [follow, filter, shown.length, last]);

  return (
    <div className="logbox" ref={box}>
      {shown.length === 0 ? (
        <div className="muted">
          {emptyLogText({
            total: all.length,
            live,
            idle: tr('Log se zobrazí po spuštění hry.', 'The log shows up once the game starts.'),
          })}
        </div>
      ) : (
        <LogLines lines={shown} classOf={tabLineClass} filtered={!!filter} />
      )}
    </div>
  );
});
