import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { placePop } from './popPlace.js';

// A pop-up beside an anchor element, portalled to the body at a fixed place kept inside the window
// (placed again on every resize), its foot clear of the elements `clear` names (selectors) where they
// stand across it. A press outside the anchor and the pop-up, or Escape, closes it. `popRef` is
// given the pop-up's element.
export function Popover({ anchor, onClose, className, width, height, align, up, clear, popRef, children }) {
  const pop = useRef(null);
  const setPop = useCallback(
    (el) => {
      pop.current = el;
      popRef?.(el);
    },
    [popRef],
  );
  const clearOf = clear?.join(', ') ?? '';
  const [style, setStyle] = useState(null);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  useLayoutEffect(() => {
    const place = () => {
      if (!anchor.current) return;
      const r = anchor.current.getBoundingClientRect();
      const boxes = clearOf ? [...document.querySelectorAll(clearOf)].map((el) => el.getBoundingClientRect()) : [];
      setStyle(placePop(r, { w: width, h: height }, { w: window.innerWidth, h: window.innerHeight }, { align, up, clear: boxes }));
    };
    place();
    window.addEventListener('resize', place);
    return () => window.removeEventListener('resize', place);
  }, [anchor, width, height, align, up, clearOf]);
  useEffect(() => {
    const down = (e) => {
      if (anchor.current?.contains(e.target) || pop.current?.contains(e.target)) return;
      closeRef.current();
    };
    const key = (e) => e.key === 'Escape' && closeRef.current();
    window.addEventListener('mousedown', down, true);
    window.addEventListener('keydown', key);
    return () => {
      window.removeEventListener('mousedown', down, true);
      window.removeEventListener('keydown', key);
    };
  }, [anchor]);
  if (!style) return null;
  return createPortal(
    <div ref={setPop} className={`popover ${className ?? ''}`} style={style}>
      {children}
    </div>,
    document.body,
  );
}
