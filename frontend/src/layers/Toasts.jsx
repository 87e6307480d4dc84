import { createPortal } from 'react-dom';
import { useStore } from '../store.jsx';
import { PixelIcon } from '../components/Icon.jsx';
import { ErrorNotice } from '../components/ErrorNotice.jsx';

// Portalled to the body beside the dialogs, so that toasts sit above every layer of the window.
export function Toasts() {
  const { toasts } = useStore();
  return createPortal(
    <div className="toasts" aria-live="polite">
      {toasts.map((t) => (
        <div key={t.id} className={`toast ${t.kind ?? 'info'}${t.icon ? ' has-icon' : ''}`}>
          {t.icon && <PixelIcon name={t.icon} size={22} />}
          {'error' in t ? (
            <ErrorNotice error={t.error} context={t.context} onRetry={t.retry} textClassName="toast-text" />
          ) : (
            <span className="toast-text">{t.text}</span>
          )}
        </div>
      ))}
    </div>,
    document.body,
  );
}
