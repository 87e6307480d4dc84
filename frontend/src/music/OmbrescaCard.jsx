// The companion app's connection card for the settings page's Music section.
import { useEffect, useState } from 'react';
import { media, ombresca, opener } from '../api.js';
import { tr } from '../i18n.js';
import { errText } from '../format.js';
import { useStore } from '../store.jsx';
import { Icon } from '../components/Icon.jsx';
import { applyPolledStatus, startCompanion, useCompanion } from './companionStore.js';

// The companion application's public project page.
export const OMBRESCA_PAGE = 'https://ombresca.app';

export const SCOPE_LABELS = {
  'player:read': ['Co hraje', "What's playing"],
  'player:control': ['Ovládání', 'Control'],
  'queue:read': ['Fronta', 'Queue'],
  'queue:write': ['Přidávání do fronty', 'Adding to queue'],
  search: ['Hledání', 'Search'],
  'library:read': ['Playlisty', 'Playlists'],
  'lyrics:read': ['Texty písní', 'Lyrics'],
};
export const scopeLabel = (scope) => (SCOPE_LABELS[scope] ? tr(...SCOPE_LABELS[scope]) : scope);

export const statusText = (s) => {
  if (!s) return '';
  if (s.pending) return tr('Potvrď připojení v Ombrescau…', 'Confirm the connection in Ombresca…');
  if (s.connected) return tr(`Připojeno · Ombresca ${s.appVersion ?? ''}`, `Connected · Ombresca ${s.appVersion ?? ''}`).trim();
  if (s.registered) return s.available ? tr('Připojuji…', 'Connecting…') : tr('Ombresca neběží', "Ombresca isn't running");
  return s.available ? tr('Nepřipojeno', 'Not connected') : tr('Ombresca neběží nebo má vypnuté API', "Ombresca isn't running or its API is off");
};

// The message for a refused registration.
export const connectErrorText = (e) => {
  const text = errText(e);
  if (text.includes('denied')) return tr('Připojení jsi v Ombrescau odmítl. Zkusit znovu půjde za chvíli.', 'You declined in Ombresca. You can try again in a moment.');
  if (text.includes('blocked')) {
    return tr(
      'Corvane Client je v Ombrescau zablokovaný. Odblokuješ ho v Ombrescau: Nastavení → Připojené aplikace.',
      'Corvane Client is blocked in Ombresca. Unblock it in Ombresca: Settings → Connected apps.',
    );
  }
  if (text.includes('expired')) return tr('Žádost vypršela. Zkus to znovu a potvrď ji v Ombrescau.', 'The request expired. Try again and confirm it in Ombresca.');
  return text;
};

export function OmbrescaCard() {
  const { toast } = useStore();
  const { status } = useCompanion();
  const [connecting, setConnecting] = useState(false);
  useEffect(() => startCompanion(), []);

  const refresh = () => ombresca.status().then(applyPolledStatus, () => {});
  const connect = () => {
    setConnecting(true);
    ombresca
      .connect()
      .then(
        () => toast(tr('Ombresca je připojený', 'Ombresca is connected'), 'success', 'note'),
        (e) => toast(connectErrorText(e), 'error'),
      )
      .finally(() => {
        setConnecting(false);
        refresh();
      });
  };
  const disconnect = () =>
    ombresca
      .disconnect()
      .catch(() => {})
      .then(() => {
        toast(tr('Odpojeno od Ombrescau', 'Disconnected from Ombresca'), 'info');
        refresh();
      });
  const openApp = () => media.openMusicApp().catch((e) => toast(errText(e), 'error'));

  const dot = ['obk-dot', status?.connected && 'on', status?.pending && 'wait'].filter(Boolean).join(' ');
  const scopes = status?.connected ? (status.grantedScopes ?? []) : [];
  return (
    <div className="obk-card card">
      <div className="obk-hero">
        <div className="obk-logo">
          <Icon name="music" size={24} />
        </div>
        <div className="obk-main">
          <div className="obk-id">
            <b>Ombresca</b>
            <small>{tr('Přehrávač hudby doporučený pro nejlepší zážitek s Corvane Clientem', 'The music player recommended for the best experience with Corvane Client')}</small>
          </div>
          <div className="obk-status">
            <span className={dot} />
            <span>{statusText(status)}</span>
          </div>
        </div>
      </div>
      <p className="obk-about">
        {tr(
          'Po připojení uvidíš v přehrávači launcheru frontu, hledání písniček, playlisty a text písně, který běží s hudbou. Bez připojení launcher ukazuje jen to, co hraje, přes systémové ovládání médií.',
          "Once connected, the launcher's player shows your queue, song search, playlists and lyrics that follow the music. Without it the launcher only shows what's playing, through the system media controls.",
        )}
      </p>
      {scopes.length > 0 && (
        <div className="obk-scopes">
          {scopes.map((s) => (
            <span key={s} className="chip on">
              <Icon name="check" size={12} />
              {scopeLabel(s)}
            </span>
          ))}
        </div>
      )}
      <div className="obk-actions">
        {status?.registered ? (
          <button className="btn" onClick={disconnect}>
            {tr('Odpojit od Ombrescau', 'Disconnect from Ombresca')}
          </button>
        ) : (
          <button
            className={status?.pending ? 'btn primary pending' : 'btn primary'}
            disabled={connecting || !!status?.pending || !status?.available}
            onClick={connect}
          >
            {status?.pending ? tr('Čekám na potvrzení v Ombrescau…', 'Waiting for Ombresca…') : tr('Připojit Ombresca', 'Connect Ombresca')}
          </button>
        )}
        <button className="btn ghost" onClick={openApp}>
          {tr('Otevřít Ombresca', 'Open Ombresca')}
        </button>
        <a
          className="obk-credit"
          href={OMBRESCA_PAGE}
          onClick={(e) => {
            e.preventDefault();
            opener.openUrl(OMBRESCA_PAGE).catch(() => {});
          }}
        >
          {tr('Používá Ombresca', 'Uses Ombresca')}
        </a>
      </div>
    </div>
  );
}
