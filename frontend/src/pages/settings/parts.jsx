// Building blocks of the settings page: a titled row with its control, segmented choices and a
// slider that is shown live while dragged and written on release.
import { useContext, useId, useState } from 'react';
import { normalizeUiOptions, useStore } from '../../store.jsx';
import { RowLabel } from '../../components/Basics.jsx';

// The row's title names the control in it that has no name of its own (see RowLabel).
export function SetRow({ title, note, children, column, className }) {
  const titleId = useId();
  return (
    <div className={['set-row', column && 'column', className].filter(Boolean).join(' ')}>
      <div className="set-text">
        <b id={titleId}>{title}</b>
        {note && <div className="muted small">{note}</div>}
      </div>
      <div className="set-control">
        <RowLabel.Provider value={titleId}>{children}</RowLabel.Provider>
      </div>
    </div>
  );
}

// A text field named by the title of its row.
export function RowInput(props) {
  return <input aria-labelledby={useContext(RowLabel) ?? undefined} {...props} />;
}

export function Segments({ value, options, onChange, disabled }) {
  return (
    <div className="seg">
      {options.map(([v, label]) => (
        <button key={v} className={value === v ? 'on' : ''} disabled={disabled} onClick={() => value !== v && onChange(v)}>
          {label}
        </button>
      ))}
    </div>
  );
}

// Writes one interface option; the rest of `ui` goes back normalised.
export function useUiWriter() {
  const { settings, saveSettings } = useStore();
  const ui = normalizeUiOptions(settings?.ui);
  const writeUi = (patch) => saveSettings({ ui: { ...ui, ...patch } }).catch(() => {});
  return { ui, writeUi };
}

// A range input whose value is held while dragged and handed to `onRelease` when let go.
export function ReleaseSlider({ value, min, max, step, onRelease, label, pending, setPending, name }) {
  const shown = pending[name] ?? value;
  const release = () => {
    if (pending[name] === undefined) return;
    onRelease(pending[name]);
  };
  return (
    <input
      type="range"
      className="range"
      min={min}
      max={max}
      step={step}
      value={shown}
      aria-label={label}
      onChange={(e) => setPending((p) => ({ ...p, [name]: Number(e.target.value) }))}
      onPointerUp={release}
      onKeyUp={release}
    />
  );
}

// Pending slider values, dropped whenever an interface option is written.
export function usePending(ui) {
  const [pending, setPending] = useState({});
  const [seen, setSeen] = useState(ui);
  if (seen !== ui && JSON.stringify(seen) !== JSON.stringify(ui)) {
    setSeen(ui);
    setPending({});
  }
  return [pending, setPending];
}
