import { useEffect, useState } from 'react';
import { api, pathJoin } from '../../api.js';
import { tr } from '../../i18n.js';
import { errText, fmtSize, useStore } from '../../store.jsx';
import { Icon } from '../../components/Icon.jsx';
import { Select } from '../../components/Select.jsx';
import { Spinner, Switch, TaskProgress } from '../../components/Basics.jsx';
import { PICK, openFileDialog, openPath } from '../../components/files.js';
import { DATA_FOLDER_NAME } from '../../shell/Onboarding.jsx';
import { SetRow } from './parts.jsx';

export const LOW_SPACE = 10 * 1024 ** 3;

// Reloads the whole page; a seam for tests.
export const reloader = { reload: () => window.location.reload() };

function DataFolder() {
  const { settings, reloadSettings, reloadInstances, reloadAccounts, toast } = useStore();
  const [free, setFree] = useState(null);
  const [moving, setMoving] = useState(false);
  const dir = settings.dataDir;
  useEffect(() => {
    let live = true;
    setFree(null);
    if (dir) api.freeSpace(dir).then((b) => live && typeof b === 'number' && setFree(b), () => {});
    return () => {
      live = false;
    };
  }, [dir]);

  const move = async () => {
    const chosen = await openFileDialog(PICK.dataFolder, { defaultPath: dir }).catch(() => null);
    if (!chosen) return;
    setMoving(true);
    try {
      const dest = await pathJoin(chosen, DATA_FOLDER_NAME);
      await api.moveDataDir(dest);
      await reloadSettings().catch(() => {});
      reloader.reload();
    } catch (e) {
      toast(errText(e), 'error');
    } finally {
      setMoving(false);
      reloadInstances();
      reloadAccounts();
    }
  };
  const low = free !== null && free < LOW_SPACE;
  return (
    <SetRow column title={tr('Složka s daty', 'Data folder')}>
      <div className="data-folder">
        <div className="row">
          <code className="grow selectable path-tail" title={dir}>
            <bdi dir="ltr">{dir}</bdi>
          </code>
          <button className="btn icon sm" aria-label={tr('Otevřít složku', 'Open folder')} title={tr('Otevřít složku', 'Open folder')} onClick={() => openPath(dir).catch(() => {})}>
            <Icon name="folder" size={15} />
          </button>
          <button
            className="btn sm"
            title={tr('Log launcheru (to samé, co vypisuje terminál)', 'Launcher log (same as the terminal output)')}
            onClick={() =>
              api
                .logPath()
                .then(openPath)
                .catch((e) => toast(errText(e), 'error'))
            }
          >
            Log
          </button>
          <button className="btn sm primary" disabled={moving} onClick={move}>
            {moving ? <Spinner /> : <Icon name="upload" size={14} />}
            {tr('Přesunout data', 'Move data')}
          </button>
        </div>
        {free !== null && (
          <div className="small" style={low ? { color: '#ef4444' } : undefined}>
            {tr('Volné místo na disku', 'Free disk space')}: {fmtSize(free)}
            {low && tr(' — málo místa, přesuň data na jiný disk', ' — low on space, move your data to another drive')}
          </div>
        )}
        {moving && <TaskProgress task="move-data" />}
      </div>
    </SetRow>
  );
}

export function General() {
  const { settings, saveSettings } = useStore();
  const save = (patch) => saveSettings(patch).catch(() => {});
  return (
    <div className="card pad">
      <SetRow title={tr('Jazyk', 'Language')} note={tr('Jazyk launcheru.', "The launcher's language.")}>
        <div className="row">
          <button className={settings.language !== 'en' ? 'chip on' : 'chip'} onClick={() => save({ language: 'cs' })}>
            Čeština
          </button>
          <button className={settings.language === 'en' ? 'chip on' : 'chip'} onClick={() => save({ language: 'en' })}>
            English
          </button>
        </div>
      </SetRow>
      <SetRow
        title={tr('Po spuštění hry', 'When the game starts')}
        note={tr(
          'Schovaný launcher nebere výkon hře. Po zavření hry se sám ukáže.',
          "A hidden launcher doesn't take performance from the game. It comes back when the game closes.",
        )}
      >
        <Select value={settings.onLaunch} onChange={(e) => save({ onLaunch: e.target.value })}>
          <option value="hide">{tr('Schovat launcher', 'Hide the launcher')}</option>
          <option value="keep">{tr('Nechat otevřený', 'Keep it open')}</option>
          <option value="close">{tr('Zavřít launcher', 'Close the launcher')}</option>
        </Select>
      </SetRow>
      <DataFolder />
      <SetRow
        title={tr('Otevřít okno s logy při spuštění hry', 'Open the log window when a game starts')}
        note={tr(
          'Samostatné okno ukáže živý log hry — hodí se na druhý monitor nebo při hledání příčiny pádu.',
          "A separate window shows the game's live log — handy on a second monitor or when tracking down a crash.",
        )}
      >
        <Switch checked={settings.logWindowOnLaunch} onChange={(v) => save({ logWindowOnLaunch: v })} />
      </SetRow>
      <SetRow
        title={tr('Zálohovat světy po zavření hry', 'Back up worlds when the game closes')}
        note={tr('Po každém hraní se světy instance uloží do zálohy (zabírá místo).', "After every session the instance's worlds are backed up (uses disk space).")}
      >
        <Switch checked={settings.backupOnExit} onChange={(v) => save({ backupOnExit: v })} />
      </SetRow>
    </div>
  );
}
