import { useState } from 'react';
import { api, fileSrc } from '../../api.js';
import { tr } from '../../i18n.js';
import { errText, fmtAgo, fmtSize, useStore } from '../../store.jsx';
import { Icon } from '../../components/Icon.jsx';
import { Empty, Skeleton, Spinner } from '../../components/Basics.jsx';
import { openPath } from '../../components/files.js';
import { useData } from '../../components/useData.js';
import { hideable, masked, secret } from '../../streamer.js';

export function WorldsTab({ inst }) {
  const { running, play, toast, toastError, settings } = useStore();
  const streamer = !!settings?.streamerMode;
  const { value, loading } = useData(() => api.listWorlds(inst.id), [inst.id]);
  const [saving, setSaving] = useState(() => new Set());
  const isRunning = running.includes(inst.id);
  const worlds = Array.isArray(value) ? value : [];

  const backup = async (w) => {
    setSaving((s) => new Set(s).add(w.name));
    const name = secret(w.name);
    try {
      await api.backupWorld(inst.id, w.name);
      toast(tr(hideable`Záloha světa ${name} hotová`, hideable`World ${name} backed up`), 'success');
    } catch (e) {
      toastError(e, { what: tr(hideable`Svět ${name} se nepodařilo zazálohovat`, hideable`World ${name} couldn't be backed up`), lead: true });
    } finally {
      setSaving((s) => {
        const n = new Set(s);
        n.delete(w.name);
        return n;
      });
    }
  };

  if (loading && value === undefined) return <Skeleton />;
  if (worlds.length === 0) {
    return (
      <Empty
        icon="globe"
        title={tr('Žádné světy', 'No worlds')}
        text={tr('Světy se objeví, až si nějaký ve hře vytvoříš.', 'Worlds show up once you create one in the game.')}
      />
    );
  }
  return (
    <div className="list">
      {worlds.map((w) => (
        <div key={w.path || w.name} className="list-row world-row">
          {w.icon ? (
            <img className="world-icon" src={fileSrc(w.icon)} width={56} height={56} alt="" draggable={false} />
          ) : (
            <span className="world-icon ico">
              <Icon name="globe" size={24} />
            </span>
          )}
          <div className="grow">
            <b>{masked(w.name, streamer)}</b>
            <div className="muted small">
              {fmtAgo(w.modified)} · {fmtSize(w.size)}
            </div>
          </div>
          <button
            className="btn sm primary"
            disabled={isRunning}
            title={tr('Spustí hru rovnou v tomhle světě', 'Starts the game straight into this world')}
            onClick={() => play(inst.id, 'world:' + w.name)}
          >
            <Icon name="play" size={14} />
            {tr('Hrát', 'Play')}
          </button>
          <button className="btn sm" disabled={saving.has(w.name)} onClick={() => backup(w)}>
            {saving.has(w.name) ? <Spinner /> : <Icon name="archive" size={14} />}
            {tr('Zálohovat', 'Back up')}
          </button>
          <button
            className="btn icon sm ghost"
            title={tr('Otevřít složku', 'Open folder')}
            aria-label={tr('Otevřít složku', 'Open folder')}
            onClick={() => openPath(w.path).catch((e) => toast(errText(e), 'error'))}
          >
            <Icon name="folder" size={15} />
          </button>
        </div>
      ))}
    </div>
  );
}
