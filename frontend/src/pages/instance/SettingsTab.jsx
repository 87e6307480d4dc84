import { useEffect, useId, useState } from 'react';
import { api, clipboardWrite } from '../../api.js';
import { tr } from '../../i18n.js';
import { errText, LOADER_LABEL, useStore } from '../../store.jsx';
import { Icon } from '../../components/Icon.jsx';
import { InstanceTile } from '../../components/InstanceIcon.jsx';
import { IconPicker } from '../../components/IconPicker.jsx';
import { Modal } from '../../components/Modal.jsx';
import { Select } from '../../components/Select.jsx';
import { RowLabel, Spinner, Switch } from '../../components/Basics.jsx';
import { PICK, saveFileDialog } from '../../components/files.js';
import { useData } from '../../components/useData.js';
import { LOADERS, LOADER_VERSION_LIMIT, loaderVersionLabel, NAME_MAX, nameProblem } from '../instances/newInstance.js';

// Game versions the in-game mod is made for.
const MOD_VERSIONS = /^(1\.21\.(9|10|11)|26\.[123](\.\d+)?)$/;
export const carriesMod = (version) => MOD_VERSIONS.test(String(version ?? ''));
export const MOD_LOADERS = ['fabric', 'quilt', 'neoforge', 'forge'];

// The memory slider's top: room for the system, never below 4 GB nor above 32 GB.
export const ramMax = (totalMb) => Math.max(4096, Math.min(32768, (totalMb || 16384) - 2048));
export const gb = (mb) => (mb / 1024).toFixed(1);

// A number field's value as stored: empty is null, otherwise the whole number typed.
const numberOrNull = (text) => {
  const t = String(text).trim();
  if (t === '') return null;
  const n = Math.round(Number(t));
  return Number.isFinite(n) && n >= 0 ? n : null;
};

function Option({ title, text, checked, onChange }) {
  const titleId = useId();
  return (
    <div className="opt-row">
      <div className="grow">
        <b id={titleId}>{title}</b>
        <div className="muted small">{text}</div>
      </div>
      <RowLabel.Provider value={titleId}>
        <Switch checked={checked} onChange={onChange} />
      </RowLabel.Provider>
    </div>
  );
}

function LoaderVersionSelect({ loader, version, value, onChange }) {
  const { value: list } = useData(
    () => api.loaderVersions(loader, version).then((l) => (Array.isArray(l) ? l : []), () => []),
    [loader, version],
  );
  const versions = (list ?? []).slice(0, LOADER_VERSION_LIMIT);
  return (
    <Select value={value ?? ''} onChange={(e) => onChange(e.target.value)}>
      <option value="">{tr('Doporučená (automaticky)', 'Recommended (automatic)')}</option>
      {versions.map((v) => (
        <option key={v.version} value={v.version}>
          {loaderVersionLabel(v)}
        </option>
      ))}
      {value && !versions.some((v) => v.version === value) && <option value={value}>{value}</option>}
    </Select>
  );
}

export function SettingsTab({ inst, onSaved }) {
  const { settings, system, toast, toastError, reloadInstances, go } = useStore();
  const [edit, setEdit] = useState(inst);
  const [picking, setPicking] = useState(false);
  const [saving, setSaving] = useState(false);
  const [code, setCode] = useState('');
  const [deleting, setDeleting] = useState(false);
  const { value: versions } = useData(() => api.gameVersions(), []);

  useEffect(() => setEdit(inst), [inst]);

  const set = (patch) => setEdit((e) => ({ ...e, ...patch }));
  const dirty = JSON.stringify(edit) !== JSON.stringify(inst);
  // Only a new name is held to the rule: a record named before it stands can still be saved.
  const badName = edit.name === inst.name ? '' : nameProblem(edit.name);
  const releases = (Array.isArray(versions) ? versions : []).filter((v) => v.kind === 'release').map((v) => v.id);
  if (edit.mcVersion && !releases.includes(edit.mcVersion)) releases.unshift(edit.mcVersion);
  const ram = edit.ramMb ?? (settings?.ramMb || 4096);
  const top = ramMax(system?.totalRamMb);

  const save = async () => {
    if (badName) return;
    setSaving(true);
    try {
      const r = await api.updateInstance(edit);
      onSaved(r);
      reloadInstances();
      toast(tr('Uloženo', 'Saved'), 'success');
    } catch (e) {
      toast(errText(e), 'error');
    } finally {
      setSaving(false);
    }
  };
  const share = async () => {
    let c;
    try {
      c = await api.shareCode(inst.id);
    } catch (e) {
      toastError(e, { what: tr('Sdílecí kód se nepodařilo vytvořit', "Couldn't create the share code") });
      return;
    }
    setCode(c);
    // The code is made and stays shown; only the copy can still fail.
    try {
      await clipboardWrite(c);
      toast(tr('Kód zkopírován do schránky', 'Code copied to clipboard'), 'success');
    } catch (e) {
      toastError(e, { what: tr('Kód se nepodařilo zkopírovat, zkopíruj ho z pole', "Couldn't copy the code; copy it from the box") });
    }
  };
  const exportPack = async () => {
    const dest = await saveFileDialog(PICK.exportPack, {
      defaultPath: `${inst.name}.corvane.zip`,
      filters: [{ name: 'Corvane pack', extensions: ['zip'] }],
    }).catch(() => null);
    if (!dest) return;
    try {
      await api.exportPack(inst.id, dest);
      toast(tr('Exportováno (včetně configů)', 'Exported (including configs)'), 'success');
    } catch (e) {
      toastError(e, { what: tr('Export se nepovedl', "Couldn't export") });
    }
  };
  const duplicate = async () => {
    try {
      const copy = await api.duplicateInstance(inst.id);
      reloadInstances();
      go({ page: 'instance', id: copy.id });
    } catch (e) {
      toast(errText(e), 'error');
    }
  };
  const remove = async () => {
    setDeleting(false);
    try {
      await api.deleteInstance(inst.id);
      reloadInstances();
      go({ page: 'instances' });
    } catch (e) {
      toast(errText(e), 'error');
    }
  };

  return (
    <div className="tab-pane isettings">
      <div className="card pad">
        <h3>{tr('Obecné', 'General')}</h3>
        <div className="form-grid">
          <div className="field">
            <label htmlFor="inst-name">{tr('Název', 'Name')}</label>
            <input
              id="inst-name"
              className="input"
              value={edit.name ?? ''}
              maxLength={NAME_MAX}
              aria-invalid={!!badName}
              aria-describedby={badName ? 'inst-name-problem' : undefined}
              onChange={(e) => set({ name: e.target.value })}
            />
            {badName && (
              <div id="inst-name-problem" className="field-problem">
                {badName}
              </div>
            )}
          </div>
          <div className="field">
            <label htmlFor="inst-group">{tr('Složka (skupina)', 'Folder (group)')}</label>
            <input
              id="inst-group"
              className="input"
              value={edit.group ?? ''}
              placeholder={tr('např. Natáčení', 'e.g. Recording')}
              onChange={(e) => set({ group: e.target.value })}
            />
          </div>
        </div>
        <div className="field">
          <label>{tr('Ikona', 'Icon')}</label>
          <div className="row">
            <InstanceTile instance={edit} size={56} />
            <div>
              <button className="btn sm" onClick={() => setPicking(true)}>
                {tr('Změnit ikonu', 'Change icon')}
              </button>
              <div className="muted small">
                {tr('Minecraft ikony, barva, vlastní obrázek nebo screenshot', 'Minecraft icons, colour, your own picture or a screenshot')}
              </div>
            </div>
          </div>
        </div>
      </div>

      <div className="card pad">
        <h3>{tr('Možnosti', 'Options')}</h3>
        <Option
          title={tr('Režim natáčení', 'Recording mode')}
          text={tr(
            'Vypne houpání kamery, změnu FOV při sprintu, zkreslení obrazu a otravné popupy. Po vypnutí se vrátí tvoje původní nastavení.',
            'Turns off view bobbing, FOV change when sprinting, screen distortion and annoying popups. Your original settings come back when you turn it off.',
          )}
          checked={!!edit.recordingMode}
          onChange={(v) => set({ recordingMode: v })}
        />
        {MOD_LOADERS.includes(edit.loader) && carriesMod(edit.mcVersion) && (
          <Option
            title={tr('Corvane Mod (menu ve hře)', 'Corvane Mod (in-game menu)')}
            text={tr(
              'Pravý Shift ve hře otevře menu modu: PvP HUD, zoom, freelook, natáčení a nástroje pro streamery.',
              "Right Shift in the game opens the mod's menu: PvP HUD, zoom, freelook, recording and streamer tools.",
            )}
            checked={!edit.noCorvaneMod}
            onChange={(v) => set({ noCorvaneMod: !v })}
          />
        )}
        {(edit.loader === 'fabric' || edit.loader === 'quilt') && (
          <Option
            title={tr('Lehký režim (víc FPS)', 'Light mode (more FPS)')}
            text={tr(
              'Při spuštění vypne nejnáročnější mody (Distant Horizons, dynamická světla, Continuity). Hodí se na normální hraní; na natáčení ho vypni a mody se vrátí.',
              'Disables the heaviest mods at launch (Distant Horizons, dynamic lights, Continuity). Good for normal play; turn it off for recording and the mods come back.',
            )}
            checked={!!edit.lightMode}
            onChange={(v) => set({ lightMode: v })}
          />
        )}
        <div className="opt-row column">
          <div className="row">
            <b className="grow">
              {tr('Paměť (RAM)', 'Memory (RAM)')}: {gb(ram)} GB
            </b>
            {edit.ramMb != null && (
              <button className="btn sm ghost" onClick={() => set({ ramMb: null })}>
                {tr('Výchozí', 'Default')}
              </button>
            )}
          </div>
          <input
            type="range"
            className="range"
            min={1024}
            max={top}
            step={512}
            value={Math.min(ram, top)}
            aria-label={tr('Paměť (RAM)', 'Memory (RAM)')}
            onChange={(e) => set({ ramMb: Number(e.target.value) })}
          />
          <div className="muted small">
            {edit.ramMb != null
              ? tr('Vlastní hodnota pro tuhle instanci.', 'Custom value for this instance.')
              : tr('Používá výchozí hodnotu z nastavení.', 'Uses the default from Settings.')}{' '}
            {tr('Víc než 8 GB většinou nepomáhá.', 'More than 8 GB rarely helps.')}
          </div>
        </div>
        <div className="opt-row column">
          <b>{tr('Rozlišení okna', 'Window resolution')}</b>
          <div className="row">
            <input
              className="input num"
              type="number"
              min={0}
              value={edit.width ?? ''}
              placeholder={String(settings?.width || 1280)}
              aria-label={tr('Šířka', 'Width')}
              onChange={(e) => set({ width: numberOrNull(e.target.value) })}
            />
            <span className="muted">×</span>
            <input
              className="input num"
              type="number"
              min={0}
              value={edit.height ?? ''}
              placeholder={String(settings?.height || 720)}
              aria-label={tr('Výška', 'Height')}
              onChange={(e) => set({ height: numberOrNull(e.target.value) })}
            />
          </div>
          <div className="muted small">{tr('Pro natáčení se hodí 1920×1080.', '1920×1080 is good for recording.')}</div>
        </div>
      </div>

      <div className="card pad">
        <h3>{tr('Verze', 'Version')}</h3>
        <div className="form-grid">
          <div className="field">
            <label>Minecraft</label>
            <Select value={edit.mcVersion} onChange={(e) => set({ mcVersion: e.target.value, loaderVersion: '' })}>
              {releases.map((v) => (
                <option key={v} value={v}>
                  {v}
                </option>
              ))}
            </Select>
          </div>
          <div className="field">
            <label>Loader</label>
            <Select value={edit.loader} onChange={(e) => set({ loader: e.target.value, loaderVersion: '' })}>
              {LOADERS.map((l) => (
                <option key={l} value={l}>
                  {LOADER_LABEL[l]}
                </option>
              ))}
            </Select>
          </div>
          {edit.loader !== 'vanilla' && (
            <div className="field">
              <label>{tr('Verze loaderu', 'Loader version')}</label>
              <LoaderVersionSelect
                loader={edit.loader}
                version={edit.mcVersion}
                value={edit.loaderVersion}
                onChange={(v) => set({ loaderVersion: v })}
              />
            </div>
          )}
        </div>
        {(edit.mcVersion !== inst.mcVersion || edit.loader !== inst.loader) && (
          <div className="callout red">
            <Icon name="alert" size={16} />
            <span>
              {tr(
                'Po změně verze nemusí mody fungovat. Pak je aktualizuj v záložce Obsah (Zkontrolovat aktualizace).',
                'Mods may stop working after a version change. Update them in the Content tab (Check for updates).',
              )}
            </span>
          </div>
        )}
      </div>

      <div className="card pad">
        <h3>Java</h3>
        <div className="field">
          <label htmlFor="inst-java">
            {tr(
              'Vlastní cesta k Javě (nech prázdné = launcher stáhne správnou Javu sám)',
              'Custom Java path (leave empty = the launcher downloads the right Java itself)',
            )}
          </label>
          <input id="inst-java" className="input mono" value={edit.javaPath ?? ''} onChange={(e) => set({ javaPath: e.target.value })} />
        </div>
        <div className="field">
          <label htmlFor="inst-jvm">{tr('Extra JVM argumenty', 'Extra JVM arguments')}</label>
          <input
            id="inst-jvm"
            className="input mono"
            value={edit.jvmArgs ?? ''}
            placeholder="-Dnecojineho=true"
            onChange={(e) => set({ jvmArgs: e.target.value })}
          />
        </div>
      </div>

      <div className="card pad">
        <h3>{tr('Sdílení', 'Sharing')}</h3>
        <p className="muted small">
          {tr(
            'Kód obsahuje verzi, loader a seznam modů z Modrinthu/CurseForge. Kamarád ho vloží v Nová instance → Importovat.',
            'The code contains the version, loader and list of Modrinth/CurseForge mods. A friend pastes it in New instance → Import.',
          )}
        </p>
        <div className="row">
          <button className="btn" onClick={share}>
            <Icon name="share" size={16} />
            {tr('Vytvořit sdílecí kód', 'Create share code')}
          </button>
          <button className="btn" onClick={exportPack}>
            <Icon name="download" size={16} />
            {tr('Exportovat se configy', 'Export with configs')}
          </button>
        </div>
        {code && <textarea className="input textarea mono share-code" readOnly rows={3} value={code} onFocus={(e) => e.target.select()} />}
      </div>

      <div className="row isettings-foot">
        <button className="btn" onClick={duplicate}>
          <Icon name="copy" size={16} />
          {tr('Duplikovat', 'Duplicate')}
        </button>
        <button className="btn danger" onClick={() => setDeleting(true)}>
          <Icon name="trash" size={16} />
          {tr('Smazat instanci', 'Delete instance')}
        </button>
      </div>

      {dirty && (
        <div className="savebar">
          <span className="grow muted">{tr('Máš neuložené změny', 'You have unsaved changes')}</span>
          <button className="btn ghost" disabled={saving} onClick={() => setEdit(inst)}>
            {tr('Zrušit', 'Cancel')}
          </button>
          <button className="btn primary" disabled={saving || !!badName} onClick={save}>
            {saving && <Spinner />}
            {tr('Uložit', 'Save')}
          </button>
        </div>
      )}

      {picking && (
        <IconPicker
          value={edit.icon}
          template={edit.template}
          instanceId={inst.id}
          onChange={(icon) => {
            set({ icon });
            reloadInstances();
          }}
          onClose={() => setPicking(false)}
        />
      )}
      {deleting && (
        <Modal
          title={tr(`Smazat ${inst.name}?`, `Delete ${inst.name}?`)}
          onClose={() => setDeleting(false)}
          footer={
            <>
              <button className="btn ghost" onClick={() => setDeleting(false)}>
                {tr('Zrušit', 'Cancel')}
              </button>
              <button className="btn danger solid" onClick={remove}>
                {tr('Smazat navždy', 'Delete forever')}
              </button>
            </>
          }
        >
          <p>
            {tr(
              'Smaže se instance včetně světů, modů a screenshotů. Zálohy ve složce backups zůstanou.',
              'The instance is deleted including its worlds, mods and screenshots. Backups in the backups folder stay.',
            )}
          </p>
        </Modal>
      )}
    </div>
  );
}
