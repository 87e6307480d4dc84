import { useState } from 'react';
import { api, clipboardWrite } from '../api.js';
import { tr } from '../i18n.js';
import { errText, useStore } from '../store.jsx';
import { Icon } from '../components/Icon.jsx';
import { Modal } from '../components/Modal.jsx';
import { Spinner } from '../components/Basics.jsx';
import { openPath } from '../components/files.js';

export function CrashDialog() {
  const { crash, clearCrash, instances, go, toast, toastError, play } = useStore();
  const [fixing, setFixing] = useState(false);
  if (!crash || !crash.crash) return null;
  const report = crash.crash;
  const inst = instances.find((i) => i.id === crash.instance);
  const excerpt = Array.isArray(report.excerpt) ? report.excerpt : [];

  const copyLog = () =>
    api.logs(crash.instance).then(
      (lines) =>
        clipboardWrite((lines ?? []).join('\n')).then(
          () => toast(tr('Log zkopírován', 'Log copied'), 'success'),
          (e) => toastError(e, { what: tr('Log se nepodařilo zkopírovat', "Couldn't copy the log") }),
        ),
      (e) => toast(errText(e), 'error'),
    );
  const fix = async () => {
    setFixing(true);
    try {
      const r = await api.repairCrash(crash.instance);
      const fixed = r?.fixed ?? [];
      if (fixed.length) {
        toast(tr('Opraveno', 'Fixed') + ':\n' + fixed.join('\n'), 'success');
        clearCrash();
        play(crash.instance);
      } else {
        toast(
          tr(
            'Automatická oprava nic nenašla. Zkus vypnout podezřelý mod v záložce Obsah.',
            'The automatic fix found nothing. Try disabling the suspected mod in the Content tab.',
          ),
          'error',
        );
      }
    } catch (e) {
      toast(errText(e), 'error');
    } finally {
      setFixing(false);
    }
  };
  const modded = inst && (inst.loader === 'fabric' || inst.loader === 'quilt');
  // Java refused to start (a bad JVM option, an impossible heap size): the game never ran, so
  // its mods are not the cause; the way out is the instance's Java settings.
  const javaStart = report.kind === 'java';
  const openTab = (tab) => {
    clearCrash();
    go({ page: 'instance', id: crash.instance, tab });
  };

  return (
    <Modal
      title={
        <span className="crash-title">
          <Icon name="alert" size={20} className="red" />
          {report.title}
        </span>
      }
      onClose={clearCrash}
      footer={
        <>
          <button className="btn" onClick={copyLog}>
            {tr('Kopírovat log', 'Copy log')}
          </button>
          {report.crashFile && (
            <button className="btn" onClick={() => openPath(report.crashFile).catch(() => {})}>
              {tr('Záznam o pádu', 'Crash report')}
            </button>
          )}
          {javaStart && inst && (
            <button className="btn primary" onClick={() => openTab('settings')}>
              {tr('Nastavení instance', 'Instance settings')}
            </button>
          )}
          {!javaStart && (
            <button className="btn" onClick={() => openTab('content')}>
              {tr('Upravit mody', 'Edit mods')}
            </button>
          )}
          {!javaStart && inst && modded && (
            <button className="btn primary" disabled={fixing} onClick={fix}>
              {fixing && <Spinner />}
              {tr('Automaticky opravit', 'Fix automatically')}
            </button>
          )}
          {!javaStart && inst && !modded && (
            <button
              className="btn primary"
              onClick={() => {
                clearCrash();
                play(crash.instance);
              }}
            >
              {tr('Zkusit znovu', 'Try again')}
            </button>
          )}
        </>
      }
    >
      <p>{report.detail}</p>
      {report.suspect && (
        <div className="callout red">
          {tr('Podezřelý mod', 'Suspected mod')}: <b>{report.suspect}</b>
        </div>
      )}
      {excerpt.length > 0 && (
        <div className="logbox crash-excerpt">
          {excerpt.map((l, i) => (
            <div key={i}>{l}</div>
          ))}
        </div>
      )}
      <p className="muted small">
        {inst ? inst.name : crash.instance} · {tr('kód ukončení', 'exit code')} {crash.code ?? '?'} · {tr('běželo', 'ran for')}{' '}
        {crash.seconds} s
      </p>
    </Modal>
  );
}
