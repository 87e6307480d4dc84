// Small shared pieces: switch, empty state, skeleton list, progress bars, spinner.
import { createContext, useContext } from 'react';
import { useStore } from '../store.jsx';
import { Icon } from './Icon.jsx';
import { waitInPlace, waitShort, waitText } from './waits.js';

// The id of the visible title of the row a control sits in (a settings row, an option row): a
// control with no name of its own is named by it, as the eye reads the row.
export const RowLabel = createContext(null);

// `label` names the switch where no text beside it does; without it or a `title`, the row's title.
// `busy`: a change of it is under way (`describedBy` names what says so).
export function Switch({ checked, onChange, disabled, title, label, tabIndex, busy, describedBy }) {
  const row = useContext(RowLabel);
  return (
    <label className={busy ? 'switch busy' : 'switch'} title={title}>
      <input
        type="checkbox"
        aria-label={label}
        aria-labelledby={!label && !title && row ? row : undefined}
        aria-busy={busy || undefined}
        aria-describedby={describedBy}
        checked={!!checked}
        disabled={disabled}
        tabIndex={tabIndex}
        onChange={(e) => onChange && onChange(e.target.checked)}
      />
      <span className="track" />
    </label>
  );
}

export function Empty({ icon = 'box', title, text, extra }) {
  return (
    <div className="empty">
      <Icon name={icon} size={46} stroke={1.5} />
      {title && <b>{title}</b>}
      {text && <p>{text}</p>}
      {extra && <div className="empty-extra">{extra}</div>}
    </div>
  );
}

export const skeletonWidths = (i) => [40 + ((17 * i) % 35), 25 + ((11 * i) % 30)];

export function Skeleton({ rows = 4 }) {
  return (
    <div className="skel-list" aria-busy="true">
      {Array.from({ length: rows }, (_, i) => {
        const [a, b] = skeletonWidths(i);
        return (
          <div className="skel-row" key={i}>
            <div className="skeleton skel-box" />
            <div className="skel-lines">
              <div className="skeleton skel-bar" style={{ width: `${a}%` }} />
              <div className="skeleton skel-bar" style={{ width: `${b}%` }} />
            </div>
          </div>
        );
      })}
    </div>
  );
}

export const Spinner = () => <span className="spinner" aria-hidden="true" />;

export const progressPercent = (done, total) => (total > 0 ? Math.min(100, (done / total) * 100) : 0);

export function ProgressBar({ done = 0, total = 0 }) {
  const indet = total <= 1 && done === 0;
  return (
    <div className={indet ? 'progress indet' : 'progress'} role="progressbar">
      <i style={indet ? undefined : { width: `${progressPercent(done, total)}%` }} />
    </div>
  );
}

// "label…" plus the amount: megabytes above 100,000 units, else the plain counts.
export const progressAmount = (done, total) => {
  if (!(total > 1)) return '';
  if (total > 100000) return `${Math.round(done / 1048576)} / ${Math.round(total / 1048576)} MB`;
  return `${done} / ${total}`;
};

export function TaskProgress({ task }) {
  const { progress, waits } = useStore();
  const p = progress[task];
  // A job of an instance that waits for another shows its wait in place of its progress.
  const wait = p ? waitInPlace(waits[task], p) : null;
  if (wait) {
    return (
      <div className="task-progress task-wait" role="status">
        <div className="muted small" title={waitText(wait)}>
          {waitShort(wait)}…
        </div>
      </div>
    );
  }
  if (!p) return null;
  const amount = progressAmount(p.done, p.total);
  return (
    <div className="task-progress">
      <div className="muted small">
        {p.label}…{amount && ` ${amount}`}
      </div>
      <ProgressBar done={p.done} total={p.total} />
    </div>
  );
}
