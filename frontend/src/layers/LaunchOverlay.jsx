import { useEffect, useState } from 'react';
import { fileSrc } from '../api.js';
import { tr } from '../i18n.js';
import { LOADER_LABEL, useStore } from '../store.jsx';
import { Icon, PixelIcon } from '../components/Icon.jsx';
import { InstanceGlyph, parseIconText } from '../components/InstanceIcon.jsx';
import { ProgressBar, progressAmount } from '../components/Basics.jsx';
import { jobName, waitInPlace } from '../components/waits.js';

export const TIPS = [
  ['Zapni Režim natáčení v nastavení instance — vypne houpání kamery a zkreslení obrazu.', 'Turn on Recording mode in the instance settings — it removes view bobbing and screen distortion.'],
  ['Lehký režim vypne Distant Horizons a další náročné mody, když jen hraješ.', "Light mode turns off Distant Horizons and other heavy mods when you're just playing."],
  ['Soubory .jar a .zip můžeš do launcheru rovnou přetáhnout myší.', 'You can drag .jar and .zip files straight into the launcher.'],
  ['Profily modů přepnou celou sadu modů jedním klikem.', 'Mod profiles switch a whole set of mods with one click.'],
  ['Flashback replaye najdeš na stránce Natáčení.', 'Your Flashback replays are on the Recording page.'],
  ['Kamarádovi pošleš stejné mody přes sdílecí kód v nastavení instance.', 'Send a friend the same mods with a share code from the instance settings.'],
  ['Když hra spadne, zkus tlačítko Automaticky opravit.', 'If the game crashes, try the Fix automatically button.'],
];

// Chosen once per page load; the next launch continues from the tip last shown.
let tipIndex = Math.floor(Math.random() * TIPS.length);

export function LaunchOverlay() {
  const { launching, instances, progress, waits, dismissLaunch } = useStore();
  const [tip, setTip] = useState(tipIndex);
  useEffect(() => {
    if (!launching) return undefined;
    const t = setInterval(() => {
      tipIndex = (tipIndex + 1) % TIPS.length;
      setTip(tipIndex);
    }, 5000);
    return () => clearInterval(t);
  }, [launching]);
  if (!launching) return null;
  const inst = instances.find((i) => i.id === launching.id);
  const p = progress[launching.id];
  // The start waits for another job of the instance (a restore, an install): it says for which, in
  // place of its steps, until it goes on. The start holding the instance waits for nothing.
  const wait = waits[launching.id];
  const waiting = wait && wait.holder !== 'launch_instance' ? waitInPlace(wait, p) : null;
  const { base } = parseIconText(inst?.icon);
  return (
    <div className="launch-overlay" role="status" aria-live="polite">
      <div className="launch-card">
        {launching.started ? (
          <div className="launch-done">
            <Icon name="check" size={52} stroke={3} />
          </div>
        ) : (
          <div className="launch-ring">
            {inst && base.startsWith('img:') ? (
              <img src={fileSrc(base.slice(4))} alt="" />
            ) : inst ? (
              <InstanceGlyph icon={inst.icon} template={inst.template} size={40} />
            ) : (
              <Icon name="play" size={40} />
            )}
          </div>
        )}
        <h2>{launching.started ? tr('Hra běží!', 'Game started!') : inst ? inst.name : tr('Spouštím', 'Starting')}</h2>
        {inst && (
          <div className="muted">
            {LOADER_LABEL[inst.loader] ?? inst.loader} {inst.mcVersion}
          </div>
        )}
        {!launching.started && (
          <>
            <div className="launch-step">
              {waiting
                ? tr(`Čekám, až skončí ${jobName(waiting.holder)}`, `Waiting for ${jobName(waiting.holder)} to finish`)
                : p?.label || tr('Připravuji', 'Preparing')}
              …{!waiting && p && progressAmount(p.done, p.total) && ` ${progressAmount(p.done, p.total)}`}
            </div>
            <ProgressBar done={p && !waiting ? p.done : 0} total={p && !waiting ? p.total : 1} />
            <div className="launch-tip" key={tip}>
              <PixelIcon name="torch" size={18} />
              <span>{tr(TIPS[tip][0], TIPS[tip][1])}</span>
            </div>
            <button className="btn ghost sm" onClick={dismissLaunch}>
              {tr('Skrýt', 'Hide')}
            </button>
          </>
        )}
      </div>
    </div>
  );
}
