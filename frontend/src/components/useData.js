import { useCallback, useEffect, useState } from 'react';
import { errText } from '../format.js';

// Loads a value on mount and whenever a dependency or the reload counter changes; late answers
// for old dependencies or an unmounted component are dropped.
export function useData(loader, deps = []) {
  const [value, setValue] = useState(undefined);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState('');
  const [tick, setTick] = useState(0);
  useEffect(() => {
    let current = true;
    setLoading(true);
    Promise.resolve()
      .then(loader)
      .then(
        (v) => {
          if (!current) return;
          setValue(v);
          setError('');
          setLoading(false);
        },
        (e) => {
          if (!current) return;
          setError(errText(e));
          setLoading(false);
        },
      );
    return () => {
      current = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [...deps, tick]);
  const reload = useCallback(() => setTick((n) => n + 1), []);
  return { value, loading, reload, error };
}
