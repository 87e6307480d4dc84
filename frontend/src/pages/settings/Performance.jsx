import { useEffect, useState } from 'react';
import { api } from '../../api.js';
import { plural, tr } from '../../i18n.js';
import { useStore } from '../../store.jsx';
import { Icon } from '../../components/Icon.jsx';
import { Select } from '../../components/Select.jsx';
import { Switch } from '../../components/Basics.jsx';
import { ramMax } from '../instance/SettingsTab.jsx';
import { RowInput, SetRow } from './parts.jsx';

// A resolution field as stored: a whole positive number, else the default.
export const sizeOr = (text, fallback) => {
  const n = Math.round(Number(text));
  return Number.isFinite(n) && n > 0 ? n : fallback;
};

// The CPU's threads as a count with its word.
const threadsText = (n) => plural(n, ['{n} vlákno', '{n} vlákna', '{n} vláken'], ['{n} thread', '{n} threads']);

// The graphics cards found, or a plain word that none was (the probe answers an empty list).
export const gpuText = (gpus) => {
  const list = (Array.isArray(gpus) ? gpus : []).filter(Boolean);
  return list.length ? list.join(', ') : tr('Žádná nenalezena', 'None found');
};

function Hardware() {
  const { settings, saveSettings, system } = useStore();
  const [hw, setHw] = useState(null);
  useEffect(() => {
    let live = true;
    // A failed probe looked for nothing: its tiles keep "…" rather than saying nothing was found.
    api.hardwareInfo().then(
      (h) => live && setHw(h ?? {}),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);
  const rec = system?.recommendedRamMb ?? 4096;
  const threads = hw?.threads;
  return (
    <div className="card pad hw-card">
      <div className="row">
        <Icon name="cpu" size={20} />
        <b className="grow">{tr('Tvůj počítač', 'Your PC')}</b>
        {settings.ramMb !== rec && (
          <button className="btn sm primary" onClick={() => saveSettings({ ramMb: rec, gc: 'auto' }).catch(() => {})}>
            {tr('Použít doporučené', 'Use recommended')} ({Math.round(rec / 1024)} GB RAM)
          </button>
        )}
      </div>
      <div className="hw-tiles">
        <div className="hw-tile">
          <span className="muted small">{tr('Procesor', 'CPU')}</span>
          <b>{hw ? hw.cpu || tr('Nezjištěn', 'Unknown') : '…'}</b>
          {threads != null && <span className="muted small">{threadsText(threads)}</span>}
        </div>
        <div className="hw-tile">
          <span className="muted small">{tr('Grafika', 'GPU')}</span>
          <b>{hw ? gpuText(hw.gpus) : '…'}</b>
        </div>
        <div className="hw-tile">
          <span className="muted small">RAM</span>
          <b>{system ? `${Math.round(system.totalRamMb / 1024)} GB` : '…'}</b>
          <span className="muted small">
            {tr('hře doporučeno', 'recommended for the game')} {Math.round(rec / 1024)} GB
          </span>
        </div>
      </div>
      {threads != null && threads <= 8 && (
        <p className="muted small">
          {tr(
            `Máš ${threadsText(threads)} procesoru. Nejvíc FPS ti vezme Distant Horizons — na hraní zapni u instance Lehký režim a v OBS nahrávej přes NVENC (grafika), ne x264 (procesor).`,
            `Your CPU has ${threadsText(threads)}. Distant Horizons costs the most FPS — turn on Light mode on the instance for normal play, and record in OBS with NVENC (GPU), not x264 (CPU).`,
          )}
        </p>
      )}
    </div>
  );
}

export function Performance() {
  const { settings, saveSettings, system } = useStore();
  const save = (patch) => saveSettings(patch).catch(() => {});
  const total = system?.totalRamMb ?? 16384;
  const rec = system?.recommendedRamMb ?? 4096;
  const ram = settings.ramMb || 4096;
  return (
    <>
      <Hardware />
      <div className="card pad">
        <SetRow
          title="Garbage collector"
          note={tr(
            'ZGC skoro úplně odstraní záseky při úklidu paměti (doporučuje ho i Distant Horizons). Funguje na Minecraftu 1.20.5+.',
            'ZGC almost completely removes stutters from memory cleanup (Distant Horizons recommends it too). Works on Minecraft 1.20.5+.',
          )}
        >
          <Select value={settings.gc} onChange={(e) => save({ gc: e.target.value })}>
            <option value="auto">{tr('Automaticky (doporučeno)', 'Automatic (recommended)')}</option>
            <option value="zgc">{tr('ZGC (plynulost)', 'ZGC (smoothness)')}</option>
            <option value="g1">{tr('G1 (klasický)', 'G1 (classic)')}</option>
          </Select>
        </SetRow>
        <SetRow
          column
          title={`${tr('Výchozí paměť (RAM)', 'Default memory (RAM)')}: ${(ram / 1024).toFixed(1)} GB`}
          note={tr(
            `PC má ${Math.round(total / 1024)} GB, doporučeno ${(rec / 1024).toFixed(1)} GB. Moc RAM = delší záseky při úklidu paměti.`,
            `Your PC has ${Math.round(total / 1024)} GB, recommended ${(rec / 1024).toFixed(1)} GB. Too much RAM = longer stutters during memory cleanup.`,
          )}
        >
          <input
            type="range"
            className="range"
            min={1024}
            max={ramMax(system?.totalRamMb)}
            step={512}
            value={ram}
            aria-label={tr('Výchozí paměť (RAM)', 'Default memory (RAM)')}
            onChange={(e) => save({ ramMb: Number(e.target.value) })}
          />
        </SetRow>
        <SetRow
          title={tr('Vyšší priorita hry', 'Higher game priority')}
          note={tr(
            'Systém dá Minecraftu přednost před ostatními programy (stabilnější FPS při nahrávání).',
            'The system gives Minecraft priority over other programs (steadier FPS while recording).',
          )}
        >
          <Switch checked={settings.highPriority} onChange={(v) => save({ highPriority: v })} />
        </SetRow>
        <SetRow title={tr('Výchozí rozlišení okna', 'Default window resolution')}>
          <div className="row">
            <input
              className="input num"
              type="number"
              min={1}
              aria-label={tr('Šířka', 'Width')}
              value={settings.width}
              onChange={(e) => save({ width: sizeOr(e.target.value, 1280) })}
            />
            <span className="muted">×</span>
            <input
              className="input num"
              type="number"
              min={1}
              aria-label={tr('Výška', 'Height')}
              value={settings.height}
              onChange={(e) => save({ height: sizeOr(e.target.value, 720) })}
            />
          </div>
        </SetRow>
        <SetRow
          column
          title={tr('Extra JVM argumenty (všechny instance)', 'Extra JVM arguments (all instances)')}
          note={tr(
            'Launcher už používá optimalizované flagy. Měň jen když víš, co děláš.',
            "The launcher already uses optimized flags. Only change this if you know what you're doing.",
          )}
        >
          <RowInput className="input mono wide" value={settings.jvmArgs} onChange={(e) => save({ jvmArgs: e.target.value })} />
        </SetRow>
      </div>
    </>
  );
}
