// Focus for dialogs: an opened dialog takes focus, keeps Tab inside, answers Escape when it may
// be closed, and gives focus back to what had it. Only the topmost open dialog does any of this.
import { useEffect, useState } from 'react';

const FOCUSABLE = [
  'a[href]',
  'button:not([disabled])',
  'input:not([disabled]):not([type="hidden"])',
  'select:not([disabled])',
  'textarea:not([disabled])',
  '[tabindex]',
].join(', ');

// Pop-ups a dialog opens are portalled beside it; focus may go there without leaving the dialog.
const BESIDE = '.sel-pop, .toasts';

const stack = [];

export const focusablesIn = (root) =>
  [...root.querySelectorAll(FOCUSABLE)].filter((el) => el.tabIndex >= 0 && !el.closest('[hidden], [inert]'));

// The field or control the dialog asks for ([data-autofocus]), else the first control of its body,
// else the first control at all, else the dialog itself.
const initialTarget = (box) =>
  box.querySelector('[data-autofocus]') ??
  focusablesIn(box).find((el) => el.closest('.modal-body')) ??
  focusablesIn(box)[0] ??
  box;

export function useDialogFocus(ref, onEscape) {
  const [opener] = useState(() => (typeof document !== 'undefined' ? document.activeElement : null));
  const [entry] = useState(() => ({ onEscape }));
  entry.onEscape = onEscape;
  useEffect(() => {
    const box = ref.current;
    if (!box) return undefined;
    entry.box = box;
    stack.push(entry);
    const top = () => stack[stack.length - 1] === entry;
    // A field focused by its own autoFocus keeps focus.
    if (!box.contains(document.activeElement)) initialTarget(box).focus({ preventScroll: true });

    const key = (e) => {
      if (!top() || e.defaultPrevented) return;
      if (e.key === 'Escape') {
        if (entry.onEscape) {
          e.preventDefault();
          entry.onEscape();
        }
        return;
      }
      if (e.key !== 'Tab') return;
      const list = focusablesIn(box);
      const active = document.activeElement;
      if (!list.length) {
        e.preventDefault();
        box.focus();
        return;
      }
      const first = list[0];
      const last = list[list.length - 1];
      const inside = box.contains(active) && active !== box;
      if (e.shiftKey && (!inside || active === first)) {
        e.preventDefault();
        last.focus();
      } else if (!e.shiftKey && (!inside || active === last)) {
        e.preventDefault();
        first.focus();
      }
    };
    // Focus that escapes anyway (a click on the page behind, a script) is brought back.
    const focusIn = (e) => {
      const t = e.target;
      if (!top() || !(t instanceof Element) || box.contains(t) || t.closest(BESIDE)) return;
      initialTarget(box).focus({ preventScroll: true });
    };
    window.addEventListener('keydown', key);
    document.addEventListener('focusin', focusIn);
    return () => {
      window.removeEventListener('keydown', key);
      document.removeEventListener('focusin', focusIn);
      const i = stack.indexOf(entry);
      if (i >= 0) stack.splice(i, 1);
      const under = stack[stack.length - 1];
      // Back to the opener when it is still there; a dialog underneath keeps its own focus.
      if (opener && opener !== document.body && opener.isConnected && typeof opener.focus === 'function') {
        if (!under || !under.box || under.box.contains(opener)) opener.focus({ preventScroll: true });
      }
    };
  }, [ref, entry, opener]);
}
