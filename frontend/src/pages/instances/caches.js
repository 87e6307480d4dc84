// Two caches shared by every instance card, the instance banner and the home page for the page's
// life: the version-art table (one `version_art` call) and each instance's last place (one
// `instance_last_place` call per instance, never retried after a failure).
import { useEffect, useState, useSyncExternalStore } from 'react';
import { api } from '../../api.js';

let art = null; // the table once answered ({} after a failure)
let artCall = null;
const artSubs = new Set();

const loadArt = () => {
  if (!artCall) {
    artCall = api.versionArt().then(
      (t) => (t && typeof t === 'object' && !Array.isArray(t) ? t : {}),
      () => ({}),
    );
    artCall.then((t) => {
      art = t;
      for (const f of [...artSubs]) f();
    });
  }
  return artCall;
};

const subscribeArt = (f) => {
  artSubs.add(f);
  loadArt();
  return () => artSubs.delete(f);
};
const artSnapshot = () => art;

// The version-art table: {} until it arrives.
export function useVersionArt() {
  return useSyncExternalStore(subscribeArt, artSnapshot) ?? EMPTY;
}
const EMPTY = Object.freeze({});

// The art entry of a game version, or undefined.
export const artFor = (table, version) => (table && version && Object.hasOwn(table, version) ? table[version] : undefined);

const places = new Map(); // id -> { pending } | { value }
const placeSubs = new Map(); // id -> Set of listeners

const tell = (id) => {
  for (const f of [...(placeSubs.get(id) ?? [])]) f();
};

const askPlace = (id) => {
  if (places.has(id)) return;
  places.set(id, { pending: true });
  api.lastPlace(id).then(
    (v) => {
      places.set(id, { value: v ?? null });
      tell(id);
    },
    () => {
      places.set(id, { value: null });
      tell(id);
    },
  );
};

// The last place of an instance ({kind, name, image}) or null; asked when `enabled` first holds, so
// cards ask only once they come into view.
export function useLastPlace(id, enabled = true) {
  const [, redraw] = useState(0);
  useEffect(() => {
    if (!id) return undefined;
    const f = () => redraw((n) => n + 1);
    if (!placeSubs.has(id)) placeSubs.set(id, new Set());
    placeSubs.get(id).add(f);
    return () => placeSubs.get(id)?.delete(f);
  }, [id]);
  useEffect(() => {
    if (id && enabled) askPlace(id);
  }, [id, enabled]);
  return places.get(id)?.value ?? null;
}

// Forgets an instance's last place and asks again (the home page, after its instance stopped).
export const refreshLastPlace = (id) => {
  places.delete(id);
  askPlace(id);
  tell(id);
};

// Tests start each case with empty caches.
export const resetCachesForTests = () => {
  art = null;
  artCall = null;
  artSubs.clear();
  places.clear();
  placeSubs.clear();
};
