import { useLayoutEffect, useState } from 'react';
import { createPortal } from 'react-dom';
import { tr } from '../i18n.js';
import { useStore } from '../store.jsx';
import { Icon, PixelIcon } from '../components/Icon.jsx';
import { ErrorNotice } from '../components/ErrorNotice.jsx';
import { shownText } from '../streamer.js';
import { toastRoom, useOpenList } from './toastRoom.js';

// A click on a toast puts it away, unless it works one of the toast's own buttons or ends a
// selection of its text (toast texts are selectable).
const putsAway = (e) => {
  if (e.target.closest('button')) return false;
  const sel = getSelection();
  return !sel || sel.isCollapsed || !e.currentTarget.contains(sel.anchorNode);
};

// Portalled to the body beside the dialogs, so that toasts sit above every layer of the window.
export function Toasts() {
  const { toasts, dismissToast, settings } = useStore();
  // Masked as shown: a toast made before streamer mode was turned on hides its pieces now.
  const streamer = !!settings?.streamerMode;
  // Clear of the open notification list: narrowed beside it, or waiting behind it.
  const list = useOpenList();
  const [room, setRoom] = useState(null);
  useLayoutEffect(() => {
    if (!list) {
      setRoom(null);
      return undefined;
    }
    const measure = () => setRoom(toastRoom(list.getBoundingClientRect(), window.innerWidth));
    measure();
    window.addEventListener('resize', measure);
    return () => window.removeEventListener('resize', measure);
  }, [list]);
  return createPortal(
    <div
      className={room?.aside ? 'toasts aside' : 'toasts'}
      aria-live="polite"
      aria-hidden={room?.aside ? true : undefined}
      style={room?.maxWidth ? { '--toast-max': `${room.maxWidth}px` } : undefined}
    >
      {toasts.map((t) => (
        <div key={t.id} className={`toast ${t.kind ?? 'info'}${t.icon ? ' has-icon' : ''}`} onClick={(e) => putsAway(e) && dismissToast(t.id)}>
          {t.icon && <PixelIcon name={t.icon} size={22} />}
          {'error' in t ? (
            <ErrorNotice
              error={t.error}
              context={t.context}
              onRetry={t.retry}
              textClassName="toast-text"
              action={t.action && { label: t.action.label, run: () => (dismissToast(t.id), t.action.run()) }}
            />
          ) : (
            <span className="toast-text">{shownText(t.text, streamer)}</span>
          )}
          <button type="button" className="toast-close" aria-label={tr('Zavřít', 'Close')} title={tr('Zavřít', 'Close')} onClick={() => dismissToast(t.id)}>
            <Icon name="x" size={14} />
          </button>
        </div>
      ))}
    </div>,
    document.body,
  );
}
