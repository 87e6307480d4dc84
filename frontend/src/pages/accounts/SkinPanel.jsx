import { useEffect, useRef, useState } from 'react';
import { api, fileSrc } from '../../api.js';
import { tr } from '../../i18n.js';
import { errText, useStore } from '../../store.jsx';
import { skinUrlFor } from '../../config.js';
import { Icon } from '../../components/Icon.jsx';
import { Spinner } from '../../components/Basics.jsx';
import { ErrorNotice } from '../../components/ErrorNotice.jsx';
import { PICK, openFileDialog } from '../../components/files.js';
import { borrowViewer, wearCape, wearSkin } from './skinViewer.js';
import { cleanName } from './SignInPanel.jsx';

const SKIN_FILTER = [{ name: 'Skin', extensions: ['png'] }];
const pickSkin = () => openFileDialog(PICK.skin, { filters: SKIN_FILTER }).catch(() => null);
export const skinModel = (account) => (account?.skinVariant === 'SLIM' ? 'slim' : 'classic');

// The picture the figure wears: the account's skin, else the outside service's skin of its uuid.
export const skinSource = (account) => account.skinUrl || skinUrlFor(account.uuid);

// The turning figure with the account's skin and the cape chooser beneath it.
export function SkinPreview({ account }) {
  const { toast } = useStore();
  const stage = useRef(null);
  const [viewer, setViewer] = useState(null);
  const [capes, setCapes] = useState([]);
  const [capeUrl, setCapeUrl] = useState(null);
  // A skin that could not be fetched or worn leaves the figure bare: the frame says why.
  const [skinError, setSkinError] = useState(null);
  const [skinTry, setSkinTry] = useState(0);

  useEffect(() => {
    let live = true;
    const lent = borrowViewer(stage.current);
    lent.viewer.then(
      (v) => live && setViewer(v),
      () => {},
    );
    return () => {
      live = false;
      lent.giveBack();
    };
  }, []);

  const { skinUrl, skinVariant, uuid, username, kind } = account;
  useEffect(() => {
    if (!viewer) return undefined;
    let live = true;
    setSkinError(null);
    api
      .fetchImage(skinSource({ skinUrl, uuid }))
      .then(
        (data) => live && wearSkin(viewer, data, skinVariant === 'SLIM'),
        (e) => {
          if (live) wearSkin(viewer, null);
          throw e;
        },
      )
      .catch((e) => live && setSkinError(e));
    return () => {
      live = false;
    };
  }, [viewer, skinUrl, skinVariant, uuid, username, kind, skinTry]);

  useEffect(() => {
    if (!viewer) return undefined;
    let live = true;
    if (!capeUrl) wearCape(viewer, null);
    else
      api.fetchImage(capeUrl).then(
        (data) => live && wearCape(viewer, data),
        () => live && wearCape(viewer, null),
      );
    return () => {
      live = false;
    };
  }, [viewer, capeUrl]);

  useEffect(() => {
    let live = true;
    if (account.kind !== 'msa') return undefined;
    api.getCapes(account.id).then(
      (list) => {
        if (!live || !Array.isArray(list)) return;
        setCapes(list);
        setCapeUrl(list.find((c) => c.active)?.url ?? null);
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, [account.id, account.kind]);

  const choose = async (cape) => {
    try {
      await api.setCape(account.id, cape ? cape.id : null);
      setCapes((list) => list.map((c) => ({ ...c, active: !!cape && c.id === cape.id })));
      setCapeUrl(cape ? cape.url : null);
      toast(cape ? 'Cape: ' + cape.alias : tr('Cape skryta', 'Cape hidden'), 'success');
    } catch (e) {
      toast(errText(e), 'error');
    }
  };

  return (
    <div className="skin-preview">
      <div className="skin-frame">
        <div className="skin-stage" ref={stage} />
        {skinError != null && (
          <div className="skin-failed">
            <Icon name="user" size={40} stroke={1.5} />
            <ErrorNotice error={skinError} context={{ what: tr('Skin se nepodařilo načíst', "Couldn't load the skin"), lead: true }} onRetry={() => setSkinTry((n) => n + 1)} />
          </div>
        )}
      </div>
      {capes.length === 0 ? (
        <div style={{ height: 12 }} />
      ) : (
        <div className="cape-row">
          <button className={capes.some((c) => c.active) ? 'chip' : 'chip on'} onClick={() => choose(null)}>
            {tr('Bez cape', 'No cape')}
          </button>
          {capes.map((c) => (
            <button key={c.id} className={c.active ? 'chip on' : 'chip'} onClick={() => choose(c)}>
              {c.alias}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}

export function SkinChanger({ account }) {
  const { reloadAccounts, toast } = useStore();
  const [model, setModel] = useState(skinModel(account));
  const [name, setName] = useState('');
  const [busy, setBusy] = useState(false);

  const run = async (call, message) => {
    setBusy(true);
    try {
      await call();
      await reloadAccounts();
      toast(message, 'success');
    } catch (e) {
      toast(errText(e), 'error');
    } finally {
      setBusy(false);
    }
  };
  const upload = async () => {
    const path = await pickSkin();
    if (path) await run(() => api.uploadSkin(account.id, path, model), tr('Skin změněn', 'Skin changed'));
  };
  const fromPlayer = async () => {
    const n = name;
    if (busy || n.length < 3) return;
    await run(() => api.skinFromPlayer(account.id, n), tr(`Máš skin hráče ${n}`, `You now wear ${n}'s skin`));
    setName('');
  };

  return (
    <div className="card pad skin-changer">
      <h3>{tr('Změnit skin', 'Change skin')}</h3>
      {account.kind !== 'msa' && (
        <p className="muted small">
          {tr(
            'Skin offline účtu uvidíš ty a ostatní hráči s Corvane Clientem (když jsi přihlášený do přátel). Ostatní klienti ukazují výchozí skin.',
            "Your offline skin is shown to you and other Corvane Client players (while you're signed in to friends). Other clients show the default skin.",
          )}
        </p>
      )}
      <div className="row">
        <button className={model === 'classic' ? 'chip on' : 'chip'} onClick={() => setModel('classic')}>
          {tr('Klasický (Steve)', 'Classic (Steve)')}
        </button>
        <button className={model === 'slim' ? 'chip on' : 'chip'} onClick={() => setModel('slim')}>
          Slim (Alex)
        </button>
      </div>
      <button className="btn" disabled={busy} onClick={upload}>
        {busy ? <Spinner /> : <Icon name="upload" size={16} />}
        {tr('Nahrát .png skin', 'Upload .png skin')}
      </button>
      <div className="row">
        <input
          className="input grow"
          value={name}
          disabled={busy}
          placeholder={tr('Skin podle jména hráče', 'Skin from a player name')}
          onChange={(e) => setName(cleanName(e.target.value))}
          onKeyDown={(e) => e.key === 'Enter' && fromPlayer()}
        />
        <button className="btn" disabled={busy || name.length < 3} onClick={fromPlayer}>
          {tr('Použít', 'Use')}
        </button>
      </div>
      {account.skinUrl && (
        <button className="btn ghost" disabled={busy} onClick={() => run(() => api.resetSkin(account.id), tr('Skin vrácen na výchozí', 'Skin reset to default'))}>
          <Icon name="undo" size={16} />
          {tr('Vrátit výchozí skin', 'Reset to the default skin')}
        </button>
      )}
    </div>
  );
}

// The 8 x 8 face of a stored skin, scaled to `size` with hard pixels.
export function SkinFace({ file, size = 56 }) {
  const k = size / 8;
  return (
    <span
      className="skin-face"
      style={{
        width: size,
        height: size,
        backgroundImage: `url("${fileSrc(file)}")`,
        backgroundSize: `${64 * k}px auto`,
        backgroundPosition: `${-8 * k}px ${-8 * k}px`,
      }}
    />
  );
}

const appliedText = (name) => tr(`Skin „${name}" nasazen`, `Skin "${name}" applied`);

export function SkinLibrary({ account }) {
  const { reloadAccounts, toast } = useStore();
  const [list, setList] = useState([]);
  const [busy, setBusy] = useState(false);

  const reload = () =>
    api.skinlibList().then(
      (l) => Array.isArray(l) && setList(l),
      () => {},
    );
  useEffect(() => {
    reload();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [account.id]);

  const run = async (call, message) => {
    setBusy(true);
    try {
      await call();
      await reload();
      if (message) toast(message, 'success');
    } catch (e) {
      toast(errText(e), 'error');
    } finally {
      setBusy(false);
    }
  };
  const addFile = async () => {
    const path = await pickSkin();
    if (path) await run(() => api.skinlibAddFile(path, '', skinModel(account)), tr('Přidáno do knihovny', 'Added to the library'));
  };
  const addPlayer = () => {
    const answer = window.prompt(tr('Jméno hráče, jehož skin chceš uložit:', 'Player whose skin to save:'));
    const player = (answer ?? '').trim();
    if (player) run(() => api.skinlibAddPlayer(player, ''), tr('Přidáno do knihovny', 'Added to the library'));
  };
  const rename = (entry) => {
    const answer = window.prompt(tr('Nový název:', 'New name:'), entry.name);
    const name = (answer ?? '').trim();
    if (name && name !== entry.name) run(() => api.skinlibRename(entry.id, name));
  };
  const apply = (entry) =>
    run(async () => {
      await api.skinlibApply(account.id, entry.id);
      await reloadAccounts();
    }, appliedText(entry.name));

  return (
    <div className="card pad skinlib">
      <div className="section-head">
        <h3>{tr('Knihovna skinů', 'Skin library')}</h3>
        <button
          className="btn sm"
          disabled={busy}
          title={tr('Uložit skin tohoto účtu do knihovny', "Save this account's skin to the library")}
          onClick={() => run(() => api.skinlibAddCurrent(account.id, tr('Můj skin', 'My skin')), tr('Aktuální skin uložen', 'Current skin saved'))}
        >
          {tr('Uložit aktuální', 'Save current')}
        </button>
      </div>
      <div className="row">
        <button className="btn sm ghost" disabled={busy} onClick={addFile}>
          <Icon name="folder" size={14} />
          {tr('Z PC', 'From file')}
        </button>
        <button className="btn sm ghost" disabled={busy} onClick={addPlayer}>
          <Icon name="user" size={14} />
          {tr('Podle jména', 'From a name')}
        </button>
      </div>
      {list.length === 0 ? (
        <p className="muted small">
          {tr(
            'Zatím prázdné. Ulož si sem skiny a přepínej mezi nimi jedním klikem.',
            'Empty for now. Save skins here and switch between them in one click.',
          )}
        </p>
      ) : (
        <div className="skinlib-grid">
          {list.map((e) => (
            <div key={e.id} className="skinlib-item">
              <button className="skinlib-face" disabled={busy} title={tr('Nasadit tenhle skin', 'Apply this skin')} onClick={() => apply(e)}>
                <SkinFace file={e.file} />
              </button>
              <button className="skinlib-name" disabled={busy} title={tr('Přejmenovat', 'Rename')} onClick={() => rename(e)}>
                {e.name}
              </button>
              <button
                className="skinlib-del"
                disabled={busy}
                title={tr('Smazat', 'Delete')}
                aria-label={tr('Smazat', 'Delete')}
                onClick={() => run(() => api.skinlibRemove(e.id))}
              >
                <Icon name="trash" size={13} />
              </button>
            </div>
          ))}
        </div>
      )}
    </div>
  );
}
