import { tr } from '../../i18n.js';
import { useStore } from '../../store.jsx';
import { Icon } from '../../components/Icon.jsx';
import { Logo } from '../../components/Logo.jsx';

export function About() {
  const { system, checkUpdate, saveSettings } = useStore();
  return (
    <div className="card pad about">
      <div className="row">
        <Logo size={44} />
        <div className="grow">
          <div className="about-name">
            Corvane <span className="accent">Client</span>
          </div>
          <div className="muted small">{system?.version ?? ''}</div>
        </div>
      </div>
      <p className="muted">
        {tr(
          'Launcher pro natáčení. Mody z Modrinthu a CurseForge, Java z Eclipse Temurin.',
          'A launcher for content creators. Mods from Modrinth and CurseForge, Java from Eclipse Temurin.',
        )}
      </p>
      <div className="row">
        <button className="btn" onClick={() => checkUpdate(true)}>
          <Icon name="refresh" size={16} />
          {tr('Zkontrolovat aktualizace', 'Check for updates')}
        </button>
        <button className="btn ghost" onClick={() => saveSettings({ onboarded: false }).catch(() => {})}>
          <Icon name="sparkles" size={16} />
          {tr('Průvodce nastavením', 'Setup guide')}
        </button>
      </div>
    </div>
  );
}
