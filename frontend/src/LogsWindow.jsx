// The logs window: the live output of every game started while it is open, one tab per instance.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { api, clipboardWrite, listen } from './api.js';
import { tr } from './i18n.js';
import { Icon } from './components/Icon.jsx';
import { openPath } from './components/files.js';
import { WindowButtons, dragHandlers } from './shell/TitleBar.jsx';
import { appendLine, emptyLogText, filterLines, frameCoalescer, LOG_COMMIT_GAP, lineClass } from './logs/logic.js';
import { LogLines } from './logs/LogLines.jsx';

export default function LogsWindow() {
  const data = useRef({ names: {}, tabs: [], live: new Set(), lines: new Map(), seq: 0 });
  const [, setVersion] = useState(0);
  const [selected, setSelected] = useState(null);
  const [filter, setFilter] = useState('');
  const [follow, setFollow] = useState(true);
  const box = useRef(null);
  const selectedRef = useRef(null);
  selectedRef.current = selected;

  useEffect(() => {
    let live = true;
    const d = data.current;
    const frames = frameCoalescer(
      () => {
        if (live) setVersion((v) => v + 1);
      },
      undefined,
      undefined,
      { gap: LOG_COMMIT_GAP },
    );
    const bump = frames.schedule;
    const addTab = (id) => {
      if (!d.tabs.includes(id)) d.tabs.push(id);
      if (!d.lines.has(id)) d.lines.set(id, []);
    };
    const select = (id) => {
      selectedRef.current = id;
      setSelected(id);
    };
    api.listInstances().then(
      (list) => {
        if (!Array.isArray(list)) return;
        for (const i of list) d.names[i.id] = i.name;
        bump();
      },
      () => {},
    );
    api.running().then(
      (ids) => {
        if (!Array.isArray(ids)) return;
        for (const id of ids) {
          d.live.add(id);
          addTab(id);
          api.logs(id).then(
            (lines) => {
              const list = d.lines.get(id);
              for (const text of lines ?? []) appendLine(list, { seq: d.seq++, text: String(text) });
              bump();
            },
            () => {},
          );
        }
        if (selectedRef.current === null && ids.length) select(ids[0]);
        bump();
      },
      () => {},
    );
    const stops = [
      listen('game-start', (e) => {
        const id = e.payload;
        addTab(id);
        d.live.add(id);
        d.lines.set(id, []);
        select(id);
        bump();
      }),
      listen('game-exit', (e) => {
        d.live.delete(e.payload?.instance);
        bump();
      }),
      listen('game-log', (e) => {
        const { instance, line } = e.payload ?? {};
        if (instance === undefined) return;
        addTab(instance);
        appendLine(d.lines.get(instance), { seq: d.seq++, text: String(line ?? '') });
        if (selectedRef.current === null) select(instance);
        bump();
      }),
    ].map((p) => p.catch(() => () => {}));
    return () => {
      live = false;
      frames.cancel();
      stops.forEach((p) => p.then((f) => f()));
    };
  }, []);

  const d = data.current;
  const all = selected !== null ? d.lines.get(selected) ?? [] : [];
  const shown = filterLines(all, filter);
  const count = shown.length;
  const last = count ? shown[count - 1].seq : -1;

  useLayoutEffect(() => {
    if (follow && box.current) box.current.scrollTop = box.current.scrollHeight;
  }, [follow, selected, filter, count, last]);

  const copy = () => clipboardWrite(all.map((l) => l.text).join('\n')).catch(() => {});
  const folder = () =>
    api
      .instancePath(selected, 'logs')
      .then((p) => openPath(p))
      .catch(() => {});

  return (
    <div className="logswin">
      <header className="lw-title drag" {...dragHandlers}>
        <span className="lw-dot" />
        <b>Corvane</b>
        <span className="muted">· {tr('Logy', 'Logs')}</span>
        <div className="lw-gap drag" />
        <WindowButtons maximize={false} />
      </header>
      <div className="lw-tabs">
        {d.tabs.length === 0 ? (
          <span className="muted">{tr('Log se objeví, až spustíš hru.', 'Logs show up once a game starts.')}</span>
        ) : (
          d.tabs.map((id) => (
            <button key={id} className={id === selected ? 'lw-tab on' : 'lw-tab'} onClick={() => setSelected(id)}>
              <span className={d.live.has(id) ? 'lw-status live' : 'lw-status'} />
              <span className="lw-tab-name">{d.names[id] ?? id}</span>
            </button>
          ))
        )}
      </div>
      <div className="lw-tools">
        <label className="lw-search">
          <Icon name="search" size={14} />
          <input className="input" placeholder={tr('Filtrovat…', 'Filter…')} value={filter} onChange={(e) => setFilter(e.target.value)} />
        </label>
        <label className="lw-follow" title={tr('Rolovat za novými řádky', 'Scroll with new lines')}>
          <input type="checkbox" checked={follow} onChange={(e) => setFollow(e.target.checked)} />
          {tr('Sledovat', 'Follow')}
        </label>
        <button className="btn icon" title={tr('Kopírovat', 'Copy')} aria-label={tr('Kopírovat', 'Copy')} disabled={all.length === 0} onClick={copy}>
          <Icon name="copy" size={15} />
        </button>
        <button className="btn icon" title={tr('Složka s logy', 'Logs folder')} aria-label={tr('Složka s logy', 'Logs folder')} disabled={selected === null} onClick={folder}>
          <Icon name="folder" size={15} />
        </button>
      </div>
      <div className="logbox lw-box" ref={box}>
        {count === 0 ? (
          <div className="muted">
            {emptyLogText({ total: all.length, live: selected !== null && d.live.has(selected), idle: tr('Zatím nic.', 'Nothing yet.') })}
          </div>
        ) : (
          <LogLines key={selected} lines={shown} classOf={lineClass} filtered={!!filter} />
        )}
      </div>
    </div>
  );
}
