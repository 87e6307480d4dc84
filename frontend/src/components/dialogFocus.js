// Focus for dialogs: an opened dialog takes focus, keeps Tab inside, answers Escape when it may
// be closed, and gives focus back to what had it, or, where the dialog led to another page (a new
// instance opens its own), to that page's heading. Only the topmost open dialog does any of this.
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

// The heading of the page shown now, focused once the page draws it (a page may show a loading
// line first), unless something else takes the focus meanwhile or the page changes again.
export function focusPageHeading() {
  const page = document.querySelector('.page-wrap');
  if (!page) return;
  const land = () => {
    const active = document.activeElement;
    if (!page.isConnected || (active && active !== document.body)) return true;
    const heading = page.querySelector('h1');
    if (!heading) return false;
    if (!heading.hasAttribute('tabindex')) heading.tabIndex = -1;
    heading.focus({ preventScroll: true });
    return true;
  };
  if (land()) return;
  const watch = new MutationObserver(() => land() && watch.disconnect());
  watch.observe(page, { childList: true, subtree: true });
}

export function useDialogFocus(ref, onEscape) {
  // What had the focus, and the page under the dialog, as the dialog opened.
  const [opener] = useState(() => (typeof document !== 'undefined' ? document.activeElement : null));
  const [page] = useState(() => (typeof document !== 'undefined' ? document.querySelector('.page-wrap') : null));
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
      const owned = opener && opener !== document.body && typeof opener.focus === 'function';
      if (owned && opener.isConnected) {
        if (!under || !under.box || under.box.contains(opener)) opener.focus({ preventScroll: true });
        return;
      }
      // The dialog led to another page, or took away what opened it: the page shown now.
      if (!under && (owned || (page && !page.isConnected))) focusPageHeading();
    };
  }, [ref, entry, opener, page]);
}
