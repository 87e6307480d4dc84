import { useState } from 'react';
import { tr } from '../i18n.js';
import { useStore } from '../store.jsx';
import { shownText } from '../streamer.js';
import { describeError } from './errors.js';

// A failure as the user meets it: the sentence of describeError, a retry where the caller offers
// one and the failure may pass, and the technical text behind a "details" toggle. `callout`
// draws it as a red callout (pages); without it, it fits inside a toast or a dialog.
// `textClassName` adds the host's own class to the sentence (a toast's text). `action` ({label,
// run}) is the way out the caller knows of, such as the page where the missing thing is added.
export function ErrorNotice({ error, context, onRetry, callout, textClassName, action }) {
  const [open, setOpen] = useState(false);
  // Outside the main page's state (the logs window) nothing is hidden.
  const streamer = !!useStore()?.settings?.streamerMode;
  const d = describeError(error, context);
  const retry = onRetry && d.retryable;
  return (
    <div className={callout ? 'callout red error-notice' : 'error-notice'} role={callout ? 'alert' : undefined}>
      <span className={textClassName ? `error-notice-text ${textClassName}` : 'error-notice-text'}>{shownText(d.text, streamer)}</span>
      {(retry || d.details || action) && (
        <span className="error-notice-actions">
          {action && (
            <button type="button" className="btn sm" onClick={action.run}>
              {action.label}
            </button>
          )}
          {retry && (
            <button type="button" className="btn sm" onClick={onRetry}>
              {tr('Zkusit znovu', 'Try again')}
            </button>
          )}
          {d.details && (
            <button type="button" className="btn sm ghost" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
              {open ? tr('Skrýt podrobnosti', 'Hide details') : tr('Podrobnosti', 'Details')}
            </button>
          )}
        </span>
      )}
      {open && d.details && <pre className="error-notice-details">{d.details}</pre>}
    </div>
  );
}
