import { useCallback, useEffect, useRef, useState } from 'react';
import { api, fileSrc } from '../../api.js';
import { tr } from '../../i18n.js';
import { errText, fmtAgo, fmtDuration, LOADER_LABEL, useStore } from '../../store.jsx';
import { Icon } from '../../components/Icon.jsx';
import { InstanceTile } from '../../components/InstanceIcon.jsx';
import { PlayButton } from '../../components/PlayButton.jsx';
import { Spinner } from '../../components/Basics.jsx';
import { waitText } from '../../components/waits.js';
import { openPath } from '../../components/files.js';
import { showInRow } from '../../components/rowScroll.js';
import { useLastPlace } from '../instances/caches.js';
import { placeName } from '../instances/InstanceCard.jsx';
import { ContentTab } from './ContentTab.jsx';
import { ProfilesTab } from './ProfilesTab.jsx';
import { WorldsTab } from './WorldsTab.jsx';
import { BackupsTab } from './BackupsTab.jsx';
import { LogTab } from './LogTab.jsx';
import { SettingsTab } from './SettingsTab.jsx';

export const TABS = [
  ['content', 'Obsah', 'Content'],
  ['profiles', 'Profily modů', 'Mod profiles'],
  ['worlds', 'Světy', 'Worlds'],
  ['backups', 'Zálohy', 'Backups'],
  ['log', 'Log', 'Log'],
  ['settings', 'Nastavení', 'Settings'],
];

function Banner({ inst }) {
  const { go, running, settings, toast } = useStore();
  const place = useLastPlace(inst.id);
  const streamer = !!settings?.streamerMode;
  const folder = () =>
    api
      .instancePath(inst.id)
      .then(openPath)
      .catch((e) => toast(errText(e), 'error'));
  return (
    <div className="ibanner" style={place?.image ? { '--shot': `url("${fileSrc(place.image)}")` } : undefined}>
      {place?.image && <div className="ibanner-shot" />}
      <div className="ibanner-body">
        <button className="btn sm ghost ibanner-back" onClick={() => go({ page: 'instances' })}>
          <Icon name="left" size={16} />
          {tr('Zpět', 'Back')}
        </button>
        <div className="ibanner-main">
          <InstanceTile instance={inst} size={64} />
          <div className="grow">
            <h1 className="ibanner-name">{inst.name}</h1>
            <div className="chips">
              <span className="fact">
                {LOADER_LABEL[inst.loader] ?? inst.loader} {inst.mcVersion}
              </span>
              {inst.playtimeSecs > 0 && (
                <span className="fact">
                  <Icon name="clock" size={13} />
                  {fmtDuration(inst.playtimeSecs)}
                </span>
              )}
              <span className="fact">
                {tr('Naposledy', 'Last played')}: {inst.lastPlayed ? fmtAgo(inst.lastPlayed) : tr('nikdy', 'never')}
              </span>
              {place && (
                <span className="fact">
                  <Icon name={place.kind === 'server' ? 'server' : 'globe'} size={13} />
                  <span className="fact-text">{placeName(place, streamer)}</span>
                </span>
              )}
              {inst.recordingMode && <span className="fact rec">● {tr('Natáčení', 'Recording')}</span>}
              {running.includes(inst.id) && <span className="fact live">● {tr('Běží', 'Running')}</span>}
            </div>
          </div>
          <div className="ibanner-actions">
            <button className="btn" onClick={folder}>
              <Icon name="folder" size={16} />
              {tr('Složka', 'Folder')}
            </button>
            <PlayButton instance={inst} big />
          </div>
        </div>
      </div>
    </div>
  );
}

// A change of this instance that waits for another of its jobs says so at once, until it goes on.
export function WaitNote({ id }) {
  const { waits } = useStore();
  const w = waits[id];
  if (!w) return null;
  return (
    <div className="callout wait-note" role="status">
      <Spinner />
      <span>{waitText(w)}</span>
    </div>
  );
}

// Whether a row that scrolls sideways has more beyond its start and beyond its end.
function useRowEnds(ref, ready) {
  const [ends, setEnds] = useState({ before: false, after: false });
  useEffect(() => {
    const row = ref.current;
    if (!row) return undefined;
    const update = () => {
      const before = row.scrollLeft > 1;
      const after = row.scrollLeft + row.clientWidth < row.scrollWidth - 1;
      setEnds((e) => (e.before === before && e.after === after ? e : { before, after }));
    };
    update();
    row.addEventListener('scroll', update, { passive: true });
    const ro = typeof ResizeObserver !== 'undefined' ? new ResizeObserver(update) : null;
    ro?.observe(row);
    return () => {
      row.removeEventListener('scroll', update);
      ro?.disconnect();
    };
  }, [ref, ready]);
  return ends;
}

// Held at an end of the tab row while more tabs lie beyond it: the cut tab fades under it, and a
// click brings the row's far end into view. Only a pointer's helper: the tabs themselves take the
// focus and the chosen one is brought into view.
function RowMore({ row, side, shown, title }) {
  const go = () => {
    const el = row.current;
    if (el) el.scrollTo({ left: side === 'after' ? el.scrollWidth : 0, behavior: 'smooth' });
  };
  return (
    <button type="button" className={shown ? `tabs-more ${side} on` : `tabs-more ${side}`} aria-hidden="true" tabIndex={-1} title={title} onClick={go}>
      <Icon name={side === 'after' ? 'right' : 'left'} size={16} />
    </button>
  );
}

export default function InstancePage({ nav }) {
  const { running, toast } = useStore();
  const id = nav.id;
  const [inst, setInst] = useState(null);
  const [tab, setTab] = useState(TABS.some((t) => t[0] === nav.tab) ? nav.tab : 'content');
  // A new visit to the same instance with a tab (the crash dialog's "Edit mods") opens that tab.
  useEffect(() => {
    if (TABS.some((t) => t[0] === nav.tab)) setTab(nav.tab);
  }, [nav]);

  const refetch = useCallback(
    () =>
      api.getInstance(id).then(
        (r) => setInst(r),
        (e) => toast(errText(e), 'error'),
      ),
    [id, toast],
  );
  // Asked again whenever the number of running games changes (play time and last played move).
  useEffect(() => {
    refetch();
  }, [refetch, running.length]);
  // Where the tabs scroll sideways (a small window), the chosen one shows whole.
  const tabRow = useRef(null);
  useEffect(() => showInRow(tabRow.current, tabRow.current?.querySelector('.tab.on')), [tab, inst]);
  const more = useRowEnds(tabRow, !!inst);

  if (!inst) return <div className="page-inner muted">{tr('Načítám…', 'Loading…')}</div>;
  return (
    <div className="page-inner instance-page">
      <Banner inst={inst} />
      <WaitNote id={inst.id} />
      <div className="tabs" role="tablist" ref={tabRow}>
        <RowMore row={tabRow} side="before" shown={more.before} title={tr('Předchozí záložky', 'Earlier tabs')} />
        {TABS.map(([key, cs, en]) => (
          <button key={key} role="tab" aria-selected={tab === key} className={tab === key ? 'tab on' : 'tab'} onClick={() => setTab(key)}>
            {tr(cs, en)}
          </button>
        ))}
        <RowMore row={tabRow} side="after" shown={more.after} title={tr('Další záložky', 'More tabs')} />
      </div>
      <div className="tab-body">
        {tab === 'content' && <ContentTab inst={inst} />}
        {tab === 'profiles' && <ProfilesTab inst={inst} refetch={refetch} />}
        {tab === 'worlds' && <WorldsTab inst={inst} />}
        {tab === 'backups' && <BackupsTab inst={inst} />}
        {tab === 'log' && <LogTab inst={inst} />}
        {tab === 'settings' && <SettingsTab inst={inst} onSaved={setInst} />}
      </div>
    </div>
  );
}
