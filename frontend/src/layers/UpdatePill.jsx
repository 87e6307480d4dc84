import { useState } from 'react';
import { opener } from '../api.js';
import { tr } from '../i18n.js';
import { useStore } from '../store.jsx';
import { Icon } from '../components/Icon.jsx';
import { Modal } from '../components/Modal.jsx';
import { ProgressBar } from '../components/Basics.jsx';

const installHint = (kind) => {
  if (kind === 'appimage')
    return tr(
      'Stáhni nový AppImage ze stránky, nahraď jím ten starý a spusť ho. Instance a nastavení zůstanou.',
      'Download the new AppImage from the website, replace the old one with it and run it. Your instances and settings stay.',
    );
  if (kind === 'other') return null;
  const [file, command] =
    kind === 'deb'
      ? ['corvane-client.deb', 'sudo apt install ./corvane-client.deb']
      : ['corvane-client.pkg.tar.zst', 'sudo pacman -U corvane-client.pkg.tar.zst'];
  return (
    <>
      {tr(`Stáhni nový ${file} ze stránky a nainstaluj ho příkazem`, `Download the new ${file} from the website and install it with`)}{' '}
      <code className="selectable">{command}</code>
    </>
  );
};

export function UpdatePill() {
  const { update, updateProgress, system, installUpdate } = useStore();
  const [open, setOpen] = useState(false);
  if (!update) return null;
  const installing = !!updateProgress;
  const pct = installing && updateProgress.total > 0 ? Math.round((updateProgress.done / updateProgress.total) * 100) : 0;
  return (
    <>
      <button className="update-pill pill" onClick={() => setOpen(true)}>
        <Icon name="download" size={15} />
        {tr('Aktualizace', 'Update')} <b>{update.version}</b>
      </button>
      {open && (
        <Modal
          title={
            <span>
              <Icon name="sparkles" size={18} /> Corvane Client {update.version}
            </span>
          }
          onClose={installing ? undefined : () => setOpen(false)}
          footer={
            installing ? undefined : (
              <>
                <button className="btn ghost" onClick={() => setOpen(false)}>
                  {tr('Později', 'Later')}
                </button>
                {update.manual ? (
                  <button className="btn primary" onClick={() => opener.openUrl(update.manual.url).catch(() => {})}>
                    {tr('Otevřít stránku ke stažení', 'Open download page')}
                  </button>
                ) : (
                  <button className="btn primary" onClick={installUpdate}>
                    {tr('Aktualizovat a restartovat', 'Update and restart')}
                  </button>
                )}
              </>
            )
          }
        >
          <p>
            {tr('Teď máš', 'You have')} {system?.version} → <b>{update.version}</b>
          </p>
          {update.manual && installHint(update.manual.kind) && <p className="muted">{installHint(update.manual.kind)}</p>}
          {update.body && <div className="card pad notes selectable">{update.body}</div>}
          {installing && (
            <div className="update-progress">
              <div>
                {pct >= 100 ? tr('Instaluji a restartuji…', 'Installing and restarting…') : tr('Stahuji aktualizaci…', 'Downloading update…')}{' '}
                {pct} %
              </div>
              <ProgressBar done={updateProgress.done} total={updateProgress.total} />
            </div>
          )}
        </Modal>
      )}
    </>
  );
}
