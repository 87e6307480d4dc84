import { useEffect, useState } from 'react';

// One observer for every watched element, so a grid of hundreds of cards costs one observer.
let observer = null;
const watchers = new Map();

const shared = () => {
  if (observer || typeof IntersectionObserver === 'undefined') return observer;
  observer = new IntersectionObserver(
    (entries) => {
      for (const e of entries) {
        if (!e.isIntersecting) continue;
        const f = watchers.get(e.target);
        if (f) f();
      }
    },
    { rootMargin: '300px 0px' },
  );
  return observer;
};

// True once the element has come near the viewport (and from then on).
export function useInView(ref) {
  const [seen, setSeen] = useState(() => typeof IntersectionObserver === 'undefined');
  useEffect(() => {
    const el = ref.current;
    const obs = shared();
    if (seen || !el || !obs) return undefined;
    watchers.set(el, () => {
      watchers.delete(el);
      obs.unobserve(el);
      setSeen(true);
    });
    obs.observe(el);
    return () => {
      watchers.delete(el);
      obs.unobserve(el);
    };
  }, [ref, seen]);
  return seen;
}

export const resetInViewForTests = () => {
  if (observer) observer.disconnect();
  observer = null;
  watchers.clear();
};
