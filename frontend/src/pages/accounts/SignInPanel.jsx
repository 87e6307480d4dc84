import { useRef, useState } from 'react';
import { api, clipboardWrite, opener } from '../../api.js';
import { tr } from '../../i18n.js';
import { useStore } from '../../store.jsx';
import { ErrorNotice } from '../../components/ErrorNotice.jsx';
import { Icon } from '../../components/Icon.jsx';
import { Spinner } from '../../components/Basics.jsx';

export const NAME_RULE = /^[A-Za-z0-9_]{3,16}$/;
export const cleanName = (s) => s.replace(/[^A-Za-z0-9_]/g, '').slice(0, 16);

export function MicrosoftMark({ size = 16 }) {
  const h = size / 2 - 1;
  return (
    <svg width={size} height={size} viewBox={`0 0 ${size} ${size}`} aria-hidden="true">
      <rect x="0" y="0" width={h} height={h} fill="#f25022" />
      <rect x={h + 2} y="0" width={h} height={h} fill="#7fba00" />
      <rect x="0" y={h + 2} width={h} height={h} fill="#00a4ef" />
      <rect x={h + 2} y={h + 2} width={h} height={h} fill="#ffb900" />
    </svg>
  );
}

// Microsoft device-code sign-in and the offline-account form; also the onboarding's compact panel.
export function SignInPanel({ compact }) {
  const { reloadAccounts, toast } = useStore();
  const [started, setStarted] = useState(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState(null);
  const [offlineOpen, setOfflineOpen] = useState(false);
  const [name, setName] = useState('');
  const [dropped, setDropped] = useState(false);
  const adding = useRef(false);
  const input = useRef(null);

  const signIn = async () => {
    setError(null);
    setBusy(true);
    try {
      const s = await api.msLoginStart();
      setStarted(s);
      clipboardWrite(s.userCode).catch(() => {});
      opener.openUrl(s.verificationUri).catch(() => {});
      const acc = await api.msLoginPoll(s.deviceCode, s.interval);
      reloadAccounts();
      toast(tr('Přihlášen jako', 'Signed in as') + ' ' + acc.username, 'success');
      setStarted(null);
    } catch (e) {
      setError({ error: e });
      setStarted(null);
    } finally {
      setBusy(false);
    }
  };

  // One add at a time: a second Enter or click while the first is on its way adds nothing more.
  const addOffline = async () => {
    if (!NAME_RULE.test(name) || adding.current) return;
    adding.current = true;
    setError(null);
    try {
      await api.addOffline(name);
      reloadAccounts();
      toast(tr(`Offline účet ${name} přidán`, `Offline account ${name} added`), 'success');
      setName('');
      setDropped(false);
      setOfflineOpen(false);
    } catch (e) {
      setError({ error: e });
    } finally {
      adding.current = false;
    }
  };
  const typeName = (text) => {
    const clean = cleanName(text);
    setName(clean);
    setDropped(clean !== text);
  };

  return (
    <div className={compact ? 'signin compact' : 'signin'}>
      {started ? (
        <div className="card pad waiting">
          <p>
            {tr(
              '1. V prohlížeči se otevřela stránka Microsoftu. 2. Vlož tento kód (už je ve schránce):',
              "1. A Microsoft page opened in your browser. 2. Enter this code (it's already in your clipboard):",
            )}
          </p>
          <div className="code-box selectable">{started.userCode}</div>
          <div className="row">
            <Spinner />
            <span className="muted">{tr('Čekám na přihlášení v prohlížeči…', 'Waiting for you to sign in in the browser…')}</span>
            <button className="btn sm" onClick={() => opener.openUrl(started.verificationUri).catch(() => {})}>
              {tr('Otevřít znovu', 'Open again')}
            </button>
            <button className="btn sm ghost" onClick={() => api.msLoginCancel().catch(() => {})}>
              {tr('Zrušit', 'Cancel')}
            </button>
          </div>
        </div>
      ) : (
        <>
          <button className="btn ms-btn" disabled={busy} onClick={signIn}>
            <MicrosoftMark />
            {tr('Přihlásit přes Microsoft', 'Sign in with Microsoft')}
          </button>
          {offlineOpen ? (
            <div className="card pad offline-form">
              <b>{tr('Offline účet', 'Offline account')}</b>
              <p className="muted small">
                {tr(
                  'Bez koupeného Minecraftu: singleplayer, LAN, sdílené světy a servery bez ověření. Přátelé a chat fungují s heslem k Corvane účtu.',
                  'Without owning Minecraft: singleplayer, LAN, shared worlds and servers without authentication. Friends and chat work with a Corvane account password.',
                )}
              </p>
              <div className="row">
                <input
                  ref={input}
                  autoFocus
                  className="input"
                  value={name}
                  placeholder={tr('Herní jméno (3–16 znaků)', 'Player name (3–16 characters)')}
                  aria-describedby="offline-name-rule"
                  onChange={(e) => typeName(e.target.value)}
                  onKeyDown={(e) => e.key === 'Enter' && addOffline()}
                />
                <button className="btn primary" disabled={!NAME_RULE.test(name)} onClick={addOffline}>
                  {tr('Přidat', 'Add')}
                </button>
                <button className="btn sm ghost" onClick={() => setOfflineOpen(false)}>
                  {tr('Zpět', 'Back')}
                </button>
              </div>
              <p id="offline-name-rule" className={dropped ? 'small name-rule dropped' : 'muted small name-rule'} role="status">
                {dropped
                  ? tr(
                      'Tenhle znak jméno mít nesmí: jen písmena A–Z bez diakritiky, číslice a podtržítko, 3–16 znaků.',
                      "A name can't hold that character: only letters A–Z without accents, digits and the underscore, 3–16 characters.",
                    )
                  : tr('Písmena A–Z bez diakritiky, číslice a podtržítko, 3–16 znaků.', 'Letters A–Z without accents, digits and the underscore, 3–16 characters.')}
              </p>
            </div>
          ) : (
            <button className="btn ghost offline-open" onClick={() => setOfflineOpen(true)}>
              <Icon name="user" size={16} />
              {tr('Nemáš koupený Minecraft? Přidat offline účet', "Don't own Minecraft? Add an offline account")}
            </button>
          )}
        </>
      )}
      {error && (
        <div className="callout red">
          <Icon name="alert" size={16} />
          <ErrorNotice error={error.error} />
        </div>
      )}
    </div>
  );
}
