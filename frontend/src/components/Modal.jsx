import { useId, useRef } from 'react';
import { createPortal } from 'react-dom';
import { tr } from '../i18n.js';
import { Icon } from './Icon.jsx';
import { useDialogFocus } from './dialogFocus.js';

// A full-window backdrop holding one dialog; a press on the backdrop or Escape closes it when it
// may be closed (an `onClose`). Focus moves inside, Tab stays inside, and focus returns on close.
// A `bare` dialog has no head: its `children` lay out all above the foot (which `footer` gives).
export function Modal({ title, onClose, children, footer, wide, className, overlayClassName, bare }) {
  const box = useRef(null);
  const titleId = useId();
  useDialogFocus(box, onClose);
  return createPortal(
    <div
      className={['overlay', overlayClassName].filter(Boolean).join(' ')}
      onMouseDown={(e) => {
        if (e.target === e.currentTarget && onClose) onClose();
      }}
    >
      <div
        ref={box}
        className={['modal', wide && 'wide', className].filter(Boolean).join(' ')}
        role="dialog"
        aria-modal="true"
        aria-labelledby={bare ? undefined : titleId}
        tabIndex={-1}
      >
        {!bare ? (
          <>
            <div className="modal-head">
              <div className="modal-title" id={titleId}>
                {title}
              </div>
              {onClose && (
                <button className="btn icon ghost" aria-label={tr('Zavřít', 'Close')} title={tr('Zavřít', 'Close')} onClick={onClose}>
                  <Icon name="x" size={18} />
                </button>
              )}
            </div>
            <div className="modal-body">{children}</div>
          </>
        ) : (
          children
        )}
        {footer && <div className="modal-foot">{footer}</div>}
      </div>
    </div>,
    document.body,
  );
}
