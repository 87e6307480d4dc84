import { useEffect, useId, useState } from 'react';
import { api } from '../../api.js';
import { tr } from '../../i18n.js';
import { errText, LOADER_LABEL, useStore } from '../../store.jsx';
import { Icon, PixelIcon } from '../../components/Icon.jsx';
import { InstanceTile } from '../../components/InstanceIcon.jsx';
import { IconPicker } from '../../components/IconPicker.jsx';
import { Modal } from '../../components/Modal.jsx';
import { Select } from '../../components/Select.jsx';
import { Spinner, Switch } from '../../components/Basics.jsx';
import { PICK, openFileDialog } from '../../components/files.js';
import {
  LOADERS,
  LOADER_VERSION_LIMIT,
  TEMPLATES,
  fabricOnlyHint,
  firstRelease,
  instanceIcon,
  instanceName,
  NAME_MAX,
  nameLength,
  loaderVersionLabel,
  missingLoaderText,
  togglePack,
  versionLabel,
} from './newInstance.js';

// Loader versions of the chosen loader and game version: the list and the red hint.
function useLoaderVersions(loader, version) {
  const [state, setState] = useState({ list: [], hint: '' });
  useEffect(() => {
    setState({ list: [], hint: '' });
    if (loader === 'vanilla' || !version) return undefined;
    let live = true;
    api.loaderVersions(loader, version).then(
      (list) => {
        if (!live) return;
        const l = Array.isArray(list) ? list : [];
        setState({ list: l.slice(0, LOADER_VERSION_LIMIT), hint: l.length ? '' : missingLoaderText(loader, version) });
      },
      () => live && setState({ list: [], hint: tr('Nepodařilo se načíst verze loaderu', "Couldn't load loader versions") }),
    );
    return () => {
      live = false;
    };
  }, [loader, version]);
  return state;
}

export function NewInstanceDialog({ onClose }) {
  const { reloadInstances, toast, toastError, go } = useStore();
  const [tab, setTab] = useState('create');
  const [busy, setBusy] = useState(false);
  const [versions, setVersions] = useState([]);
  const [choice, setChoice] = useState({ packs: ['cinematic'], loader: 'fabric', version: '' });
  const [optimize, setOptimize] = useState(true);
  const [name, setName] = useState('');
  const nameId = useId();
  const versionLabelId = useId();
  const loaderVersionLabelId = useId();
  const [icon, setIcon] = useState(null);
  const [picking, setPicking] = useState(false);
  const [loaderVersion, setLoaderVersion] = useState('');
  const [snapshots, setSnapshots] = useState(false);
  const [code, setCode] = useState('');
  const { packs, loader, version } = choice;
  const lv = useLoaderVersions(loader, version);

  const [versionsAttempt, setVersionsAttempt] = useState(0);
  useEffect(() => {
    let live = true;
    api.gameVersions().then(
      (list) => {
        if (!live) return;
        const l = Array.isArray(list) ? list : [];
        setVersions(l);
        setChoice((c) => (c.version ? c : { ...c, version: firstRelease(l) }));
      },
      (e) => live && toastError(e, 'versions', () => setVersionsAttempt((n) => n + 1)),
    );
    return () => {
      live = false;
    };
  }, [toastError, versionsAttempt]);

  // A new loader or version forgets the chosen loader version.
  useEffect(() => setLoaderVersion(''), [loader, version]);

  const setLoader = (l) => setChoice((c) => ({ ...c, loader: l }));
  const modsWanted = packs.length > 0 || optimize;
  const shown = versions.filter((v) => snapshots || v.kind === 'release');
  const canCreate = !busy && !!version && !(loader === 'vanilla' && modsWanted) && (loader === 'vanilla' || !lv.hint);

  const finish = (inst, text) => {
    reloadInstances();
    toast(text, 'success');
    onClose();
    go({ page: 'instance', id: inst.id });
  };

  const create = async () => {
    if (!canCreate) return;
    setBusy(true);
    try {
      const record = {
        name: instanceName(name, packs, optimize, loader, version),
        icon: instanceIcon(icon, packs, optimize),
        mcVersion: version,
        loader,
        loaderVersion,
      };
      const vanilla = loader === 'vanilla';
      const inst = await api.createInstance(record, vanilla ? [] : packs, optimize && !vanilla);
      finish(inst, tr(`Instance ${inst.name} je připravená`, `Instance ${inst.name} is ready`));
    } catch (e) {
      toast(errText(e), 'error');
    } finally {
      setBusy(false);
    }
  };

  const runImport = async (call) => {
    setBusy(true);
    try {
      const inst = await call();
      finish(inst, tr('Importováno', 'Imported') + ': ' + inst.name);
    } catch (e) {
      toastError(e, { what: tr('Import se nepovedl', "Couldn't import") });
    } finally {
      setBusy(false);
    }
  };
  const importFile = async () => {
    const path = await openFileDialog(PICK.pack, { filters: [{ name: 'Modpack', extensions: ['mrpack', 'zip', 'dawnpack'] }] }).catch(() => null);
    if (path) await runImport(() => api.importPack(path));
  };

  const footer =
    tab === 'create' ? (
      <>
        {busy && <span className="muted small grow">{tr('Stahuji mody — může to chvíli trvat…', 'Downloading mods — this can take a moment…')}</span>}
        <button className="btn ghost" disabled={busy} onClick={onClose}>
          {tr('Zrušit', 'Cancel')}
        </button>
        <button className="btn primary" disabled={!canCreate} onClick={create}>
          {busy && <Spinner />}
          {tr('Vytvořit', 'Create')}
        </button>
      </>
    ) : null;

  return (
    <Modal wide className="newinst" title={tr('Nová instance', 'New instance')} onClose={busy ? undefined : onClose} footer={footer}>
      <div className="seg ni-tabs">
        <button className={tab === 'create' ? 'on' : ''} disabled={busy} onClick={() => setTab('create')}>
          {tr('Vytvořit novou', 'Create new')}
        </button>
        <button className={tab === 'import' ? 'on' : ''} disabled={busy} onClick={() => setTab('import')}>
          {tr('Importovat', 'Import')}
        </button>
      </div>
      {tab === 'create' ? (
        <div className="ni-form">
          <div className="field">
            <label>{tr('Balíčky modů — můžeš jich vybrat víc najednou', 'Mod packs — you can pick several')}</label>
            <div className="ni-packs">
              {TEMPLATES.map((t) => {
                const on = packs.includes(t.id);
                return (
                  <button
                    key={t.id}
                    className={on ? 'ni-pack on' : 'ni-pack'}
                    aria-pressed={on}
                    disabled={busy}
                    onClick={() => setChoice((c) => togglePack(c, t.id, versions))}
                  >
                    <Icon name={t.icon} size={20} />
                    <b>{t.title}</b>
                    <span className="muted small">{tr(t.desc[0], t.desc[1])}</span>
                    {on && (
                      <span className="ni-check">
                        <Icon name="check" size={13} stroke={3} />
                      </span>
                    )}
                  </button>
                );
              })}
            </div>
          </div>
          <div className="card pad ni-opt">
            <Icon name="zap" size={20} className="accent" />
            <div className="grow">
              <b>{tr('Optimalizace (Max FPS)', 'Optimization (Max FPS)')}</b>
              <div className="muted small">Sodium, Lithium, FerriteCore, ImmediatelyFast, EntityCulling, ModernFix, Dynamic FPS</div>
            </div>
            <Switch
              label={tr('Optimalizace (Max FPS)', 'Optimization (Max FPS)')}
              checked={optimize}
              disabled={busy}
              onChange={(on) => {
                setOptimize(on);
                if (on && loader === 'vanilla') setLoader('fabric');
              }}
            />
          </div>
          <div className="ni-grid">
            <div className="field">
              <label htmlFor={nameId}>{tr('Název', 'Name')}</label>
              <input
                id={nameId}
                className="input"
                value={name}
                disabled={busy}
                maxLength={NAME_MAX}
                aria-describedby={nameLength(name) >= NAME_MAX ? 'ni-name-limit' : undefined}
                placeholder={tr('Moje instance', 'My instance')}
                onChange={(e) => setName(e.target.value)}
              />
              {nameLength(name) >= NAME_MAX && (
                <div id="ni-name-limit" className="muted small">
                  {tr('Nejvýš 64 znaků', 'At most 64 characters')}
                </div>
              )}
            </div>
            <div className="field">
              <label>{tr('Ikona', 'Icon')}</label>
              <div className="row">
                {icon ? (
                  <InstanceTile instance={{ icon }} size={38} />
                ) : (
                  <div className="ico" style={{ width: 38, height: 38 }}>
                    <PixelIcon name="diamond" size={22} />
                  </div>
                )}
                <button className="btn sm" disabled={busy} onClick={() => setPicking(true)}>
                  {tr('Vybrat ikonu', 'Choose icon')}
                </button>
              </div>
            </div>
          </div>
          <div className="field">
            <label>Loader</label>
            <div className="row">
              {LOADERS.map((l) => (
                <button
                  key={l}
                  className={loader === l ? 'chip on' : 'chip'}
                  disabled={busy || (l === 'vanilla' && modsWanted)}
                  onClick={() => setLoader(l)}
                >
                  {LOADER_LABEL[l]}
                </button>
              ))}
            </div>
            {fabricOnlyHint(packs, optimize, loader) && (
              <div className="callout">
                <Icon name="info" size={16} />
                <span>
                  {tr(
                    `Flashback, Iris a většina cinematic modů jsou pro Fabric — na ${LOADER_LABEL[loader]} se nainstaluje jen to, co existuje.`,
                    `Flashback, Iris and most cinematic mods are Fabric-only — on ${LOADER_LABEL[loader]} only what exists will be installed.`,
                  )}
                </span>
              </div>
            )}
          </div>
          <div className="ni-grid">
            <div className="field">
              <div className="row field-head">
                <span className="grow" id={versionLabelId}>
                  {tr('Verze Minecraftu', 'Minecraft version')}
                </span>
                <label className="ni-snap">
                  <input type="checkbox" checked={snapshots} onChange={(e) => setSnapshots(e.target.checked)} />
                  {tr('snapshoty', 'snapshots')}
                </label>
              </div>
              <Select
                value={version}
                labelledBy={versionLabelId}
                disabled={busy}
                onChange={(e) => setChoice((c) => ({ ...c, version: e.target.value }))}
              >
                {shown.map((v) => (
                  <option key={v.id} value={v.id}>
                    {versionLabel(v)}
                  </option>
                ))}
              </Select>
            </div>
            <div className="field">
              <label id={loaderVersionLabelId}>{tr('Verze loaderu', 'Loader version')}</label>
              {loader === 'vanilla' ? (
                <Select value="" labelledBy={loaderVersionLabelId} disabled>
                  <option value="">—</option>
                </Select>
              ) : (
                <Select value={loaderVersion} labelledBy={loaderVersionLabelId} disabled={busy || lv.list.length === 0} onChange={(e) => setLoaderVersion(e.target.value)}>
                  <option value="">{tr('Doporučená (automaticky)', 'Recommended (automatic)')}</option>
                  {lv.list.map((v) => (
                    <option key={v.version} value={v.version}>
                      {loaderVersionLabel(v)}
                    </option>
                  ))}
                </Select>
              )}
              {loader !== 'vanilla' && lv.hint && <div className="hint red">{lv.hint}</div>}
            </div>
          </div>
        </div>
      ) : (
        <div className="ni-import">
          <div className="card pad">
            <b>{tr('Ze souboru', 'From a file')}</b>
            <p className="muted small">
              {tr(
                'Modrinth .mrpack, CurseForge .zip, Dawn Client .dawnpack nebo export z Corvane Clientu.',
                'Modrinth .mrpack, CurseForge .zip, Dawn Client .dawnpack or a Corvane Client export.',
              )}
            </p>
            <button className="btn" disabled={busy} onClick={importFile}>
              {busy ? <Spinner /> : <Icon name="folder" size={16} />}
              {tr('Vybrat soubor', 'Choose file')}
            </button>
          </div>
          <div className="card pad">
            <b>{tr('Ze sdíleného kódu', 'From a share code')}</b>
            <p className="muted small">
              {tr(
                'Kamarád ti poslal kód začínající CORVANE1: — vlož ho sem a dostaneš stejné mody.',
                'A friend sent you a code starting with CORVANE1: — paste it here to get the same mods.',
              )}
            </p>
            <textarea
              className="input textarea"
              rows={3}
              aria-label={tr('Sdílecí kód', 'Share code')}
              placeholder="CORVANE1:..."
              value={code}
              disabled={busy}
              onChange={(e) => setCode(e.target.value)}
            />
            <button className="btn primary" disabled={busy || !code.trim()} onClick={() => runImport(() => api.importCode(code))}>
              {busy && <Spinner />}
              {tr('Importovat', 'Import')}
            </button>
          </div>
        </div>
      )}
      {picking && <IconPicker value={icon ?? 'box'} onChange={setIcon} onClose={() => setPicking(false)} />}
    </Modal>
  );
}
