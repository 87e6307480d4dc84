import { useState } from 'react';
import { api } from '../../api.js';
import { tr } from '../../i18n.js';
import { fmtSize, useStore } from '../../store.jsx';
import { Icon } from '../../components/Icon.jsx';
import { Empty, Skeleton, Spinner } from '../../components/Basics.jsx';
import { Modal } from '../../components/Modal.jsx';
import { useData } from '../../components/useData.js';
import { masked } from '../../streamer.js';

// "2025-03-01_14-05-09" reads "2025-03-01 14:05:09".
export const backupTime = (created) => {
  const s = String(created ?? '');
  const at = s.indexOf('_');
  if (at < 0) return s;
  return s.slice(0, at) + ' ' + s.slice(at + 1).replace('-', ':').replace('-', ':');
};

export function BackupsTab({ inst }) {
  const { running, toast, toastError, settings } = useStore();
  const streamer = !!settings?.streamerMode;
  // The launcher refuses to restore under a running game; the button says so before it is pressed.
  const inUse = running.includes(inst.id);
  const { value, loading, reload } = useData(() => api.listBackups(inst.id), [inst.id]);
  const [busy, setBusy] = useState(false);
  const [asking, setAsking] = useState(null);
  const list = Array.isArray(value) ? value : [];

  const run = async (call, message, what) => {
    setBusy(true);
    try {
      await call();
      toast(message, 'success');
      reload();
    } catch (e) {
      toastError(e, { what, lead: true });
      reload();
    } finally {
      setBusy(false);
    }
  };
  const restore = (b) => {
    setAsking(null);
    run(() => api.restoreBackup(inst.id, b.file), tr('Obnoveno', 'Restored'), tr('Zálohu se nepodařilo obnovit', "Couldn't restore the backup"));
  };

  return (
    <div className="tab-pane">
      <div className="row backup-head">
        <span className="muted grow">
          {tr(
            'Snapshot uloží mody, configy a nastavení instance. Před každou aktualizací modů se vytváří automaticky.',
            "A snapshot saves the instance's mods, configs and settings. One is made automatically before every mod update.",
          )}
        </span>
        <button className="btn primary" disabled={busy} onClick={() => run(() => api.snapshot(inst.id), tr('Snapshot vytvořen', 'Snapshot created'), tr('Snapshot se nepodařilo vytvořit', "Couldn't create the snapshot"))}>
          {busy ? <Spinner /> : <Icon name="camera" size={16} />}
          {tr('Vytvořit snapshot', 'Create snapshot')}
        </button>
      </div>
      {loading && value === undefined ? (
        <Skeleton />
      ) : list.length === 0 ? (
        <Empty icon="archive" title={tr('Zatím žádné zálohy', 'No backups yet')} />
      ) : (
        <div className="list">
          {list.map((b) => (
            <div key={b.file} className="list-row">
              <Icon name={b.kind === 'world' ? 'globe' : 'layers'} size={18} />
              <div className="grow">
                <b>{b.kind === 'world' ? `${tr('Svět', 'World')}: ${masked(b.label, streamer)}` : `Snapshot: ${b.label}`}</b>
                <div className="muted small">
                  {backupTime(b.created)} · {fmtSize(b.size)}
                </div>
              </div>
              <button
                className="btn sm"
                disabled={busy || inUse}
                title={inUse ? tr('Nejdřív zavři hru této instance', "Close this instance's game first") : undefined}
                onClick={() => setAsking(b)}
              >
                <Icon name="undo" size={14} />
                {tr('Obnovit', 'Restore')}
              </button>
              <button
                className="btn icon sm ghost danger"
                title={tr('Smazat', 'Delete')}
                aria-label={tr('Smazat', 'Delete')}
                onClick={() =>
                  run(() => api.deleteBackup(inst.id, b.file), tr('Záloha smazána', 'Backup deleted'), tr('Zálohu se nepodařilo smazat', "Couldn't delete the backup"))
                }
              >
                <Icon name="trash" size={15} />
              </button>
            </div>
          ))}
        </div>
      )}
      {asking && (
        <Modal
          title={tr('Obnovit zálohu?', 'Restore backup?')}
          onClose={() => setAsking(null)}
          footer={
            <>
              <button className="btn ghost" onClick={() => setAsking(null)}>
                {tr('Zrušit', 'Cancel')}
              </button>
              <button className="btn primary" onClick={() => restore(asking)}>
                {tr('Obnovit', 'Restore')}
              </button>
            </>
          }
        >
          <p>
            {asking.kind === 'world'
              ? tr(
                  `Svět ${masked(asking.label, streamer)} se nahradí zálohou. Aktuální stav světa se nejdřív sám zazálohuje.`,
                  `World ${masked(asking.label, streamer)} will be replaced by the backup. Its current state is backed up first.`,
                )
              : tr(
                  'Mody a configy se nahradí snapshotem. Aktuální stav se nejdřív sám zazálohuje.',
                  'Mods and configs will be replaced by the snapshot. The current state is backed up first.',
                )}
          </p>
        </Modal>
      )}
    </div>
  );
}
