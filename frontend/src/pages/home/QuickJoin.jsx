import { useState } from 'react';
import { tr } from '../../i18n.js';
import { LOADER_LABEL, useStore } from '../../store.jsx';
import { Icon } from '../../components/Icon.jsx';
import { InstanceTile } from '../../components/InstanceIcon.jsx';
import { Modal } from '../../components/Modal.jsx';
import { NewInstanceDialog } from '../instances/NewInstanceDialog.jsx';
import { serverTitle } from '../../streamer.js';
import { quickJoinOrder } from './logic.js';

export function ServerLogo({ server, height }) {
  if (!server.logo) return null;
  return <img className="srv-logo" src={server.logo} alt={server.name} style={{ height: height ?? server.logoHeight ?? 24 }} draggable={false} />;
}

// Which instance joins a featured or custom quick-join server; remembered in `quickServers`.
export function QuickJoinDialog({ server, onClose }) {
  const { instances, settings, saveSettings, play } = useStore();
  const [creating, setCreating] = useState(false);
  const list = quickJoinOrder(instances, server.version);
  const pick = (inst) => {
    saveSettings({ quickServers: { ...(settings?.quickServers ?? {}), [server.id]: inst.id } }).catch(() => {});
    onClose();
    play(inst.id, server.address);
  };
  const label = serverTitle(server, !!settings?.streamerMode);
  return (
    <>
      <Modal
        className="quickjoin"
        title={
          <span className="row">
            <ServerLogo server={server} />
            {(!server.logo || !server.wide) && <span>{label}</span>}
          </span>
        }
        onClose={onClose}
        footer={
          <button className="btn" onClick={() => setCreating(true)}>
            <Icon name="plus" size={16} />
            {tr('Vytvořit novou instanci', 'Create a new instance')}
          </button>
        }
      >
        <p className="muted">
          {tr(
            `Vyber instanci, se kterou se budeš připojovat na ${label}. Launcher si ji zapamatuje — změnit ji můžeš v Nastavení.`,
            `Pick the instance to join ${label} with. The launcher remembers it — you can change it in Settings.`,
          )}
        </p>
        {list.length === 0 ? (
          <div className="callout">{tr('Zatím nemáš žádnou instanci.', "You don't have any instances yet.")}</div>
        ) : (
          <div className="qj-list">
            {list.map((i) => (
              <button key={i.id} className="qj-row" onClick={() => pick(i)}>
                <InstanceTile instance={i} size={36} />
                <span className="grow">
                  <b>{i.name}</b>
                  <span className="muted small">
                    {LOADER_LABEL[i.loader] ?? i.loader} {i.mcVersion}
                  </span>
                </span>
                {server.version && i.mcVersion === server.version && <span className="badge ok">{tr('Doporučeno', 'Recommended')}</span>}
                <Icon name="arrow" size={16} />
              </button>
            ))}
          </div>
        )}
      </Modal>
      {creating && <NewInstanceDialog onClose={() => setCreating(false)} />}
    </>
  );
}

// Joining a quick-join server: the remembered instance at once, else the choice, which is asked
// only once someone can play (the refusal leads to the accounts page, as a launch's does).
export function useQuickJoin() {
  const { instances, settings, accountReady, play } = useStore();
  const [asking, setAsking] = useState(null);
  const join = (server) => {
    const id = settings?.quickServers?.[server.id];
    if (id && instances.some((i) => i.id === id)) {
      play(id, server.address);
      return;
    }
    const ready = accountReady();
    if (ready === true) setAsking(server);
    else ready.then((ok) => ok && setAsking(server));
  };
  const dialog = asking ? <QuickJoinDialog server={asking} onClose={() => setAsking(null)} /> : null;
  return { join, dialog };
}
