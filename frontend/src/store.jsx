// The main page's global state: settings, system facts, accounts, instances, running games,
// progress, jobs waiting for an instance, content switches on their way, downloads, navigation
// history, toasts and notifications, crash, launch and update.
import { createContext, useCallback, useContext, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { api, listen, relaunch, updater } from './api.js';
import { takeStartupCalls } from './startup.js';
import { setLang, tr } from './i18n.js';
import { playSound } from './sounds.js';
import { errText } from './format.js';
import { describeError } from './components/errors.js';
import { waitsProgressed, waitsStep } from './components/waits.js';
import { applyTheme, applyUiOptions, normalizeUiOptions } from './theme.js';

export { errText, fmtSize, fmtNum, fmtDuration, fmtAgo, LOADER_LABEL } from './format.js';
export {
  applyTheme,
  applyUiOptions,
  normalizeUiOptions,
  parseHexColor,
  ACCENT_PRESETS,
  BG_STYLES,
  THEME_PRESETS,
  NAV_PAGES,
} from './theme.js';

export const HISTORY_LIMIT = 30;
export const NOTIFICATION_LIMIT = 30;
export const SPLASH_MIN_MS = 1200;
export const LAUNCH_CLEAR_MS = 1600;
export const UPDATE_EVERY_MS = 10_800_000;

// Pure state steps, shared by the provider and its tests.
export const historyGo = (h, entry) => {
  const entries = [...h.entries.slice(0, h.cursor + 1), entry].slice(-HISTORY_LIMIT);
  return { entries, cursor: entries.length - 1 };
};
export const historyMove = (h, by) => ({
  entries: h.entries,
  cursor: Math.min(h.entries.length - 1, Math.max(0, h.cursor + by)),
});
// The page never holds a secret setting, only whether it is set; a save carries one only when the
// user typed it, so a save that leaves it out keeps the stored one.
const SECRET_FLAGS = { curseforgeKey: 'curseforgeKeySet', obsPassword: 'obsPasswordSet' };
export const withoutSecrets = (s) => {
  const out = { ...s };
  for (const [key, flag] of Object.entries(SECRET_FLAGS)) {
    if (key in out) {
      out[flag] = out[key] !== '';
      delete out[key];
    }
  }
  return out;
};

export const progressStep = (map, p) => {
  const next = { ...map };
  if (p.total === 0 && p.done === 1) delete next[p.task];
  else next[p.task] = p;
  return next;
};
const active = (d) => d.status === 'running' || d.status === 'paused';

let toastCounter = 0;

const applySettings = (s) => {
  setLang(s.language);
  applyTheme(s.accentColor, s.bgStyle);
  applyUiOptions(normalizeUiOptions(s.ui));
};

const StoreContext = createContext(null);

export function StoreProvider({ children }) {
  const [settings, setSettings] = useState(null);
  const [system, setSystem] = useState(null);
  const [accounts, setAccounts] = useState([]);
  const [instances, setInstances] = useState([]);
  const [running, setRunning] = useState([]);
  const [progress, setProgress] = useState({});
  const [waits, setWaits] = useState({});
  const [downloads, setDownloads] = useState([]);
  const [history, setHistory] = useState({ entries: [{ page: 'home' }], cursor: 0 });
  const [toasts, setToasts] = useState([]);
  const [notifications, setNotifications] = useState([]);
  const [crash, setCrash] = useState(null);
  const [ready, setReady] = useState(false);
  const [launching, setLaunching] = useState(null);
  const [update, setUpdate] = useState(null);
  const [updateProgress, setUpdateProgress] = useState(null);
  // Content switches whose change has not landed yet, by "instance/kind/file": the position set,
  // and whether the change landed (kept until the content list shows it), across visits to the tab.
  const [switches, setSwitches] = useState({});

  const savedSettings = useRef(null);
  const currentSettings = useRef(null);
  const downloadsRef = useRef([]);
  const launchingRef = useRef(null);
  const updateRef = useRef(null);
  const alive = useRef(true);
  const timers = useRef(new Set());

  const later = useCallback((fn, ms) => {
    const id = setTimeout(() => {
      timers.current.delete(id);
      if (alive.current) fn();
    }, ms);
    timers.current.add(id);
  }, []);

  const putSettings = useCallback((s) => {
    currentSettings.current = s;
    setSettings(s);
  }, []);
  const putLaunching = useCallback((l) => {
    launchingRef.current = l;
    setLaunching(l);
  }, []);

  const pushToast = useCallback(
    (entry, logText) => {
      const id = ++toastCounter;
      const { text, kind, icon } = entry;
      setToasts((ts) => [...ts, { ...entry, id }]);
      setNotifications((ns) =>
        [{ id, text, kind, icon, at: Date.now(), read: false }, ...ns].slice(0, NOTIFICATION_LIMIT),
      );
      if (kind === 'error') api.log('error', logText);
      later(() => setToasts((ts) => ts.filter((x) => x.id !== id)), kind === 'error' ? 9000 : 4000);
    },
    [later],
  );
  // A toast put away by the user; its notification stays.
  const dismissToast = useCallback((id) => setToasts((ts) => ts.filter((x) => x.id !== id)), []);
  // A failure as an error toast: the sentence of describeError (context: what failed), the
  // technical chain behind its details toggle and in the log, a retry when one is given.
  const toastError = useCallback(
    (err, context, retry, icon) => {
      const d = describeError(err, context);
      pushToast(
        { text: d.text, kind: 'error', icon, error: err, context, retry },
        d.details && d.details !== d.text ? `${d.text} (${d.details})` : d.text,
      );
    },
    [pushToast],
  );
  // Error toasts go through toastError too, so a technical text never reaches the user raw.
  const toast = useCallback(
    (text, kind = 'info', icon) =>
      kind === 'error' ? toastError(text, undefined, undefined, icon) : pushToast({ text, kind, icon }, String(text)),
    [pushToast, toastError],
  );

  const accountsRef = useRef([]);
  const putAccounts = useCallback(
    (call) =>
      call.then(
        (list) => {
          if (!alive.current || !Array.isArray(list)) return;
          accountsRef.current = list;
          setAccounts(list);
        },
        () => {},
      ),
    [],
  );
  const putInstances = useCallback(
    (call) =>
      call.then(
        (list) => alive.current && Array.isArray(list) && setInstances(list),
        () => {},
      ),
    [],
  );
  const reloadAccounts = useCallback(() => putAccounts(api.listAccounts()), [putAccounts]);
  const reloadInstances = useCallback(() => putInstances(api.listInstances()), [putInstances]);

  // A failed save puts back the last saved record (and its theme), so nothing unsaved looks saved.
  const saveSettings = useCallback(
    (patch) => {
      const base = currentSettings.current;
      if (!base) return Promise.resolve();
      const sent = { ...base, ...patch };
      const merged = withoutSecrets(sent);
      putSettings(merged);
      applySettings(merged);
      return api.saveSettings(sent).then(
        () => {
          if (currentSettings.current === merged) savedSettings.current = merged;
          else savedSettings.current = withoutSecrets({ ...savedSettings.current, ...patch });
        },
        (e) => {
          if (alive.current && currentSettings.current === merged && savedSettings.current) {
            putSettings(savedSettings.current);
            applySettings(savedSettings.current);
          }
          toastError(e, 'settings');
          throw e;
        },
      );
    },
    [putSettings, toastError],
  );

  // After the native side changed the settings itself (a data move), read them again.
  const reloadSettings = useCallback(
    () =>
      api.getSettings().then((s) => {
        if (!alive.current) return;
        savedSettings.current = s;
        putSettings(s);
        applySettings(s);
      }),
    [putSettings],
  );

  const go = useCallback((entry) => setHistory((h) => historyGo(h, entry)), []);
  const back = useCallback(() => setHistory((h) => historyMove(h, -1)), []);
  const forward = useCallback(() => setHistory((h) => historyMove(h, 1)), []);

  const markNotificationsRead = useCallback(
    () => setNotifications((ns) => (ns.some((n) => !n.read) ? ns.map((n) => ({ ...n, read: true })) : ns)),
    [],
  );
  const clearCrash = useCallback(() => setCrash(null), []);
  const dismissLaunch = useCallback(() => putLaunching(null), [putLaunching]);

  // Whether a game can be started for someone: true at once when the page's list holds an active
  // account, else a promise of a fresh list's answer (the page's may be older than an account added
  // elsewhere). Without one, nothing is prepared or launched: the refusal says where accounts are
  // added and opens that page. A list that cannot be read leaves the decision to the launch.
  const accountReady = useCallback(() => {
    const hasActive = (list) => Array.isArray(list) && list.some((a) => a.active);
    if (hasActive(accountsRef.current)) return true;
    return api.listAccounts().then(
      (list) => {
        if (!alive.current) return false;
        if (Array.isArray(list)) {
          accountsRef.current = list;
          setAccounts(list);
        }
        if (hasActive(list)) return true;
        // The place words are held together (a no-break space): parted, "left)" alone reads as nothing.
        const text = tr('Nejdřív přidej účet (vlevo\u00a0dole)', 'Add an account first (bottom\u00a0left)');
        const action = { label: tr('Přidat účet', 'Add account'), run: () => go({ page: 'accounts' }) };
        pushToast({ text, kind: 'error', error: text, action }, text);
        return false;
      },
      () => true,
    );
  }, [go, pushToast]);

  const launch = useCallback(
    (id, server) => {
      putLaunching({ id, started: false });
      playSound('launch');
      setProgress((p) => ({ ...p, [id]: { task: id, label: tr('Spouštím', 'Starting'), done: 0, total: 1 } }));
      return api.launch(id, server).then(
        () => {},
        (e) => {
          if (!alive.current) return;
          putLaunching(null);
          setProgress((p) => {
            const next = { ...p };
            delete next[id];
            return next;
          });
          toastError(e, 'launch', () => launch(id, server));
        },
      );
    },
    [putLaunching, toastError],
  );
  const play = useCallback(
    (id, server) => {
      const ready = accountReady();
      return ready === true ? launch(id, server) : ready.then((ok) => (ok ? launch(id, server) : undefined));
    },
    [accountReady, launch],
  );

  const checkUpdate = useCallback(
    async (manual = false) => {
      try {
        let found = null;
        if ((navigator.userAgent || '').includes('Linux')) {
          const r = await api.checkUpdateManual();
          if (r) found = { version: r.version, body: r.notes, manual: { url: r.url, kind: r.kind } };
        } else {
          const r = await updater.check();
          if (r) found = { version: r.version, body: r.body, handle: r };
        }
        api.log('info', 'update check: ' + (found ? 'new version ' + found.version : 'up to date'));
        updateRef.current = found;
        if (alive.current) setUpdate(found);
        if (manual && !found) toast(tr('Máš nejnovější verzi', "You're on the latest version"), 'success');
      } catch (e) {
        api.log('warn', 'update check failed: ' + errText(e));
        if (manual) toastError(e, 'update', () => checkUpdate(true));
      }
    },
    [toast, toastError],
  );

  const installUpdate = useCallback(async () => {
    const u = updateRef.current;
    if (!u || !u.handle || typeof u.handle.downloadAndInstall !== 'function') return;
    let done = 0;
    let total = 0;
    setUpdateProgress({ done, total });
    try {
      await u.handle.downloadAndInstall((ev) => {
        if (ev.event === 'Started') total = ev.data?.contentLength ?? 0;
        else if (ev.event === 'Progress') done += ev.data?.chunkLength ?? 0;
        setUpdateProgress({ done, total });
      });
      await relaunch();
    } catch (e) {
      setUpdateProgress(null);
      toastError(e, 'update-install');
    }
  }, [toastError]);

  // Start-up runs as the tree is committed, not after every child's effect: the splash's minimum
  // counts from its mount. The calls themselves were usually sent already (see startup.js).
  useLayoutEffect(() => {
    alive.current = true;
    const pendingTimers = timers.current;
    const early = takeStartupCalls();
    const settingsP = (early ? early.settings : api.getSettings()).then((s) => {
      if (!alive.current) return;
      applySettings(s);
      const start = normalizeUiOptions(s.ui).startPage;
      if (start && start !== 'home') setHistory({ entries: [{ page: start }], cursor: 0 });
      savedSettings.current = s;
      putSettings(s);
    });
    // Failures here are not the page's to handle; they are logged as unhandled ones would be.
    const unhandled = (e) => api.log('error', 'unhandled: ' + errText(e));
    (early ? early.system : api.systemInfo()).then((s) => alive.current && setSystem(s), unhandled);
    const timer = new Promise((resolve) => later(resolve, SPLASH_MIN_MS));
    const accountsP = early ? putAccounts(early.accounts) : reloadAccounts();
    const instancesP = early ? putInstances(early.instances) : reloadInstances();
    Promise.allSettled([settingsP, accountsP, instancesP, timer]).then(() => alive.current && setReady(true));
    (early ? early.running : api.running()).then(
      (ids) => alive.current && Array.isArray(ids) && setRunning(ids),
      unhandled,
    );
    (early ? early.downloads : api.downloadList()).then(
      (list) => {
        if (!alive.current || !Array.isArray(list)) return;
        downloadsRef.current = list;
        setDownloads(list);
      },
      () => {},
    );

    const handlers = {
      downloads: (list) => {
        const before = downloadsRef.current;
        const next = Array.isArray(list) ? list : [];
        downloadsRef.current = next;
        setDownloads(next);
        if (before.some(active) && !next.some(active)) reloadInstances();
      },
      progress: (p) => {
        setProgress((m) => progressStep(m, p));
        // A job that waits reports nothing: this entry is a running job's, shown in place of the wait.
        if (typeof p?.task === 'string') setWaits((m) => waitsProgressed(m, p.task));
      },
      'instance-waits': (p) => setWaits((m) => waitsStep(m, p)),
      'compat-fixed': (p) =>
        toast(tr('Opraveny nekompatibilní mody', 'Fixed incompatible mods') + ':\n' + (p?.fixed ?? []).join('\n'), 'success'),
      'low-disk': (bytes) => {
        const g = (Math.round((bytes / 1024 ** 3) * 10) / 10).toFixed(1);
        toast(
          tr(
            `Na disku dochází místo (zbývá ${g} GB). Přesuň data v Nastavení → Přesunout data.`,
            `Your disk is running out of space (${g} GB left). Move your data in Settings → Move data.`,
          ),
          'error',
        );
      },
      'game-start': (id) => {
        setRunning((r) => (r.includes(id) ? r : [...r, id]));
        if (launchingRef.current && launchingRef.current.id === id) {
          putLaunching({ id, started: true });
          later(() => {
            if (launchingRef.current && launchingRef.current.id === id) putLaunching(null);
          }, LAUNCH_CLEAR_MS);
        }
      },
      'instances-changed': () => reloadInstances(),
      toast: (p) => toast(p?.text, p?.kind),
      'game-exit': (p) => {
        setRunning((r) => r.filter((x) => x !== p?.instance));
        reloadInstances();
        if (p && p.crash) {
          playSound('error');
          setCrash(p);
        }
      },
    };
    const stops = Object.entries(handlers).map(([name, fn]) =>
      listen(name, (e) => fn(e.payload)).catch(() => () => {}),
    );
    checkUpdate(false);
    const every = setInterval(() => checkUpdate(false), UPDATE_EVERY_MS);
    return () => {
      alive.current = false;
      clearInterval(every);
      for (const id of pendingTimers) clearTimeout(id);
      pendingTimers.clear();
      for (const s of stops) s.then((stop) => stop());
    };
  }, [checkUpdate, later, putAccounts, putInstances, putLaunching, putSettings, reloadAccounts, reloadInstances, toast, toastError]);

  const activeAccount = useMemo(() => accounts.find((a) => a.active), [accounts]);
  const nav = history.entries[history.cursor];
  const value = useMemo(
    () => ({
      settings,
      saveSettings,
      reloadSettings,
      system,
      accounts,
      activeAccount,
      reloadAccounts,
      instances,
      reloadInstances,
      running,
      progress,
      waits,
      downloads,
      nav,
      go,
      back,
      forward,
      canBack: history.cursor > 0,
      canForward: history.cursor < history.entries.length - 1,
      toast,
      toastError,
      dismissToast,
      toasts,
      notifications,
      markNotificationsRead,
      crash,
      clearCrash,
      accountReady,
      play,
      ready,
      launching,
      dismissLaunch,
      update,
      updateProgress,
      checkUpdate,
      installUpdate,
      switches,
      setSwitches,
    }),
    [
      settings, saveSettings, reloadSettings, system, accounts, activeAccount, reloadAccounts, instances, reloadInstances,
      running, progress, waits, downloads, nav, go, back, forward, history, toast, toastError, dismissToast, toasts, notifications,
      markNotificationsRead, crash, clearCrash, accountReady, play, ready, launching, dismissLaunch, update,
      updateProgress, checkUpdate, installUpdate, switches,
    ],
  );
  return <StoreContext.Provider value={value}>{children}</StoreContext.Provider>;
}

export const useStore = () => useContext(StoreContext);
