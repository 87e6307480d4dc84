import { useEffect, useState } from 'react';
import { opener } from '../../api.js';
import { tr } from '../../i18n.js';
import { useStore } from '../../store.jsx';
import { CURSEFORGE_CONSOLE_URL } from '../../config.js';
import { Icon } from '../../components/Icon.jsx';
import { Switch } from '../../components/Basics.jsx';
import { SetRow } from './parts.jsx';

// A secret the page is never given: it shows only whether one is stored, saves what the user
// types (the typed text is forgotten once saved) and can remove the stored one.
export function SecretField({ isSet, onSave, placeholder }) {
  const [text, setText] = useState('');
  const [shown, setShown] = useState(false);
  useEffect(() => setText(''), [isSet]);
  const save = (value) => Promise.resolve(onSave(value)).then(() => setText(''), () => {});
  return (
    <div className="row secret-field">
      <input
        className="input mono grow"
        type={shown ? 'text' : 'password'}
        autoComplete="off"
        spellCheck={false}
        placeholder={isSet ? tr('Uloženo — napiš nový, chceš-li ho změnit', 'Saved — type a new one to replace it') : placeholder}
        value={text}
        onChange={(e) => setText(e.target.value)}
      />
      <button className="btn icon sm ghost" aria-label={shown ? tr('Skrýt', 'Hide') : tr('Zobrazit', 'Show')} title={shown ? tr('Skrýt', 'Hide') : tr('Zobrazit', 'Show')} onClick={() => setShown((s) => !s)}>
        <Icon name={shown ? 'eyeoff' : 'eye'} size={15} />
      </button>
      {text.trim() !== '' && (
        <button className="btn sm primary" onClick={() => save(text.trim())}>
          {tr('Uložit', 'Save')}
        </button>
      )}
      {isSet && text === '' && (
        <button className="btn sm ghost" onClick={() => save('')}>
          {tr('Odebrat', 'Remove')}
        </button>
      )}
    </div>
  );
}

export function Integrations() {
  const { settings, saveSettings, system } = useStore();
  const save = (patch) => saveSettings(patch).catch(() => {});
  // Only a build that carries a key may say so.
  const builtIn = !!system?.hasCfKey;
  return (
    <div className="card pad">
      <SetRow
        column
        title={tr('CurseForge API klíč', 'CurseForge API key')}
        note={
          <>
            {tr('Zdarma na', 'Free at')}{' '}
            <a
              href={CURSEFORGE_CONSOLE_URL}
              onClick={(e) => {
                e.preventDefault();
                opener.openUrl(CURSEFORGE_CONSOLE_URL).catch(() => {});
              }}
            >
              console.curseforge.com
            </a>{' '}
            →{' '}
            {builtIn
              ? tr(
                  'API keys. Corvane Client má klíč zabudovaný — sem vlož jen vlastní, pokud ho chceš použít místo něj.',
                  'API keys. Corvane Client has a key built in — only put your own here if you want to use it instead.',
                )
              : tr(
                  'API keys. Tahle verze Corvane Clientu klíč zabudovaný nemá — bez vlastního klíče hledání na CurseForge nefunguje.',
                  "API keys. This build of Corvane Client has no key built in — CurseForge search needs your own key.",
                )}
          </>
        }
      >
        <SecretField isSet={!!settings.curseforgeKeySet} placeholder="$2a$10$…" onSave={(k) => saveSettings({ curseforgeKey: k })} />
      </SetRow>
      <SetRow
        title="Discord status"
        note={tr(
          'Ukáže na Discordu „Hraje Corvane Client“, verzi a co zrovna hraješ.',
          'Shows “Playing Corvane Client” on Discord, with the version and what you\'re playing.',
        )}
      >
        <Switch checked={settings.discordRpc} onChange={(v) => save({ discordRpc: v })} />
      </SetRow>
    </div>
  );
}
