import { useEffect, useId, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { social } from '../api.js';
import { tr } from '../i18n.js';
import { playSound } from '../sounds.js';
import { useStore } from '../store.jsx';
import { Icon } from '../components/Icon.jsx';
import { InstanceGlyph } from '../components/InstanceIcon.jsx';
import { useDialogFocus } from '../components/dialogFocus.js';
import { diamondWords } from '../extras/effects.js';
import { buildEntries, normalize } from './paletteEntries.js';

// The shell's search buttons open the mounted palette through this.
let openPalette = () => {};
export const requestPalette = () => openPalette();

// Mounted once by the shell; the dialog itself exists only while open, so that it takes the focus
// from what had it and gives it back as it closes (see useDialogFocus).
export function Palette() {
  const [open, setOpen] = useState(false);
  const openRef = useRef(open);
  openRef.current = open;

  useEffect(() => {
    const show = () => {
      playSound('open');
      setOpen(true);
    };
    openPalette = show;
    const key = (e) => {
      if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 'k') {
        e.preventDefault();
        if (openRef.current) setOpen(false);
        else show();
      }
    };
    window.addEventListener('keydown', key);
    return () => {
      openPalette = () => {};
      window.removeEventListener('keydown', key);
    };
  }, []);

  return open ? <PaletteDialog onClose={() => setOpen(false)} /> : null;
}

// The search field is a combo box over a list box of entries: the selected entry is the field's
// active descendant, so a screen reader follows the arrows while the focus stays in the field.
function PaletteDialog({ onClose }) {
  const { instances, go, play } = useStore();
  const [query, setQuery] = useState('');
  const [sel, setSel] = useState(0);
  const [friends, setFriends] = useState([]);
  const box = useRef(null);
  const list = useRef(null);
  const ids = useId();
  const optionId = (i) => `${ids}-o${i}`;
  // Escape closes through the dialog's own keys.
  useDialogFocus(box, onClose);

  useEffect(() => {
    let live = true;
    social.friends().then(
      (r) => live && setFriends(Array.isArray(r?.friends) ? r.friends : []),
      () => live && setFriends([]),
    );
    return () => {
      live = false;
    };
  }, []);

  const entries = useMemo(() => buildEntries(query, instances, friends), [query, instances, friends]);

  useLayoutEffect(() => {
    const el = list.current && list.current.querySelector('.cp-item.on');
    if (el && el.scrollIntoView) el.scrollIntoView({ block: 'nearest' });
  }, [sel]);

  const run = (entry, shift) => {
    onClose();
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
        onClose();
        return;
      }
      if (entries[sel]) run(entries[sel], e.shiftKey);
    }
  };

  // Entries in runs of one group, each run a group of the list box named by its heading.
  const groups = [];
  entries.forEach((en, i) => {
    if (groups.at(-1)?.name !== en.group) groups.push({ name: en.group, items: [] });
    groups.at(-1).items.push([en, i]);
  });
  const label = tr('Hledat', 'Search');
  const placeholder = tr('Hledej instance, stránky, kamarády nebo mody…', 'Search instances, pages, friends or mods…');
  return (
    <div className="cp-overlay" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className="cp" role="dialog" aria-modal="true" aria-label={label} ref={box} tabIndex={-1}>
        <div className="cp-input">
          <Icon name="search" size={18} />
          {/* The field always holds the focus, where the engine cuts a placeholder without its
              ellipsis: the placeholder is drawn over the empty field instead. */}
          <span className="cp-field">
            <input
              data-autofocus
              role="combobox"
              aria-label={label}
              aria-placeholder={placeholder}
              aria-expanded="true"
              aria-controls={`${ids}-list`}
              aria-autocomplete="list"
              aria-activedescendant={entries[sel] ? optionId(sel) : undefined}
              value={query}
              onChange={(e) => {
                setQuery(e.target.value);
                setSel(0);
              }}
              onKeyDown={onKey}
            />
            {!query && (
              <span className="cp-placeholder" aria-hidden="true">
                {placeholder}
              </span>
            )}
          </span>
          <span className="kbd">Esc</span>
        </div>
        <div className="cp-list" ref={list} id={`${ids}-list`} role="listbox" aria-label={label}>
          {entries.length === 0 && <div className="cp-empty">{tr('Nic nenalezeno', 'Nothing found')}</div>}
          {groups.map((g, n) => (
            <div key={`${n}:${g.name}`} role="group" aria-labelledby={`${ids}-g${n}`}>
              <div className="cp-group" id={`${ids}-g${n}`}>
                {g.name}
              </div>
              {g.items.map(([en, i]) => (
                <div
                  key={en.key}
                  id={optionId(i)}
                  role="option"
                  aria-selected={i === sel}
                  className={i === sel ? 'cp-item on' : 'cp-item'}
                  onMouseMove={() => setSel(i)}
                  onClick={(e) => run(en, e.shiftKey)}
                >
                  <span className="cp-ico" aria-hidden="true">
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
              ))}
            </div>
          ))}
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
