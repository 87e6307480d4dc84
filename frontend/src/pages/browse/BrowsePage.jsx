// The content browser: search Modrinth and CurseForge, read a project's details and install it
// into an instance (or download a modpack into a new one).
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { api } from '../../api.js';
import { tr } from '../../i18n.js';
import { fmtNum, LOADER_LABEL, useStore } from '../../store.jsx';
import { ErrorNotice } from '../../components/ErrorNotice.jsx';
import { Icon } from '../../components/Icon.jsx';
import { Empty, Skeleton, Spinner } from '../../components/Basics.jsx';
import { Select } from '../../components/Select.jsx';
import { AssistantChat } from '../assistant/AssistantChat.jsx';
import { ProjectDetails, ManualDownloads, agoOfIso } from './ProjectDetails.jsx';
import {
  BROWSE_KINDS,
  CATEGORIES,
  RECORDING_PICKS,
  SEARCH_DEBOUNCE_MS,
  SORTS,
  installToast,
  pickInstalled,
  searchRequest,
  targetOf,
} from './logic.js';
import { categoryLabel } from './categories.js';
import '../../styles/content.css';

// What failed when an install fails; a person-made refusal follows it after a colon.
const installFailed = (title) => ({
  what: tr(`${title} se nepodařilo nainstalovat`, `Couldn't install ${title}`),
  lead: true,
});

function HitCard({ hit, kind, installed, installing, onOpen, onInstall }) {
  const kindIcon = BROWSE_KINDS.find((k) => k[0] === kind)?.[1] ?? 'puzzle';
  const modpack = kind === 'modpack';
  return (
    <div className="card cb-card" role="button" tabIndex={0} onClick={onOpen} onKeyDown={(e) => e.key === 'Enter' && onOpen()}>
      {hit.iconUrl ? (
        <img className="cb-icon" src={hit.iconUrl} width={56} height={56} alt="" loading="lazy" draggable={false} />
      ) : (
        <span className="cb-icon ico">
          <Icon name={kindIcon} size={26} />
        </span>
      )}
      <div className="grow">
        <div className="cb-title">{hit.title}</div>
        <div className="muted small">
          {tr('od', 'by')} {hit.author}
        </div>
        <div className="cb-desc">{hit.description}</div>
        <div className="cb-meta">
          <span>
            <Icon name="download" size={12} /> {fmtNum(hit.downloads ?? 0)}
          </span>
          <span>
            <Icon name="clock" size={12} /> {agoOfIso(hit.updated)}
          </span>
          {(hit.categories ?? []).slice(0, 3).map((c) => (
            <span key={c} className="badge">
              {categoryLabel(c)}
            </span>
          ))}
        </div>
        <div className="cb-foot" onClick={(e) => e.stopPropagation()}>
          {!modpack && installed ? (
            <button className="btn sm" disabled={installing} onClick={onInstall}>
              {installing ? <Spinner /> : <Icon name="check" size={14} />}
              {tr('Nainstalováno', 'Installed')}
            </button>
          ) : (
            <button className="btn sm primary" disabled={installing} onClick={onInstall}>
              {installing ? <Spinner /> : <Icon name={modpack ? 'plus' : 'download'} size={14} />}
              {modpack ? tr('Vytvořit instanci', 'Create instance') : tr('Nainstalovat', 'Install')}
            </button>
          )}
        </div>
      </div>
    </div>
  );
}

export default function BrowsePage({ nav }) {
  const { instances, reloadInstances, settings, system, toast, toastError, go } = useStore();
  const [targetId, setTargetId] = useState(nav.id ?? null);
  const target = targetOf(instances, targetId);
  const [source, setSource] = useState('modrinth');
  const [kind, setKindRaw] = useState(BROWSE_KINDS.some((k) => k[0] === nav.tab) ? nav.tab : 'mod');
  const [text, setText] = useState(nav.q ?? '');
  const [query, setQuery] = useState(nav.q ?? '');
  const [sort, setSort] = useState('relevance');
  const [category, setCategory] = useState('');
  const [hits, setHits] = useState([]);
  const [total, setTotal] = useState(0);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState(null);
  const [installedIds, setInstalledIds] = useState(() => new Set());
  const [installedTitles, setInstalledTitles] = useState([]);
  const [installing, setInstalling] = useState(() => new Set());
  const [open, setOpen] = useState(null);
  const [manual, setManual] = useState(null);
  const [assistant, setAssistant] = useState(false);
  const searchSeq = useRef(0);

  const setKind = (k) => {
    setKindRaw(k);
    setCategory('');
  };

  // The query follows the field once typing pauses.
  useEffect(() => {
    const t = setTimeout(() => setQuery(text), SEARCH_DEBOUNCE_MS);
    return () => clearTimeout(t);
  }, [text]);

  const refreshInstalled = useCallback(() => {
    if (!target) return Promise.resolve();
    const id = target.id;
    return api.listContent(id).then(
      (list) => {
        if (!Array.isArray(list)) return;
        setInstalledIds(new Set(list.map((i) => i.projectId).filter(Boolean)));
        setInstalledTitles(list.map((i) => String(i.title).toLowerCase()));
      },
      () => {},
    );
  }, [target?.id]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => {
    refreshInstalled();
  }, [refreshInstalled]);

  const cfKeyMissing = source === 'curseforge' && !settings?.curseforgeKeySet && !system?.hasCfKey;

  const runSearch = useCallback(
    (offset) => {
      if (!target || cfKeyMissing) return;
      const seq = ++searchSeq.current;
      setLoading(true);
      api.search(searchRequest({ source, query, kind, sort, category, offset, target })).then(
        (r) => {
          if (seq !== searchSeq.current) return;
          const got = Array.isArray(r?.hits) ? r.hits : [];
          setHits((h) => (offset === 0 ? got : [...h, ...got]));
          setTotal(Number(r?.total) || 0);
          setError(null);
          setLoading(false);
        },
        (e) => {
          if (seq !== searchSeq.current) return;
          setError({ error: e, offset });
          if (offset === 0) setHits([]);
          setLoading(false);
        },
      );
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [source, query, kind, sort, category, target?.id, target?.mcVersion, target?.loader, cfKeyMissing],
  );
  useEffect(() => {
    setHits([]);
    setTotal(0);
    runSearch(0);
  }, [runSearch]);

  const mark = (key, on) =>
    setInstalling((s) => {
      const n = new Set(s);
      if (on) n.add(key);
      else n.delete(key);
      return n;
    });

  const install = async (hit, version = null) => {
    if (kind === 'modpack') {
      try {
        await api.downloadModpack(hit.source, hit.id, hit.title, version ?? null);
        toast(tr(`Stahuju ${hit.title} – průběh nahoře v liště`, `Downloading ${hit.title} – progress is in the top bar`), 'info');
        setOpen(null);
      } catch (e) {
        toastError(e, installFailed(hit.title));
      }
      return;
    }
    if (!target) return;
    const key = version ?? hit.id;
    mark(key, true);
    try {
      const r = await api.installContent(target.id, hit.source, hit.id, kind, version ?? null);
      if (Array.isArray(r?.manual) && r.manual.length) setManual(r.manual);
      toast(installToast(hit.title, r), 'success');
      refreshInstalled();
    } catch (e) {
      toastError(e, installFailed(hit.title));
    } finally {
      mark(key, false);
    }
  };

  const kindLabel = (k) => {
    const d = BROWSE_KINDS.find((x) => x[0] === k);
    return tr(d[2], d[3]);
  };
  const targetLabel = target ? `${LOADER_LABEL[target.loader] ?? target.loader} ${target.mcVersion}` : '';
  const showPicks =
    kind === 'mod' && source === 'modrinth' && text === '' && target && ['fabric', 'quilt'].includes(target.loader);

  if (!target) {
    return (
      <div className="page-inner browse-page">
        <Empty
          icon="puzzle"
          title={tr('Nejdřív si vytvoř instanci', 'Create an instance first')}
          text={tr(
            'Mody se instalují do konkrétní instance, aby seděla verze a loader.',
            'Mods are installed into a specific instance so the version and loader match.',
          )}
          extra={
            <button className="btn primary" onClick={() => go({ page: 'instances' })}>
              <Icon name="plus" size={15} />
              {tr('Nová instance', 'New instance')}
            </button>
          }
        />
      </div>
    );
  }

  let results;
  if (cfKeyMissing) {
    results = (
      <Empty
        icon="key"
        title={tr('CurseForge potřebuje API klíč', 'CurseForge needs an API key')}
        text={tr('Klíč je zdarma. Vlož ho v Nastavení → Integrace.', 'The key is free. Add it in Settings → Integrations.')}
        extra={
          <button className="btn" onClick={() => go({ page: 'settings' })}>
            <Icon name="settings" size={15} />
            {tr('Otevřít nastavení', 'Open settings')}
          </button>
        }
      />
    );
  } else if (error) {
    results = <ErrorNotice callout error={error.error} context="search" onRetry={() => runSearch(error.offset)} />;
  } else if (hits.length === 0 && loading) {
    results = <Skeleton rows={6} />;
  } else if (hits.length === 0) {
    results = (
      <Empty
        icon="search"
        title={tr('Žádné výsledky', 'No results')}
        text={
          kind === 'modpack'
            ? tr('Zkus jiné hledání.', 'Try another search.')
            : tr(`Pro ${targetLabel || 'tuhle instanci'} se nic nenašlo.`, `Nothing found for ${targetLabel || 'this instance'}.`)
        }
      />
    );
  } else {
    results = (
      <>
        <div className="cb-grid">
          {hits.map((hit) => (
            <HitCard
              key={`${hit.source}:${hit.id}`}
              hit={hit}
              kind={kind}
              installed={installedIds.has(hit.id)}
              installing={installing.has(hit.id)}
              onOpen={() => setOpen(hit)}
              onInstall={() => install(hit)}
            />
          ))}
        </div>
        {hits.length < total && (
          <div className="cb-more">
            <button className="btn" disabled={loading} onClick={() => runSearch(hits.length)}>
              {loading && <Spinner />}
              {tr('Načíst další', 'Load more')}
            </button>
          </div>
        )}
      </>
    );
  }

  return (
    <div className="page-inner browse-page">
      <div className="cb-head">
        {nav.id && (
          <button className="btn sm ghost" onClick={() => go({ page: 'instance', id: nav.id, tab: 'content' })}>
            <Icon name="left" size={16} />
            {tr('Zpět', 'Back')}
          </button>
        )}
        <div className="grow">
          <h1>{tr('Mody a modpacky', 'Mods and modpacks')}</h1>
          <div className="muted">
            {kind === 'modpack'
              ? tr('Modpack si vytvoří vlastní instanci', 'A modpack creates its own instance')
              : `${tr('Pro', 'For')} ${targetLabel}`}
          </div>
        </div>
        {kind === 'modpack'
          ? (
              <button
                className="btn primary"
                title={tr('Nech si poradit a sestavit modpack od Tesmarau', 'Let Tesmara suggest and build a modpack')}
                onClick={() => setAssistant(true)}
              >
                <Icon name="sparkles" size={15} />
                {tr('Sestavit s Tesmaraem', 'Build with Tesmara')}
              </button>
            )
          : (
              <Select
                value={target.id}
                style={{ width: 280 }}
                title={tr('Instalovat do', 'Install into')}
                onChange={(e) => setTargetId(e.target.value)}
              >
                {instances.map((i) => (
                  <option key={i.id} value={i.id}>
                    {i.name} — {LOADER_LABEL[i.loader] ?? i.loader} {i.mcVersion}
                  </option>
                ))}
              </Select>
            )}
        <div className="seg">
          {['modrinth', 'curseforge'].map((s) => (
            <button key={s} className={source === s ? 'on' : ''} onClick={() => setSource(s)}>
              {s === 'modrinth' ? 'Modrinth' : 'CurseForge'}
            </button>
          ))}
        </div>
      </div>

      <div className="tabs" role="tablist">
        {BROWSE_KINDS.map(([k, icon, cs, en]) => (
          <button key={k} role="tab" aria-selected={kind === k} className={kind === k ? 'tab on' : 'tab'} onClick={() => setKind(k)}>
            <Icon name={icon} size={14} /> {tr(cs, en)}
          </button>
        ))}
      </div>

      <div className="cb-controls">
        <input
          className="input cb-search"
          autoFocus
          value={text}
          placeholder={source === 'modrinth' ? tr('Hledat na Modrinthu…', 'Search Modrinth…') : tr('Hledat na CurseForge…', 'Search CurseForge…')}
          onChange={(e) => setText(e.target.value)}
        />
        <Select value={sort} style={{ width: 190 }} onChange={(e) => setSort(e.target.value)}>
          {SORTS.map(([v, cs, en]) => (
            <option key={v} value={v}>
              {tr(cs, en)}
            </option>
          ))}
        </Select>
      </div>
      {source === 'modrinth' && (
        <div className="cb-cats">
          {[['', 'Vše', 'All'], ...CATEGORIES[kind]].map(([v, cs, en]) => (
            <button key={v || 'all'} className={category === v ? 'chip on' : 'chip'} onClick={() => setCategory(v)}>
              {tr(cs, en)}
            </button>
          ))}
        </div>
      )}

      {kind === 'mod' && target.loader === 'vanilla' && (
        <div className="callout red">
          {tr(
            `Instance ${target.name} je Vanilla — mody v ní nepoběží. Vyber jinou instanci nebo změň loader v nastavení instance.`,
            `Instance ${target.name} is Vanilla — mods won't run in it. Pick another instance or change the loader in the instance settings.`,
          )}
        </div>
      )}

      {showPicks && (
        <>
          <div className="cb-section">{tr('Doporučené pro natáčení', 'Recommended for recording')}</div>
          <div className="cb-picks">
            {RECORDING_PICKS.map((p) => {
              const done = pickInstalled(p, installedTitles);
              const busy = installing.has(p.slug);
              return (
                <div key={p.slug} className="card cb-pick">
                  <Icon name={p.icon} size={22} />
                  <b>{p.title}</b>
                  <span className="muted small">{tr(p.cs, p.en)}</span>
                  <button
                    className={done ? 'btn sm' : 'btn sm primary'}
                    disabled={busy || done}
                    onClick={() => install({ id: p.slug, source: 'modrinth', title: p.title })}
                  >
                    {busy ? <Spinner /> : done ? <Icon name="check" size={14} /> : null}
                    {done ? tr('Nainstalováno', 'Installed') : tr('Nainstalovat', 'Install')}
                  </button>
                </div>
              );
            })}
          </div>
          <div className="cb-section">{tr('Populární', 'Popular')}</div>
        </>
      )}

      {results}

      {open && (
        <ProjectDetails
          hit={open}
          kind={kind}
          target={target}
          installed={installedIds.has(open.id)}
          installing={installing}
          kindLabel={kindLabel(kind)}
          onInstall={(version) => install(open, version)}
          onClose={() => setOpen(null)}
        />
      )}
      {manual && <ManualDownloads pairs={manual} onClose={() => setManual(null)} />}
      {assistant && (
        <AssistantChat
          onClose={() => setAssistant(false)}
          onBuilt={(inst) => {
            setAssistant(false);
            reloadInstances();
            if (inst?.id) go({ page: 'instance', id: inst.id });
          }}
        />
      )}
    </div>
  );
}
