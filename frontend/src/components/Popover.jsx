import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { placePop } from './popPlace.js';

// A pop-up beside an anchor element, portalled to the body at a fixed place kept inside the window
// (placed again on every resize). A press outside the anchor and the pop-up, or Escape, closes it.
export function Popover({ anchor, onClose, className, width, height, align, up, children }) {
  const pop = useRef(null);
  const [style, setStyle] = useState(null);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  useLayoutEffect(() => {
    const place = () => {
      if (!anchor.current) return;
      const r = anchor.current.getBoundingClientRect();
      setStyle(placePop(r, { w: width, h: height }, { w: window.innerWidth, h: window.innerHeight }, { align, up }));
    };
    place();
    window.addEventListener('resize', place);
    return () => window.removeEventListener('resize', place);
  }, [anchor, width, height, align, up]);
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
    <div ref={pop} className={`popover ${className ?? ''}`} style={style}>
      {children}
    </div>,
    document.body,
  );
}
