import { useEffect, useRef } from 'react';
import { createPortal } from 'react-dom';
import { tr } from '../i18n.js';
import { Icon } from './Icon.jsx';

// A full-window backdrop holding one dialog; a press on the backdrop or Escape closes it.
export function Modal({ title, onClose, children, footer, wide, className }) {
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  useEffect(() => {
    const key = (e) => {
      if (e.key === 'Escape' && closeRef.current) closeRef.current();
    };
    window.addEventListener('keydown', key);
    return () => window.removeEventListener('keydown', key);
  }, []);
  return createPortal(
    <div
      className="overlay"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget && onClose) onClose();
      }}
    >
      <div className={['modal', wide && 'wide', className].filter(Boolean).join(' ')} role="dialog" aria-modal="true">
        <div className="modal-head">
          <div className="modal-title">{title}</div>
          {onClose && (
            <button className="btn icon ghost" aria-label={tr('Zavřít', 'Close')} title={tr('Zavřít', 'Close')} onClick={onClose}>
              <Icon name="x" size={18} />
            </button>
          )}
        </div>
        <div className="modal-body">{children}</div>
        {footer && <div className="modal-foot">{footer}</div>}
      </div>
    </div>,
    document.body,
  );
}
