import { useCallback, useMemo, useState } from 'react';
import { locale, plural, tr } from '../../i18n.js';
import { LOADER_LABEL, useStore } from '../../store.jsx';
import { Icon } from '../../components/Icon.jsx';
import { Empty } from '../../components/Basics.jsx';
import { InstanceCard, NewInstanceCard } from './InstanceCard.jsx';
import { NewInstanceDialog } from './NewInstanceDialog.jsx';
import { LOADERS } from './newInstance.js';
import { useVersionArt } from './caches.js';

export const usedLoaders = (instances) => LOADERS.filter((l) => instances.some((i) => i.loader === l));

export const filterInstances = (instances, query, loader) => {
  const q = query.trim().toLowerCase();
  return instances.filter(
    (i) =>
      (!q || String(i.name ?? '').toLowerCase().includes(q) || String(i.mcVersion ?? '').toLowerCase().includes(q)) &&
      (loader === 'all' || i.loader === loader),
  );
};

// Folders by `group`, sorted by name; instances without a folder come last.
export const groupInstances = (instances, loc = 'cs-CZ') => {
  const byGroup = new Map();
  for (const i of instances) {
    const g = i.group ?? '';
    if (!byGroup.has(g)) byGroup.set(g, []);
    byGroup.get(g).push(i);
  }
  const named = [...byGroup.keys()].filter((g) => g !== '').sort((a, b) => a.localeCompare(b, loc));
  const out = named.map((g) => ({ name: g, instances: byGroup.get(g) }));
  if (byGroup.has('')) out.push({ name: '', instances: byGroup.get('') });
  return out;
};

// A grid of instance cards that redraws a card only when its own facts change.
export function CardGrid({ instances, trailing }) {
  const { running, progress, waits, settings, go, play } = useStore();
  const art = useVersionArt();
  const open = useCallback((id) => go({ page: 'instance', id }), [go]);
  const start = useCallback((id) => play(id), [play]);
  const streamer = !!settings?.streamerMode;
  return (
    <div className="icard-grid">
      {instances.map((i) => (
        <InstanceCard
          key={i.id}
          instance={i}
          running={running.includes(i.id)}
          job={progress[i.id]}
          wait={waits[i.id]}
          streamer={streamer}
          art={art}
          onOpen={open}
          onPlay={start}
        />
      ))}
      {trailing}
    </div>
  );
}

export default function InstancesPage() {
  const { instances } = useStore();
  const [query, setQuery] = useState('');
  const [loader, setLoader] = useState('all');
  const [creating, setCreating] = useState(false);
  const loaders = usedLoaders(instances);
  const folders = useMemo(() => groupInstances(filterInstances(instances, query, loader), locale()), [instances, query, loader]);
  const newCard = <NewInstanceCard onClick={() => setCreating(true)} />;

  return (
    <div className="page-inner instances-page">
      <div className="page-head">
        <div className="grow">
          <h1 className="page-title">{tr('Instance', 'Instances')}</h1>
          <div className="muted">
            {plural(instances.length, ['{n} instance', '{n} instance', '{n} instancí'], ['{n} instance', '{n} instances'])}
            {tr(' · klikni pro detail, ▶ pro spuštění', ' · click for details, ▶ to play')}
          </div>
        </div>
        <label className="search-field" style={{ width: 240 }}>
          <Icon name="search" size={15} />
          <input className="input" placeholder={tr('Hledat', 'Search')} value={query} onChange={(e) => setQuery(e.target.value)} />
        </label>
        <button className="btn primary" onClick={() => setCreating(true)}>
          <Icon name="plus" size={16} />
          {tr('Nová instance', 'New instance')}
        </button>
      </div>
      {instances.length === 0 ? (
        <Empty
          icon="box"
          title={tr('Zatím žádná instance', 'No instances yet')}
          text={tr(
            'Instance = samostatná verze Minecraftu s vlastními mody, světy a nastavením.',
            'An instance is a separate copy of Minecraft with its own mods, worlds and settings.',
          )}
          extra={
            <button className="btn primary" onClick={() => setCreating(true)}>
              <Icon name="plus" size={16} />
              {tr('Nová instance', 'New instance')}
            </button>
          }
        />
      ) : (
        <>
          <div className="seg loader-filter">
            <button className={loader === 'all' ? 'on' : ''} onClick={() => setLoader('all')}>
              {tr('Vše', 'All')}
            </button>
            {loaders.map((l) => (
              <button key={l} className={loader === l ? 'on' : ''} onClick={() => setLoader(l)}>
                {LOADER_LABEL[l]}
              </button>
            ))}
          </div>
          {folders.map((f, n) => (
            <section key={f.name || '\u0000'} className="folder">
              {folders.length > 1 && (
                <h3 className="folder-head">
                  <Icon name="folder" size={16} />
                  {f.name || tr('Bez složky', 'No folder')}
                  <span className="muted small">{f.instances.length}</span>
                </h3>
              )}
              <CardGrid instances={f.instances} trailing={n === folders.length - 1 ? newCard : null} />
            </section>
          ))}
        </>
      )}
      {creating && <NewInstanceDialog onClose={() => setCreating(false)} />}
    </div>
  );
}
