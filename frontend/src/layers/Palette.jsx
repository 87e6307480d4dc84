import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { social } from '../api.js';
import { tr } from '../i18n.js';
import { playSound } from '../sounds.js';
import { useStore } from '../store.jsx';
import { Icon } from '../components/Icon.jsx';
import { InstanceGlyph } from '../components/InstanceIcon.jsx';
import { diamondWords } from '../extras/effects.js';
import { buildEntries, normalize } from './paletteEntries.js';

// The shell's search buttons open the mounted palette through this.
let openPalette = () => {};
export const requestPalette = () => openPalette();

export function Palette() {
  const { instances, go, play } = useStore();
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState('');
  const [sel, setSel] = useState(0);
  const [friends, setFriends] = useState([]);
  const input = useRef(null);
  const list = useRef(null);

  const show = () => {
    playSound('open');
    setQuery('');
    setSel(0);
    setOpen(true);
    requestAnimationFrame(() => input.current && input.current.focus());
    social.friends().then(
      (r) => setFriends(Array.isArray(r?.friends) ? r.friends : []),
      () => setFriends([]),
    );
  };
  const showRef = useRef(show);
  const openRef = useRef(open);
  openRef.current = open;
  showRef.current = show;

  useEffect(() => {
    openPalette = () => showRef.current();
    const key = (e) => {
      if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 'k') {
        e.preventDefault();
        if (openRef.current) setOpen(false);
        else showRef.current();
      }
    };
    window.addEventListener('keydown', key);
    return () => {
      openPalette = () => {};
      window.removeEventListener('keydown', key);
    };
  }, []);

  const entries = useMemo(() => buildEntries(query, instances, friends), [query, instances, friends]);

  useLayoutEffect(() => {
    const el = list.current && list.current.querySelector('.cp-item.on');
    if (el && el.scrollIntoView) el.scrollIntoView({ block: 'nearest' });
  }, [sel, open]);

  if (!open) return null;
  const close = () => setOpen(false);
  const run = (entry, shift) => {
    close();
    const a = entry.action;
    if (a.instance) {
      if (shift) play(a.instance);
      else go({ page: 'instance', id: a.instance });
    } else if (a.go) go(a.go);
  };
  const onKey = (e) => {
    if (e.key === 'ArrowDown') {
      e.preventDefault();
      setSel((s) => Math.min(entries.length - 1, s + 1));
    } else if (e.key === 'ArrowUp') {
      e.preventDefault();
      setSel((s) => Math.max(0, s - 1));
    } else if (e.key === 'Enter') {
      e.preventDefault();
      if (diamondWords(normalize(query.trim()))) {
        close();
        return;
      }
      if (entries[sel]) run(entries[sel], e.shiftKey);
    } else if (e.key === 'Escape') {
      e.preventDefault();
      close();
    }
  };

  let lastGroup = null;
  return (
    <div className="cp-overlay" onMouseDown={(e) => e.target === e.currentTarget && close()}>
      <div className="cp" role="dialog" aria-label={tr('Hledat', 'Search')}>
        <div className="cp-input">
          <Icon name="search" size={18} />
          <input
            ref={input}
            value={query}
            placeholder={tr('Hledej instance, stránky, kamarády nebo mody…', 'Search instances, pages, friends or mods…')}
            onChange={(e) => {
              setQuery(e.target.value);
              setSel(0);
            }}
            onKeyDown={onKey}
          />
          <span className="kbd">Esc</span>
        </div>
        <div className="cp-list" ref={list}>
          {entries.length === 0 && <div className="cp-empty">{tr('Nic nenalezeno', 'Nothing found')}</div>}
          {entries.map((en, i) => {
            const head = en.group !== lastGroup ? en.group : null;
            lastGroup = en.group;
            return (
              <div key={en.key}>
                {head && <div className="cp-group">{head}</div>}
                <div
                  className={i === sel ? 'cp-item on' : 'cp-item'}
                  onMouseMove={() => setSel(i)}
                  onClick={(e) => run(en, e.shiftKey)}
                >
                  <span className="cp-ico">
                    {en.instance ? (
                      <InstanceGlyph icon={en.instance.icon} template={en.instance.template} size={16} />
                    ) : (
                      <Icon name={en.icon} size={16} />
                    )}
                  </span>
                  <span className="cp-title">{en.title}</span>
                  {en.hint && <span className="cp-hint">{en.hint}</span>}
                  {i === sel && <Icon name="right" size={15} className="cp-go" />}
                </div>
              </div>
            );
          })}
        </div>
        <div className="cp-foot">
          <span>
            <span className="kbd">↑</span> <span className="kbd">↓</span> {tr('vybrat', 'select')}
          </span>
          <span>
            <span className="kbd">Enter</span> {tr('otevřít', 'open')}
          </span>
          <span>
            <span className="kbd">Shift</span> + <span className="kbd">Enter</span> {tr('spustit instanci', 'play instance')}
          </span>
        </div>
      </div>
    </div>
  );
}
