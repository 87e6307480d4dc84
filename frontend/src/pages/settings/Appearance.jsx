import { useEffect, useState } from 'react';
import { tr } from '../../i18n.js';
import { ACCENT_PRESETS, BG_STYLES, THEME_PRESETS, parseHexColor, useStore } from '../../store.jsx';
import { Icon } from '../../components/Icon.jsx';
import { Switch } from '../../components/Basics.jsx';
import { SetRow } from './parts.jsx';

const DEFAULT_ACCENT = '#e11d38';
const styleOf = (key) => BG_STYLES.find((s) => s.key === key) ?? BG_STYLES[1];

// The hex field follows the stored colour unless the typed text already means it, so a six-digit
// code can be typed key by key although its first three digits are written on the way.
export function HexField({ stored, onValid }) {
  const [text, setText] = useState(stored ?? '');
  useEffect(() => {
    setText((t) => (parseHexColor(t) === stored ? t : stored ?? ''));
  }, [stored]);
  const invalid = text !== '' && parseHexColor(text) === undefined;
  return (
    <div className="hex-field">
      <input
        className={invalid ? 'input mono invalid' : 'input mono'}
        maxLength={7}
        placeholder="#e11d38"
        value={text}
        onChange={(e) => {
          const t = e.target.value;
          setText(t);
          const c = parseHexColor(t);
          if (c !== undefined) onValid(c);
        }}
      />
      {invalid && <div className="hint red">{tr('Neplatný hex kód — použij formát #rrggbb.', 'Invalid hex code — use the #rrggbb format.')}</div>}
    </div>
  );
}

export function Appearance() {
  const { settings, saveSettings } = useStore();
  const save = (patch) => saveSettings(patch).catch(() => {});
  const accent = parseHexColor(settings.accentColor);
  return (
    <div className="card pad">
      <SetRow
        column
        title={tr('Motiv', 'Theme')}
        note={tr('Barvy celého launcheru. Barvu a pozadí můžeš níž ještě doladit.', 'Colours of the whole launcher. Fine-tune the colour and background below.')}
      >
        <div className="theme-grid">
          {THEME_PRESETS.map((p) => {
            const s = styleOf(p.bgStyle);
            const on = settings.bgStyle === p.bgStyle && accent === p.accent;
            return (
              <button
                key={p.id}
                className={on ? 'theme-swatch on' : 'theme-swatch'}
                style={{ background: s.colors['--bg-2'], '--sw': p.accent, borderColor: on ? p.accent : undefined }}
                onClick={() => save({ accentColor: p.accent, bgStyle: p.bgStyle })}
              >
                <span className="theme-panel" style={{ background: s.colors['--panel-2'] }}>
                  <i style={{ background: p.accent }} />
                </span>
                <b>{p.name}</b>
              </button>
            );
          })}
        </div>
      </SetRow>
      <SetRow
        column
        title={tr('Barva launcheru', 'Launcher colour')}
        note={tr('Vyber předvolbu, nebo zadej vlastní hex kód (např. #3b82f6).', 'Pick a preset or enter your own hex code (e.g. #3b82f6).')}
      >
        <div className="row">
          {ACCENT_PRESETS.map((p) => (
            <button
              key={p.hex}
              className={accent === p.hex ? 'accent-sq on' : 'accent-sq'}
              style={{ background: p.hex }}
              title={tr(p.cs, p.en)}
              aria-label={tr(p.cs, p.en)}
              onClick={() => save({ accentColor: p.hex })}
            />
          ))}
          <input
            type="color"
            className="color-pick"
            aria-label={tr('Vybrat barvu', 'Pick a colour')}
            title={tr('Vybrat barvu', 'Pick a colour')}
            value={accent ?? DEFAULT_ACCENT}
            onChange={(e) => save({ accentColor: e.target.value })}
          />
          <HexField stored={settings.accentColor} onValid={(c) => save({ accentColor: c })} />
        </div>
      </SetRow>
      <SetRow
        column
        title={tr('Pozadí', 'Background')}
        note={tr('OLED černá šetří oči v noci a vypadá nejčistěji na záznamu.', 'OLED black is easy on the eyes at night and looks cleanest on recordings.')}
      >
        <div className="row">
          {BG_STYLES.map((s) => (
            <button key={s.key} className={settings.bgStyle === s.key ? 'chip on' : 'chip'} onClick={() => save({ bgStyle: s.key })}>
              <i className="bg-sample" style={{ background: s.colors['--panel-2'] }} />
              {tr(s.cs, s.en)}
            </button>
          ))}
        </div>
      </SetRow>
      <SetRow title={tr('Náhled', 'Preview')}>
        {/* A picture of the controls: hidden from screen readers, so none of it is a Tab stop either. */}
        <div className="row preview-row" aria-hidden="true">
          <button className="btn primary sm" tabIndex={-1}>
            <Icon name="play" size={14} />
            {tr('Hrát', 'Play')}
          </button>
          <span className="chip on">{tr('Zapnuto', 'On')}</span>
          <Switch checked onChange={() => {}} tabIndex={-1} />
          <span className="badge rec">● REC</span>
        </div>
      </SetRow>
    </div>
  );
}
