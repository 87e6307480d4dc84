import { useState } from 'react';
import { tr } from '../../i18n.js';
import { useStore } from '../../store.jsx';
import { EXAMPLE_SERVER_ADDRESS, FEATURED_SERVERS } from '../../config.js';
import { Icon } from '../../components/Icon.jsx';
import { Select } from '../../components/Select.jsx';
import { Switch } from '../../components/Basics.jsx';
import { masked, serverTitle } from '../../streamer.js';
import { toggled } from './Layout.jsx';
import { useUiWriter } from './parts.jsx';

export const MAX_CUSTOM = 3;

export const withServer = (map, id, instance) => {
  const next = { ...(map ?? {}) };
  if (instance) next[id] = instance;
  else delete next[id];
  return next;
};

export const customServer = (name, address, now = Date.now()) => ({
  id: 'custom-' + now.toString(36),
  name: name.trim(),
  address: address.trim(),
});

function Mark({ server, streamer }) {
  if (server.logo) {
    const h = server.wide ? Math.round((server.logoHeight ?? 24) * 1.3) : 32;
    return <img className="srv-logo" src={server.logo} alt="" style={{ height: h, width: server.wide ? 'auto' : 32 }} draggable={false} />;
  }
  return <span className="srv-letter">{(serverTitle(server, streamer) || '?').charAt(0).toUpperCase()}</span>;
}

export function QuickJoinSection() {
  const { settings, saveSettings, instances } = useStore();
  const { ui, writeUi } = useUiWriter();
  const [name, setName] = useState('');
  const [address, setAddress] = useState('');
  const streamer = !!settings.streamerMode;
  const quick = settings.quickServers ?? {};
  const rows = [...FEATURED_SERVERS.map((s) => ({ ...s, featured: true })), ...ui.quickCustom];

  const add = () => {
    if (!address.trim() || ui.quickCustom.length >= MAX_CUSTOM) return;
    writeUi({ quickCustom: [...ui.quickCustom, customServer(name, address)] });
    setName('');
    setAddress('');
  };

  return (
    <div className="card pad quick-list">
      {rows.map((s) => {
        const hidden = s.featured && ui.quickHidden.includes(s.id);
        return (
          <div key={s.id} className="quick-row">
            <Mark server={s} streamer={streamer} />
            <div className="grow">
              <b>{serverTitle(s, streamer)}</b>
              <div className="muted small mono">{masked(s.address, streamer)}</div>
            </div>
            <Select
              value={quick[s.id] ?? ''}
              disabled={hidden}
              onChange={(e) => saveSettings({ quickServers: withServer(quick, s.id, e.target.value) }).catch(() => {})}
            >
              <option value="">{tr('Zeptat se při kliknutí', 'Ask when clicked')}</option>
              {instances.map((i) => (
                <option key={i.id} value={i.id}>
                  {i.name} — {i.mcVersion}
                </option>
              ))}
            </Select>
            {s.featured ? (
              <Switch
                title={tr('Zobrazit tlačítko v horní liště', 'Show the button in the title bar')}
                checked={!hidden}
                onChange={() => writeUi({ quickHidden: toggled(ui.quickHidden, s.id) })}
              />
            ) : (
              <button
                className="btn icon sm ghost danger"
                title={tr('Odebrat z horní lišty', 'Remove from the title bar')}
                aria-label={tr('Odebrat z horní lišty', 'Remove from the title bar')}
                onClick={() =>
                  saveSettings({
                    quickServers: withServer(quick, s.id, ''),
                    ui: { ...ui, quickCustom: ui.quickCustom.filter((c) => c.id !== s.id) },
                  }).catch(() => {})
                }
              >
                <Icon name="trash" size={15} />
              </button>
            )}
          </div>
        );
      })}
      {ui.quickCustom.length < MAX_CUSTOM && (
        <div className="quick-add">
          <div>
            <b>{tr('Přidat vlastní server', 'Add your own server')}</b>
            <div className="muted small">{tr('Až 3 servery navíc v horní liště.', 'Up to 3 extra servers in the title bar.')}</div>
          </div>
          <div className="row">
            <input className="input" maxLength={24} placeholder={tr('Název', 'Name')} value={name} onChange={(e) => setName(e.target.value)} />
            <input
              className="input grow mono"
              placeholder={EXAMPLE_SERVER_ADDRESS}
              value={address}
              onChange={(e) => setAddress(e.target.value)}
              onKeyDown={(e) => e.key === 'Enter' && add()}
            />
            <button className="btn primary" disabled={!address.trim()} onClick={add}>
              {tr('Přidat', 'Add')}
            </button>
          </div>
        </div>
      )}
    </div>
  );
}
