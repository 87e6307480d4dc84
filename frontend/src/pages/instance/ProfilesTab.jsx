import { useState } from 'react';
import { api } from '../../api.js';
import { plural, tr } from '../../i18n.js';
import { errText, useStore } from '../../store.jsx';
import { Icon } from '../../components/Icon.jsx';
import { Empty } from '../../components/Basics.jsx';

export function ProfilesTab({ inst, refetch }) {
  const { toast } = useStore();
  const [name, setName] = useState('');
  const [busy, setBusy] = useState(false);
  const profiles = inst.modProfiles && typeof inst.modProfiles === 'object' ? inst.modProfiles : {};
  const names = Object.keys(profiles);

  const run = async (call, message, after) => {
    setBusy(true);
    try {
      await call();
      toast(message, 'success');
      if (after) after();
      await refetch();
    } catch (e) {
      toast(errText(e), 'error');
    } finally {
      setBusy(false);
    }
  };
  const saveNew = () => {
    const n = name.trim();
    if (!n) return;
    run(() => api.saveModProfile(inst.id, n), tr(`Profil ${n} uložen`, `Profile ${n} saved`), () => setName(''));
  };

  return (
    <div className="tab-pane">
      <div className="callout">
        <Icon name="info" size={16} />
        <span>
          {tr(
            'Profil = uložená sada zapnutých modů. Například „Natáčení“ (Flashback, Iris, Distant Horizons) a „Hraní“ (jen FPS mody). Přepneš jedním klikem, nic se nemaže.',
            'A profile is a saved set of enabled mods. For example “Recording” (Flashback, Iris, Distant Horizons) and “Playing” (FPS mods only). Switch with one click, nothing gets deleted.',
          )}
        </span>
      </div>
      <div className="row profile-new">
        <input
          className="input grow"
          value={name}
          placeholder={tr('Název profilu (např. Natáčení)', 'Profile name (e.g. Recording)')}
          onChange={(e) => setName(e.target.value)}
          onKeyDown={(e) => e.key === 'Enter' && saveNew()}
        />
        <button className="btn primary" disabled={busy || !name.trim()} onClick={saveNew}>
          <Icon name="plus" size={16} />
          {tr('Uložit aktuální mody jako profil', 'Save current mods as a profile')}
        </button>
      </div>
      {names.length === 0 ? (
        <Empty
          icon="layers"
          title={tr('Žádné profily', 'No profiles')}
          text={tr('Zapni mody, které chceš, a ulož je jako profil.', 'Enable the mods you want and save them as a profile.')}
        />
      ) : (
        <div className="list">
          {names.map((n) => {
            const count = Array.isArray(profiles[n]) ? profiles[n].length : 0;
            return (
              <div key={n} className="list-row">
                <Icon name="layers" size={18} />
                <div className="grow">
                  <b>{n}</b>
                  <div className="muted small">
                    {plural(count, ['{n} zapnutý mod', '{n} zapnuté mody', '{n} zapnutých modů'], ['{n} enabled mod', '{n} enabled mods'])}
                  </div>
                </div>
                {inst.modProfile === n ? (
                  <span className="badge ok">{tr('Aktivní', 'Active')}</span>
                ) : (
                  <button
                    className="btn sm"
                    disabled={busy}
                    onClick={() => run(() => api.applyModProfile(inst.id, n), tr(`Přepnuto na ${n}`, `Switched to ${n}`))}
                  >
                    {tr('Přepnout', 'Switch')}
                  </button>
                )}
                <button
                  className="btn icon sm ghost"
                  disabled={busy}
                  title={tr('Přepsat aktuálním stavem', 'Overwrite with current state')}
                  aria-label={tr('Přepsat aktuálním stavem', 'Overwrite with current state')}
                  onClick={() => run(() => api.saveModProfile(inst.id, n), tr(`Profil ${n} přepsán`, `Profile ${n} overwritten`))}
                >
                  <Icon name="refresh" size={15} />
                </button>
                <button
                  className="btn icon sm ghost danger"
                  disabled={busy}
                  title={tr('Smazat', 'Delete')}
                  aria-label={tr('Smazat', 'Delete')}
                  onClick={() => run(() => api.deleteModProfile(inst.id, n), tr('Smazáno', 'Deleted'))}
                >
                  <Icon name="trash" size={15} />
                </button>
              </div>
            );
          })}
        </div>
      )}
    </div>
  );
}
