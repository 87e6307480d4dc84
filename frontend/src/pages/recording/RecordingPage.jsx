import { useEffect, useState } from 'react';
import { api, fileSrc } from '../../api.js';
import { plural, tr } from '../../i18n.js';
import { LOADER_LABEL, fmtAgo, useStore } from '../../store.jsx';
import { Icon } from '../../components/Icon.jsx';
import { Empty, Skeleton, Spinner, Switch } from '../../components/Basics.jsx';
import { Select } from '../../components/Select.jsx';
import { openPath } from '../../components/files.js';
import { useData } from '../../components/useData.js';
import { SetRow } from '../settings/parts.jsx';
import { MEDIA_TABS, emptyState, mediaLine, parentDir, sceneOptions, tabLabel } from './logic.js';

function RecordingModeList() {
  const { instances, reloadInstances, go, toastError } = useStore();
  if (instances.length === 0) return <div className="muted">{tr('Nejdřív si vytvoř instanci.', 'Create an instance first.')}</div>;
  const toggle = (inst, on) =>
    api
      .updateInstance({ ...inst, recordingMode: on })
      .then(() => reloadInstances())
      .catch((e) => toastError(e));
  return (
    <div className="rec-list">
      {instances.map((i) => (
        <div className="list-row" key={i.id}>
          <button className="grow rec-name plain" onClick={() => go({ page: 'instance', id: i.id })}>
            <b>{i.name}</b>
            <span className="muted small">
              {LOADER_LABEL[i.loader] ?? i.loader} {i.mcVersion}
            </span>
          </button>
          {i.recordingMode && <span className="badge rec">● REC</span>}
          <Switch checked={i.recordingMode} onChange={(on) => toggle(i, on)} title={i.name} />
        </div>
      ))}
    </div>
  );
}

function ObsCard() {
  const { settings, saveSettings, toast, toastError } = useStore();
  const [url, setUrl] = useState(settings.obsUrl ?? '');
  const [password, setPassword] = useState('');
  const [scenes, setScenes] = useState([]);
  const [testing, setTesting] = useState(false);
  useEffect(() => setUrl(settings.obsUrl ?? ''), [settings.obsUrl]);
  useEffect(() => setPassword(''), [settings.obsPasswordSet]);
  const save = (patch) => saveSettings(patch).catch(() => {});
  const test = async () => {
    setTesting(true);
    try {
      // A password the page was never given stays as stored unless one is typed.
      await saveSettings(password !== '' ? { obsUrl: url, obsPassword: password } : { obsUrl: url });
      const list = await api.obsTest();
      const names = Array.isArray(list) ? list : [];
      setScenes(names);
      const scenes = plural(names.length, ['{n} scéna', '{n} scény', '{n} scén'], ['{n} scene', '{n} scenes']);
      toast(tr(`OBS připojeno (${scenes})`, `OBS connected (${scenes})`), 'success');
    } catch (e) {
      toastError(e);
    } finally {
      setTesting(false);
    }
  };
  return (
    <div className="card pad obs-card">
      <SetRow
        title={tr('Propojení s OBS', 'OBS integration')}
        note={tr(
          'V OBS: Nástroje → Nastavení WebSocket serveru → Povolit. Zkopíruj heslo sem.',
          'In OBS: Tools → WebSocket Server Settings → Enable. Copy the password here.',
        )}
      >
        <Switch checked={settings.obsEnabled} onChange={(v) => save({ obsEnabled: v })} title={tr('Propojení s OBS', 'OBS integration')} />
      </SetRow>
      {settings.obsEnabled && (
        <>
          <div className="set-row column">
            <div className="obs-fields">
              <label className="field">
                <span className="muted small">{tr('Adresa', 'Address')}</span>
                <input className="input mono" spellCheck={false} value={url} onChange={(e) => setUrl(e.target.value)} />
              </label>
              <label className="field">
                <span className="muted small">{tr('Heslo', 'Password')}</span>
                <input
                  className="input"
                  type="password"
                  autoComplete="off"
                  placeholder={settings.obsPasswordSet ? tr('Uloženo — napiš nový, chceš-li ho změnit', 'Saved — type a new one to replace it') : ''}
                  value={password}
                  onChange={(e) => setPassword(e.target.value)}
                />
              </label>
            </div>
            <div>
              <button className="btn" disabled={testing} onClick={test}>
                {testing ? <Spinner /> : <Icon name="zap" size={15} />}
                {tr('Otestovat spojení', 'Test connection')}
              </button>
            </div>
          </div>
          <SetRow
            title={tr('Automaticky nahrávat', 'Record automatically')}
            note={tr('Při spuštění hry začne OBS nahrávat, po zavření hry přestane.', 'OBS starts recording when the game starts and stops when it closes.')}
          >
            <Switch checked={settings.obsAutoRecord} onChange={(v) => save({ obsAutoRecord: v })} title={tr('Automaticky nahrávat', 'Record automatically')} />
          </SetRow>
          <SetRow
            title={tr('Přepnout na scénu', 'Switch to scene')}
            note={tr('Při spuštění hry se OBS přepne na tuhle scénu.', 'OBS switches to this scene when the game starts.')}
          >
            <Select value={settings.obsScene ?? ''} style={{ width: 220 }} onChange={(e) => save({ obsScene: e.target.value })}>
              <option value="">{tr('— nepřepínat —', "— don't switch —")}</option>
              {sceneOptions(settings.obsScene, scenes).map((n) => (
                <option key={n} value={n}>
                  {n}
                </option>
              ))}
            </Select>
          </SetRow>
        </>
      )}
    </div>
  );
}

function StreamerCard() {
  const { settings, saveSettings } = useStore();
  return (
    <div className="card pad">
      <SetRow
        title={tr('Streamer mód', 'Streamer mode')}
        note={tr(
          'Skryje adresy serverů, UUID a názvy světů v launcheru, když ho ukazuješ na streamu.',
          'Hides server addresses, UUIDs and world names in the launcher while you show it on stream.',
        )}
      >
        <Switch checked={settings.streamerMode} onChange={(v) => saveSettings({ streamerMode: v }).catch(() => {})} title={tr('Streamer mód', 'Streamer mode')} />
      </SetRow>
    </div>
  );
}

function MediaList({ kind }) {
  const { settings, play, toastError } = useStore();
  const { value, loading, reload } = useData(() => api.listMedia(kind).catch(() => []), [kind]);
  if (loading) return <Skeleton rows={3} />;
  const items = Array.isArray(value) ? value : [];
  if (items.length === 0) {
    const e = emptyState(kind);
    return <Empty icon={e.icon} title={e.title} text={e.text} />;
  }
  if (kind === 'screenshot')
    return (
      <div className="gallery">
        {items.map((m) => (
          <button className="shot" key={m.path} onClick={() => openPath(m.path)}>
            <img src={fileSrc(m.path)} alt={m.name} loading="lazy" />
            <span className="small">
              {m.instanceName} · {fmtAgo(m.modified)}
            </span>
          </button>
        ))}
      </div>
    );
  const remove = (m) => api.deleteMedia(m.path).then(reload, (e) => toastError(e));
  return (
    <div className="media-list">
      {items.map((m) => (
        <div className="list-row" key={m.path}>
          <div className="media-ico">
            <Icon name={kind === 'replay' ? 'film' : 'video'} size={18} />
          </div>
          <div className="grow">
            <b>{m.name}</b>
            <div className="muted small ellipsis">{mediaLine(m, !!settings.streamerMode)}</div>
          </div>
          {kind === 'replay' ? (
            <button
              className="btn sm"
              title={tr('Replaye otevřeš ve hře v menu Flashback', 'Open replays in-game from the Flashback menu')}
              onClick={() => play(m.instance)}
            >
              <Icon name="play" size={14} />
              {tr('Otevřít hru', 'Open game')}
            </button>
          ) : (
            <button className="btn sm" onClick={() => openPath(m.path)}>
              <Icon name="play" size={14} />
              {tr('Přehrát', 'Play')}
            </button>
          )}
          <button className="btn icon sm ghost" title={tr('Otevřít složku', 'Open folder')} aria-label={tr('Otevřít složku', 'Open folder')} onClick={() => openPath(parentDir(m.path))}>
            <Icon name="folder" size={15} />
          </button>
          <button className="btn icon sm danger" title={tr('Smazat', 'Delete')} aria-label={tr('Smazat', 'Delete')} onClick={() => remove(m)}>
            <Icon name="trash" size={15} />
          </button>
        </div>
      ))}
    </div>
  );
}

export default function RecordingPage() {
  const { settings } = useStore();
  const [tab, setTab] = useState('replay');
  return (
    <div className="page-inner recording-page">
      <div className="page-head">
        <div className="grow">
          <h1 className="page-title">{tr('Natáčení', 'Recording')}</h1>
          <div className="muted">{tr('Flashback, režim natáčení, OBS', 'Flashback, recording mode, OBS')}</div>
        </div>
      </div>
      <div className="rec-grid">
        <section>
          <h2 className="section-title rec-title">
            <Icon name="record" size={15} />
            {tr('Režim natáčení', 'Recording mode')}
          </h2>
          <div className="callout">
            <Icon name="info" size={16} />
            <span>
              {tr(
                'Vypne houpání kamery, změnu FOV při běhu a zkreslení obrazu. Po vypnutí se vrátí tvoje původní nastavení hry.',
                'Turns off view bobbing, FOV change when sprinting and screen distortion. Your original game settings come back when you turn it off.',
              )}
            </span>
          </div>
          <RecordingModeList />
        </section>
        <section>
          <h2 className="section-title">{tr('Integrace', 'Integrations')}</h2>
          <div className="rec-cards">
            {settings && <ObsCard />}
            {settings && <StreamerCard />}
          </div>
        </section>
      </div>
      <div className="tabs media-tabs" role="tablist">
        {MEDIA_TABS.map((k) => (
          <button key={k} role="tab" aria-selected={tab === k} className={'tab' + (tab === k ? ' on' : '')} onClick={() => setTab(k)}>
            {tabLabel(k)}
          </button>
        ))}
      </div>
      <div className="tab-body">
        <MediaList key={tab} kind={tab} />
      </div>
    </div>
  );
}
