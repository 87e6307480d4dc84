// The instance's mods, resource packs and shader packs: switch, pin, delete, update, add by
// dropping files onto the window, and the ways into the content browser and the repair tools.
import { useEffect, useId, useMemo, useRef, useState } from 'react';
import { api, onDragDrop, opener } from '../../api.js';
import { tr } from '../../i18n.js';
import { errText, fmtSize, useStore } from '../../store.jsx';
import { Icon } from '../../components/Icon.jsx';
import { Empty, Skeleton, Spinner, Switch, TaskProgress } from '../../components/Basics.jsx';
import { useData } from '../../components/useData.js';
import { waitText } from '../../components/waits.js';
import { OptimizerDialog } from './OptimizerDialog.jsx';
import { RepairDialog } from './RepairDialog.jsx';
import '../../styles/content.css';

export const CONTENT_KINDS = [
  ['mod', 'Mody', 'Mods', 'puzzle'],
  ['resourcepack', 'Resource packy', 'Resource packs', 'image'],
  ['shader', 'Shadery', 'Shaders', 'sparkles'],
];

export const OPTIFINE_PAGE = 'https://optifine.net/downloads';

const baseName = (file) => (file.endsWith('.disabled') ? file.slice(0, -'.disabled'.length) : file);

// The update offered for an item: same kind, and the item's file without ".disabled".
export const updateFor = (updates, item) =>
  (updates ?? []).find((u) => u.kind === item.kind && u.file === baseName(item.file)) ?? null;

export const visibleItems = (items, kind, query) => {
  const q = query.trim().toLowerCase();
  return items.filter((i) => i.kind === kind && (!q || String(i.title).toLowerCase().includes(q)));
};

export const needsOptifineHint = (inst, items) =>
  inst.loader === 'forge' &&
  String(inst.mcVersion).startsWith('1.8') &&
  !items.some((i) => `${i.title} ${i.file}`.toLowerCase().includes('optifine'));

// `pending`: the position a switch of the row was set to while that change has not landed yet;
// `wait`: the instance's waits, when its jobs wait for another (the change among them, most likely).
function Row({ item, update, onToggle, onRemove, onUnpin, onUpdate, busy, pending, wait }) {
  const markId = useId();
  const changing = pending !== undefined;
  const shown = changing ? pending : item.enabled;
  return (
    <div className={item.enabled ? 'list-row ct-row' : 'list-row ct-row off'}>
      {item.iconUrl ? (
        <img className="ct-icon" src={item.iconUrl} width={36} height={36} alt="" loading="lazy" draggable={false} />
      ) : (
        <span className="ct-icon ico">
          <Icon name="puzzle" size={18} />
        </span>
      )}
      <div className="grow">
        <div className="ct-title">
          <b>{item.title}</b>
          {item.source && <span className="badge">{item.source === 'curseforge' ? 'CurseForge' : 'Modrinth'}</span>}
          {update && <span className="badge ct-update">→ {update.newVersion}</span>}
          {item.pinned && (
            <button
              className="badge ct-pin"
              title={tr(
                'Verzi zamkla oprava kompatibility — aktualizace ji přeskočí. Klikni pro odemčení.',
                'Locked by the compatibility fix — updates skip it. Click to unlock.',
              )}
              onClick={onUnpin}
            >
              <Icon name="lock" size={11} />
              {tr('zamčeno', 'locked')}
            </button>
          )}
        </div>
        <div className="muted small ct-sub">
          {item.version ? `${item.version} · ` : ''}
          {item.file} · {fmtSize(item.size)}
        </div>
      </div>
      {update && (
        <button
          className="btn icon sm"
          disabled={busy}
          title={tr('Aktualizovat', 'Update')}
          aria-label={tr('Aktualizovat', 'Update')}
          onClick={onUpdate}
        >
          <Icon name="download" size={15} />
        </button>
      )}
      {changing && wait && (
        <span className="ct-pending" id={markId} title={waitText(wait)}>
          <Spinner />
          {tr('Čeká', 'Waiting')}
        </span>
      )}
      <Switch
        checked={shown}
        title={shown ? tr('Vypnout', 'Disable') : tr('Zapnout', 'Enable')}
        disabled={changing}
        busy={changing}
        describedBy={changing && wait ? markId : undefined}
        onChange={onToggle}
      />
      <button className="btn icon sm ghost" title={tr('Smazat', 'Delete')} aria-label={tr('Smazat', 'Delete')} onClick={onRemove}>
        <Icon name="trash" size={15} />
      </button>
    </div>
  );
}

export function ContentTab({ inst }) {
  const { go, progress, waits, switches, setSwitches, toast, toastError } = useStore();
  const id = inst.id;
  const { value, loading, reload } = useData(() => api.listContent(id), [id]);
  const items = Array.isArray(value) ? value : [];
  const [kind, setKind] = useState('mod');
  const [query, setQuery] = useState('');
  const [updates, setUpdates] = useState(null);
  const [checking, setChecking] = useState(false);
  const [applying, setApplying] = useState(false);
  const [dragging, setDragging] = useState(false);
  const [optimizing, setOptimizing] = useState(false);
  const [repairing, setRepairing] = useState(false);

  // Whatever reports progress for this instance (installs, updates, repairs) changed the content:
  // the list is loaded again when its job ends.
  const job = progress[id];
  const hadJob = useRef(!!job);
  useEffect(() => {
    if (hadJob.current && !job) reload();
    hadJob.current = !!job;
  }, [job, reload]);

  // Files dropped anywhere on the window while the tab is shown.
  const dropRef = useRef(null);
  dropRef.current = (paths) => {
    api.addLocalFiles(id, paths).then(
      (n) => {
        toast(`${tr('Přidáno souborů', 'Files added')}: ${n}`, 'success');
        reload();
      },
      (e) => toast(errText(e), 'error'),
    );
  };
  useEffect(() => {
    let stop = null;
    let live = true;
    onDragDrop((e) => {
      if (!e) return;
      if (e.type === 'enter' || e.type === 'over') setDragging(true);
      else if (e.type === 'leave') setDragging(false);
      else if (e.type === 'drop') {
        setDragging(false);
        if (Array.isArray(e.paths) && e.paths.length) dropRef.current(e.paths);
      }
    }).then(
      (f) => (live ? (stop = f) : f()),
      () => {},
    );
    return () => {
      live = false;
      if (stop) stop();
      setDragging(false);
    };
  }, [id]);

  const counts = useMemo(() => {
    const c = { mod: 0, resourcepack: 0, shader: 0 };
    for (const i of items) if (i.kind in c) c[i.kind] += 1;
    return c;
  }, [items]);
  const shown = visibleItems(items, kind, query);
  const vanilla = inst.loader === 'vanilla' || !inst.loader;
  const kindDef = CONTENT_KINDS.find((k) => k[0] === kind);
  const openBrowser = () => go({ page: 'browse', id, tab: kind });

  const act = (promise) =>
    promise.then(
      () => reload(),
      (e) => toast(errText(e), 'error'),
    );

  // Switches whose change has not landed: the position set, by row, until the list loaded after the
  // change shows it (a change that waits for another job of the instance may take a while). Kept in
  // the page's state, so a visit to the tab meanwhile shows them too.
  const switchKey = (item) => `${id}/${item.kind}/${item.file}`;
  const toggle = (item, on) => {
    const key = switchKey(item);
    const drop = (m) => {
      const next = { ...m };
      delete next[key];
      return next;
    };
    setSwitches((m) => ({ ...m, [key]: { on, landed: false } }));
    api.toggleContent(id, item.kind, item.file, on).then(
      () => setSwitches((m) => (m[key] ? { ...m, [key]: { ...m[key], landed: true } } : m)),
      (e) => {
        setSwitches(drop);
        toast(errText(e), 'error');
      },
    );
  };
  // A change that landed, while this tab or an earlier visit to it was shown, loads the list again;
  // the list loaded since shows it, and the switch goes by the list from then on.
  const landedHere = Object.keys(switches).some((key) => key.startsWith(`${id}/`) && switches[key].landed);
  useEffect(() => {
    if (landedHere) reload();
  }, [landedHere, reload]);
  useEffect(() => {
    if (value === undefined) return;
    setSwitches((m) => {
      const landed = Object.keys(m).filter((key) => key.startsWith(`${id}/`) && m[key].landed);
      if (!landed.length) return m;
      const next = { ...m };
      for (const key of landed) delete next[key];
      return next;
    });
  }, [id, value, setSwitches]);

  const check = async () => {
    setChecking(true);
    try {
      const list = await api.checkUpdates(id);
      const next = Array.isArray(list) ? list : [];
      setUpdates(next);
      if (next.length === 0) toast(tr('Všechno je aktuální', 'Everything is up to date'), 'success');
    } catch (e) {
      toast(errText(e), 'error');
    } finally {
      setChecking(false);
    }
  };

  const apply = async (chosen) => {
    setApplying(true);
    try {
      const failures = await api.applyUpdates(id, chosen);
      if (Array.isArray(failures) && failures.length) {
        toastError(failures.join('\n'), { what: tr('Některé se nepovedly', 'Some failed'), lead: ':\n' });
      } else {
        toast(tr(`Aktualizováno: ${chosen.length} (záloha vytvořena)`, `Updated: ${chosen.length} (backup created)`), 'success');
      }
      setUpdates((u) => (u ?? []).filter((x) => !chosen.includes(x)));
      reload();
    } catch (e) {
      toast(errText(e), 'error');
    } finally {
      setApplying(false);
    }
  };

  const toolsBusy = applying || !!job;
  let body;
  if (vanilla && kind === 'mod') {
    body = (
      <Empty
        icon="puzzle"
        title={tr('Vanilla nepodporuje mody', "Vanilla doesn't support mods")}
        text={tr(
          'V nastavení instance přepni loader na Fabric (doporučeno) nebo jiný.',
          'Switch the loader to Fabric (recommended) or another one in the instance settings.',
        )}
      />
    );
  } else if (loading && value === undefined) {
    body = <Skeleton />;
  } else if (shown.length === 0) {
    body = (
      <Empty
        icon={kindDef[3]}
        title={`${tr('Žádné', 'No')} ${tr(kindDef[1], kindDef[2]).toLowerCase()}`}
        text={tr(
          'Přidej je z Modrinthu / CurseForge, nebo sem přetáhni soubory.',
          'Add them from Modrinth / CurseForge, or drag files in here.',
        )}
        extra={
          <button className="btn" onClick={openBrowser}>
            <Icon name="search" size={15} />
            {tr('Procházet', 'Browse')}
          </button>
        }
      />
    );
  } else {
    body = (
      <div className="list ct-list">
        {shown.map((item) => {
          const update = updateFor(updates, item);
          return (
            <Row
              key={`${item.kind}/${item.file}`}
              item={item}
              update={update}
              busy={applying}
              pending={switches[switchKey(item)]?.on}
              wait={waits[id]}
              onToggle={(on) => toggle(item, on)}
              onRemove={() => act(api.removeContent(id, item.kind, item.file))}
              onUnpin={() => act(api.setPinned(id, item.kind, item.file, false))}
              onUpdate={() => apply([update])}
            />
          );
        })}
      </div>
    );
  }

  return (
    <div className="ct">
      <div className="ct-toolbar">
        <div className="ct-kinds">
          {CONTENT_KINDS.map(([k, cs, en]) => (
            <button key={k} className={kind === k ? 'chip on' : 'chip'} onClick={() => setKind(k)}>
              {tr(cs, en)} <span className="ct-count">{counts[k]}</span>
            </button>
          ))}
        </div>
        <input
          className="input ct-search"
          placeholder={tr('Hledat', 'Search')}
          value={query}
          onChange={(e) => setQuery(e.target.value)}
        />
        <div className="grow" />
        {!vanilla && (
          <button
            className="btn sm"
            disabled={toolsBusy}
            aria-label={tr('Optimalizovat', 'Optimize')}
            title={tr(
              'Výkonové mody, konflikty, grafika a paměť podle tvého PC',
              'Performance mods, conflicts, video settings and memory for your PC',
            )}
            onClick={() => setOptimizing(true)}
          >
            <Icon name="zap" size={14} />
            <span className="ct-tool-label">{tr('Optimalizovat', 'Optimize')}</span>
          </button>
        )}
        {!vanilla && (
          <button
            className="btn sm"
            disabled={toolsBusy}
            aria-label={tr('Opravit', 'Repair')}
            title={tr(
              'Projde duplicity, závislosti, konflikty verzí a poslední pád – s náhledem a vrácením',
              'Checks duplicates, dependencies, version conflicts and the last crash – with preview and undo',
            )}
            onClick={() => setRepairing(true)}
          >
            <Icon name="wrench" size={14} />
            <span className="ct-tool-label">{tr('Opravit', 'Repair')}</span>
          </button>
        )}
        <button
          className="btn sm"
          disabled={checking}
          aria-label={tr('Zkontrolovat aktualizace', 'Check for updates')}
          title={tr('Zkontrolovat aktualizace', 'Check for updates')}
          onClick={check}
        >
          {checking ? <Spinner /> : <Icon name="refresh" size={14} />}
          <span className="ct-tool-label">{tr('Zkontrolovat aktualizace', 'Check for updates')}</span>
        </button>
        <button className="btn sm primary" onClick={openBrowser}>
          <Icon name="plus" size={14} />
          {tr('Přidat obsah', 'Add content')}
        </button>
      </div>

      <TaskProgress task={id} />

      {!loading && needsOptifineHint(inst, items) && (
        <div className="callout ct-hint">
          <Icon name="info" size={16} />
          <div className="grow">
            {tr('Pro nejvíc FPS na 1.8.9 přidej', 'For the most FPS on 1.8.9 add')} <b>OptiFine 1.8.9 HD U M5</b>.{' '}
            {tr(
              'Automaticky stáhnout nejde (autor to zakazuje) — stáhni ho a přetáhni .jar sem do okna.',
              "It can't be downloaded automatically (its author forbids it) — download it and drag the .jar into this window.",
            )}
          </div>
          <button className="btn sm" onClick={() => opener.openUrl(OPTIFINE_PAGE).catch(() => {})}>
            <Icon name="external" size={14} />
            OptiFine
          </button>
        </div>
      )}

      {updates && updates.length > 0 && (
        <div className="callout ct-updates">
          <Icon name="download" size={16} />
          <div className="grow">
            {tr('Dostupné aktualizace', 'Updates available')}: <b>{updates.length}</b>.{' '}
            {tr('Před aktualizací se automaticky udělá záloha.', 'A backup is made automatically before updating.')}
          </div>
          <button className="btn sm primary" disabled={applying} onClick={() => apply(updates)}>
            {applying && <Spinner />}
            {tr('Aktualizovat vše', 'Update all')}
          </button>
        </div>
      )}

      <div className="ct-body">{body}</div>

      <p className="muted small ct-tip">
        {tr(
          'Tip: soubory .jar / .zip můžeš do tohohle okna rovnou přetáhnout myší.',
          'Tip: you can drag .jar / .zip files straight into this window.',
        )}
      </p>

      {dragging && (
        <div className="ct-drop" role="presentation">
          <Icon name="download" size={40} />
          <b>{tr('Pusť soubory sem', 'Drop files here')}</b>
          <span className="muted">
            {tr('.jar → mody, .zip → resource packy / shadery', '.jar → mods, .zip → resource packs / shaders')}
          </span>
        </div>
      )}
      {optimizing && <OptimizerDialog instance={id} onClose={() => setOptimizing(false)} onDone={reload} />}
      {repairing && <RepairDialog instance={id} onClose={() => setRepairing(false)} onDone={reload} />}
    </div>
  );
}
