import { useId, useLayoutEffect, useRef, useState } from 'react';
import { api, pathJoin } from '../api.js';
import { tr } from '../i18n.js';
import { ACCENT_PRESETS, errText, useStore } from '../store.jsx';
import { Icon } from '../components/Icon.jsx';
import { Logo } from '../components/Logo.jsx';
import { Modal } from '../components/Modal.jsx';
import { Spinner, TaskProgress } from '../components/Basics.jsx';
import { PICK, openFileDialog } from '../components/files.js';
import { SignInPanel } from '../pages/accounts/SignInPanel.jsx';

export const DATA_FOLDER_NAME = 'CorvaneClient';

// A read-only path scrolled to its end: the folder's own name is the part that tells one place
// from another.
function PathField({ id, value }) {
  const ref = useRef(null);
  useLayoutEffect(() => {
    const el = ref.current;
    const toEnd = () => {
      el.scrollLeft = el.scrollWidth;
    };
    toEnd();
    const ro = typeof ResizeObserver !== 'undefined' ? new ResizeObserver(toEnd) : null;
    ro?.observe(el);
    return () => ro?.disconnect();
  }, [value]);
  return <input ref={ref} id={id} className="input grow path-end" readOnly value={value} />;
}

export function Onboarding() {
  const { settings, saveSettings, reloadSettings, reloadInstances, reloadAccounts, activeAccount, accounts, toast } = useStore();
  const [step, setStep] = useState(1);
  const [moving, setMoving] = useState(false);
  const folderId = useId();
  const save = (patch) => saveSettings(patch).catch(() => {});

  // The data stays with the folder: a new place is reached by moving, never by pointing away.
  const changeFolder = async () => {
    const chosen = await openFileDialog(PICK.dataFolder, { defaultPath: settings.dataDir }).catch(() => null);
    if (!chosen) return;
    setMoving(true);
    try {
      const dest = await pathJoin(chosen, DATA_FOLDER_NAME);
      await api.moveDataDir(dest);
      await reloadSettings();
    } catch (e) {
      toast(errText(e), 'error');
    } finally {
      setMoving(false);
      reloadInstances();
      reloadAccounts();
    }
  };

  return (
    // The foot lies outside the scrolling body, so its buttons show at the window's least size.
    <Modal
      bare
      className="onboarding"
      overlayClassName="onboarding-overlay"
      footer={
        step === 1 ? (
          <button className="btn primary" disabled={moving} onClick={() => setStep(2)}>
            {tr('Pokračovat', 'Continue')}
          </button>
        ) : (
          <>
            <button className="btn ghost" onClick={() => setStep(1)}>
              {tr('Zpět', 'Back')}
            </button>
            <button className="btn primary" onClick={() => save({ onboarded: true })}>
              {accounts.length > 0 ? tr('Hotovo', 'Done') : tr('Přeskočit', 'Skip')}
            </button>
          </>
        )
      }
    >
      {step === 1 ? (
        <div className="modal-body">
          <div className="ob-hero">
            <Logo size={64} />
            <h1>
              {tr('Vítej v', 'Welcome to')} Corvane <span className="accent">Client</span>
            </h1>
            <p className="muted">
              {tr('Launcher pro natáčení — čistý, rychlý, s maximem FPS.', 'A launcher for content creators — clean, fast, with maximum FPS.')}
            </p>
          </div>
          <div className="field">
            <label>Jazyk / Language</label>
            <div className="row">
              <button className={settings.language !== 'en' ? 'chip on' : 'chip'} onClick={() => save({ language: 'cs' })}>
                Čeština
              </button>
              <button className={settings.language === 'en' ? 'chip on' : 'chip'} onClick={() => save({ language: 'en' })}>
                English
              </button>
            </div>
          </div>
          <div className="field">
            <label>
              {tr('Barva launcheru (později i vlastní hex v Nastavení)', 'Launcher colour (a custom hex is available later in Settings)')}
            </label>
            <div className="row swatches">
              {ACCENT_PRESETS.map((p) => (
                <button
                  key={p.hex}
                  className={settings.accentColor?.toLowerCase() === p.hex ? 'swatch on' : 'swatch'}
                  style={{ background: p.hex }}
                  title={tr(p.cs, p.en)}
                  aria-label={tr(p.cs, p.en)}
                  onClick={() => save({ accentColor: p.hex })}
                />
              ))}
            </div>
          </div>
          <div className="field">
            <label htmlFor={folderId}>{tr('Kam ukládat hru, mody a světy', 'Where to store the game, mods and worlds')}</label>
            <div className="row">
              <PathField id={folderId} value={settings.dataDir ?? ''} />
              <button className="btn" disabled={moving} onClick={changeFolder}>
                {moving ? <Spinner /> : <Icon name="folder" size={16} />}
                {tr('Změnit', 'Change')}
              </button>
            </div>
            {moving && <TaskProgress task="move-data" />}
            <p className="muted small">
              {tr(
                'Počítej s pár GB na každou verzi. Pokud máš málo místa na systémovém disku, vyber jiný.',
                'Expect a few GB per game version. If your system drive is low on space, pick another one.',
              )}
            </p>
          </div>
        </div>
      ) : (
        <div className="modal-body">
          <h2>{tr('Přidej účet', 'Add an account')}</h2>
          <p className="muted">
            {tr('Přihlas se svým Microsoft účtem, se kterým hraješ Minecraft.', 'Sign in with the Microsoft account you play Minecraft with.')}
          </p>
          <SignInPanel compact />
          {activeAccount && (
            <div className="callout">
              {tr('Účet', 'Account')} <b>{activeAccount.username}</b> {tr('je připravený.', 'is ready.')}
            </div>
          )}
        </div>
      )}
    </Modal>
  );
}
