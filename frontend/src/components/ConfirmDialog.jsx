import { tr } from '../i18n.js';
import { Modal } from './Modal.jsx';

// A yes-or-no question in a dialog that holds focus; closing it answers no.
export function ConfirmDialog({ title, text, yes, danger, onAnswer }) {
  return (
    <Modal
      title={title}
      onClose={() => onAnswer(false)}
      footer={
        <>
          <button className="btn" onClick={() => onAnswer(false)}>
            {tr('Zrušit', 'Cancel')}
          </button>
          <button className={danger ? 'btn danger' : 'btn primary'} data-autofocus onClick={() => onAnswer(true)}>
            {yes}
          </button>
        </>
      }
    >
      <p>{text}</p>
    </Modal>
  );
}
