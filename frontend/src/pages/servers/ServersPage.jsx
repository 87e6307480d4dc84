// The servers page: the saved servers as cards, pinged all at once, joined with their instance,
// and an editor for adding and changing them.
import { useCallback, useEffect, useRef, useState } from 'react';
import { api } from '../../api.js';
import { locale, tr } from '../../i18n.js';
import { LOADER_LABEL, useStore } from '../../store.jsx';
import { Icon } from '../../components/Icon.jsx';
import { Empty } from '../../components/Basics.jsx';
import { Modal } from '../../components/Modal.jsx';
import { Select } from '../../components/Select.jsx';
import { masked, serverTitle } from '../../streamer.js';
import { EXAMPLE_SERVER_ADDRESS } from '../../config.js';
import { barPercent, editorStart, joinInstance, motdLines, motdRuns, pingAll, playersText, playersWord, safeIcon } from './logic.js';

// Each of the game's two lines wraps to at most two lines of its own and ends in an ellipsis when
// cut, so a long first line never hides the second; the whole message is the tooltip.
export function Motd({ text }) {
  const runs = motdRuns(text);
  return (
    <div className="motd" title={runs.map((r) => r.text).join('')}>
      {motdLines(runs).map((line, n) => (
        <div key={n} className="motd-line">
          {line.map((r, i) => (
            <span key={i} style={{ color: r.color, fontWeight: r.bold ? 700 : 400 }}>
              {r.text}
            </span>
          ))}
        </div>
      ))}
    </div>
  );
}

function ServerCard({ server, ping, instances, streamer, onEdit, onRemove, onJoin }) {
  const answered = ping !== undefined && ping !== null;
  const icon = answered ? safeIcon(ping.icon) : null;
  const own = instances.find((i) => i.id === server.instance);
  return (
    <div className={ping === null ? 'card srv-card off' : 'card srv-card'}>
      {icon && <div className="srv-bg" style={{ backgroundImage: `url("${icon}")` }} />}
      <div className="srv-top">
        {icon ? <img className="srv-icon" src={icon} alt="" width={40} height={40} /> : <Icon name="server" size={24} />}
        <div className="grow srv-title">
          <b>
            <span className="srv-name">{serverTitle(server, streamer)}</span>
            {server.pinned && <Icon name="pin" size={13} className="srv-pin" />}
          </b>
          <div className="muted small mono">{masked(server.address, streamer)}</div>
        </div>
        <span className={answered ? 'srv-ping on' : 'srv-ping'}>
          {ping === undefined ? '…' : ping === null ? 'offline' : `${ping.pingMs} ms`}
        </span>
      </div>
      <div className="srv-motd">
        {answered ? (
          <Motd text={ping.motd} />
        ) : (
          <span className="muted">
            {ping === null ? tr('Server je offline nebo neodpovídá', 'The server is offline or not responding') : tr('Pinguji…', 'Pinging…')}
          </span>
        )}
      </div>
      <div className="srv-players">
        <div className="bar">
          <span style={{ width: `${barPercent(answered ? ping : null)}%` }} />
        </div>
        <span className="small">
          {playersText(answered ? ping : null, locale())} {playersWord(answered ? ping : null)}
          {answered && ping.version ? ` · ${ping.version}` : ''}
        </span>
      </div>
      <div className="srv-foot">
        <span className="chip2" title={tr('Instance pro připojení', 'Instance used to join')}>
          <Icon name="box" size={13} />
          {own ? own.name : tr('První instance', 'First instance')}
        </span>
        <span className="srv-actions">
          <button className="btn icon ghost" title={tr('Upravit', 'Edit')} aria-label={tr('Upravit', 'Edit')} onClick={() => onEdit(server)}>
            <Icon name="edit" size={16} />
          </button>
          <button className="btn icon ghost danger" title={tr('Odebrat', 'Remove')} aria-label={tr('Odebrat', 'Remove')} onClick={() => onRemove(server)}>
            <Icon name="trash" size={16} />
          </button>
          <button className="btn primary" onClick={() => onJoin(server)}>
            <Icon name="play" size={15} />
            {tr('Připojit', 'Join')}
          </button>
        </span>
      </div>
    </div>
  );
}

export function ServerEditor({ record, instances, onClose, onSaved }) {
  const { toastError } = useStore();
  const [edited, setEdited] = useState(() => editorStart(record, instances));
  const [busy, setBusy] = useState(false);
  const set = (key, value) => setEdited((e) => ({ ...e, [key]: value }));
  const blank = edited.address.trim() === '';
  const save = async () => {
    if (blank || busy) return;
    setBusy(true);
    try {
      await api.saveServer(edited);
      await onSaved();
      onClose();
    } catch (e) {
      toastError(e, 'save');
      setBusy(false);
    }
  };
  return (
    <Modal
      title={record.id ? tr('Upravit server', 'Edit server') : tr('Přidat server', 'Add server')}
      onClose={onClose}
      footer={
        <>
          <button className="btn ghost" onClick={onClose}>
            {tr('Zrušit', 'Cancel')}
          </button>
          <button className="btn primary" disabled={blank || busy} onClick={save}>
            {tr('Uložit', 'Save')}
          </button>
        </>
      }
    >
      <div className="srv-form">
        <label className="field">
          <span>{tr('Název', 'Name')}</span>
          <input className="input" value={edited.name} placeholder={tr('Můj server', 'My server')} onChange={(e) => set('name', e.target.value)} />
        </label>
        <label className="field">
          <span>{tr('Adresa', 'Address')}</span>
          <input
            className="input mono"
            value={edited.address}
            placeholder={EXAMPLE_SERVER_ADDRESS}
            spellCheck={false}
            onChange={(e) => set('address', e.target.value)}
          />
        </label>
        <label className="field">
          <span>{tr('Spouštět s instancí', 'Launch with instance')}</span>
          <Select value={edited.instance} onChange={(e) => set('instance', e.target.value)}>
            {instances.map((i) => (
              <option key={i.id} value={i.id}>
                {`${i.name} — ${LOADER_LABEL[i.loader] ?? i.loader} ${i.mcVersion}`}
              </option>
            ))}
          </Select>
        </label>
        <label className="check">
          <input type="checkbox" checked={!!edited.pinned} onChange={(e) => set('pinned', e.target.checked)} />
          {tr('Připnout na hlavní stránku', 'Pin to the home page')}
        </label>
      </div>
    </Modal>
  );
}

export default function ServersPage() {
  const { instances, settings, play, toast } = useStore();
  const [list, setList] = useState([]);
  const [pings, setPings] = useState({});
  const [editing, setEditing] = useState(null);
  const alive = useRef(true);
  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );

  const load = useCallback(async () => {
    let next;
    try {
      next = await api.listServers();
    } catch {
      return; // the previous list stays
    }
    if (!alive.current || !Array.isArray(next)) return;
    setList(next);
    pingAll(next, api.pingServer, (id, r) => alive.current && setPings((p) => ({ ...p, [id]: r })));
  }, []);
  useEffect(() => {
    load();
  }, [load]);

  const remove = (server) => api.removeServer(server.id).then(load, () => {});
  const join = (server) => {
    const inst = joinInstance(server, instances);
    if (!inst) return toast(tr('Nejdřív si vytvoř instanci', 'Create an instance first'), 'error');
    play(inst.id, server.address);
  };
  const streamer = !!settings?.streamerMode;
  const add = (
    <button className="btn primary" onClick={() => setEditing({})}>
      <Icon name="plus" size={16} />
      {tr('Přidat server', 'Add server')}
    </button>
  );

  return (
    <div className="page-inner servers-page">
      <div className="page-head v2">
        <div className="grow">
          <h1 className="page-title">{tr('Servery', 'Servers')}</h1>
          <div className="muted">{tr('Připojení jedním klikem s vybranou instancí', 'One-click join with the chosen instance')}</div>
        </div>
        <button className="btn icon ghost" title={tr('Obnovit', 'Refresh')} aria-label={tr('Obnovit', 'Refresh')} onClick={load}>
          <Icon name="refresh" size={17} />
        </button>
        {add}
      </div>
      {list.length === 0 ? (
        <Empty
          icon="server"
          title={tr('Žádné servery', 'No servers')}
          text={tr(
            'Přidej si oblíbené servery — uvidíš počet hráčů a připojíš se jedním klikem.',
            'Add your favourite servers — see the player count and join with one click.',
          )}
          extra={add}
        />
      ) : (
        <div className="srv-grid">
          {list.map((s) => (
            <ServerCard
              key={s.id}
              server={s}
              ping={pings[s.id]}
              instances={instances}
              streamer={streamer}
              onEdit={setEditing}
              onRemove={remove}
              onJoin={join}
            />
          ))}
        </div>
      )}
      {editing && <ServerEditor record={editing} instances={instances} onClose={() => setEditing(null)} onSaved={load} />}
    </div>
  );
}
