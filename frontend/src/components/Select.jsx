import { Children, isValidElement, useEffect, useId, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { tr } from '../i18n.js';
import { Icon } from './Icon.jsx';
import { popX } from './popPlace.js';

const textOf = (node) => {
  if (node === null || node === undefined || typeof node === 'boolean') return '';
  if (typeof node === 'string' || typeof node === 'number') return String(node);
  if (Array.isArray(node)) return node.map(textOf).join('');
  if (isValidElement(node)) return textOf(node.props.children);
  return '';
};

// Options from <option> and <optgroup> children.
export const collectOptions = (children, group = null, out = []) => {
  Children.forEach(children, (child) => {
    if (!isValidElement(child)) return;
    if (child.type === 'optgroup') collectOptions(child.props.children, child.props.label, out);
    else if (child.type === 'option') {
      const text = textOf(child.props.children);
      out.push({
        value: String(child.props.value ?? text),
        label: child.props.children,
        text,
        disabled: !!child.props.disabled,
        group,
      });
    } else if (child.props && child.props.children) collectOptions(child.props.children, group, out);
  });
  return out;
};

// Below the button with a 6 px gap, or above it when there is little room below and more above;
// sideways kept inside the window.
export const placePopup = (rect, winHeight, winWidth = Infinity) => {
  const below = winHeight - rect.bottom - 12;
  const above = rect.top - 12;
  const up = below < 240 && above > below;
  const room = up ? above : below;
  const height = Math.min(340, Math.max(160, room));
  const { left, width } = popX(rect, Math.max(rect.width, 180), winWidth);
  return up
    ? { up, left, width, maxHeight: height, bottom: winHeight - rect.top + 6 }
    : { up, left, width, maxHeight: height, top: rect.bottom + 6 };
};

// `labelledBy` is the id of the visible label: the button is then named by it followed by the
// chosen value, not by the value alone.
export function Select({ value, onChange, disabled, className = 'select', style, title, labelledBy, children }) {
  const options = useMemo(() => collectOptions(children), [children]);
  const id = useId();
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState('');
  const [hi, setHi] = useState(0);
  const [place, setPlace] = useState(null);
  const btn = useRef(null);
  const pop = useRef(null);
  const list = useRef(null);
  const searchable = options.length > 10;
  const current =
    value === undefined ? options[0] : options.find((o) => o.value === String(value));
  const shown = searchable && query
    ? options.filter((o) => o.text.toLowerCase().includes(query.toLowerCase()))
    : options;

  const openIt = () => {
    if (disabled) return;
    setQuery('');
    const idx = current ? options.indexOf(current) : 0;
    setHi(Math.max(0, idx));
    setPlace(placePopup(btn.current.getBoundingClientRect(), window.innerHeight, window.innerWidth));
    setOpen(true);
  };
  const close = () => setOpen(false);
  const choose = (o) => {
    if (!o || o.disabled) return;
    if (!current || o.value !== current.value) onChange && onChange({ target: { value: o.value } });
    close();
    btn.current && btn.current.focus();
  };

  useEffect(() => {
    if (!open) return undefined;
    const down = (e) => {
      if (btn.current?.contains(e.target) || pop.current?.contains(e.target)) return;
      close();
    };
    const scroll = (e) => {
      if (list.current && list.current.contains(e.target)) return;
      close();
    };
    window.addEventListener('mousedown', down, true);
    window.addEventListener('scroll', scroll, true);
    window.addEventListener('resize', close);
    return () => {
      window.removeEventListener('mousedown', down, true);
      window.removeEventListener('scroll', scroll, true);
      window.removeEventListener('resize', close);
    };
  }, [open]);

  useLayoutEffect(() => {
    if (!open || !list.current) return;
    const el = list.current.querySelector('.sel-opt.hi');
    if (el && el.scrollIntoView) el.scrollIntoView({ block: 'nearest' });
  }, [open, hi]);

  const onKey = (e) => {
    if (!open) {
      if (['Enter', ' ', 'ArrowDown', 'ArrowUp'].includes(e.key)) {
        e.preventDefault();
        openIt();
      }
      return;
    }
    if (e.key === 'ArrowDown') {
      e.preventDefault();
      setHi((h) => Math.min(shown.length - 1, h + 1));
    } else if (e.key === 'ArrowUp') {
      e.preventDefault();
      setHi((h) => Math.max(0, h - 1));
    } else if (e.key === 'Enter') {
      e.preventDefault();
      choose(shown[hi]);
    } else if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      close();
    } else if (!searchable && e.key.length === 1 && !e.ctrlKey && !e.metaKey && !e.altKey) {
      const k = e.key.toLowerCase();
      const idx = shown.findIndex((o) => o.text.toLowerCase().startsWith(k));
      if (idx >= 0) setHi(idx);
    }
  };

  let lastGroup = null;
  return (
    <>
      <button
        type="button"
        ref={btn}
        id={id}
        aria-labelledby={labelledBy ? `${labelledBy} ${id}` : undefined}
        className={`${className} sel-btn${open ? ' open' : ''}`}
        style={style}
        title={title}
        disabled={disabled}
        aria-haspopup="listbox"
        aria-expanded={open}
        onClick={() => (open ? close() : openIt())}
        onKeyDown={onKey}
      >
        <span className="sel-label">{current && current.value !== '' ? current.label : current ? current.label || '—' : '—'}</span>
        <Icon name="down" size={15} />
      </button>
      {open &&
        place &&
        createPortal(
          <div
            ref={pop}
            className={place.up ? 'sel-pop up' : 'sel-pop'}
            style={{ left: place.left, width: place.width, maxHeight: place.maxHeight, top: place.top, bottom: place.bottom }}
            onKeyDown={onKey}
          >
            {searchable && (
              <input
                className="input sel-search"
                autoFocus
                placeholder={tr('Hledat…', 'Search…')}
                value={query}
                onChange={(e) => {
                  setQuery(e.target.value);
                  setHi(0);
                }}
              />
            )}
            <div className="sel-list" role="listbox" aria-labelledby={labelledBy} ref={list}>
              {shown.length === 0 && <div className="sel-none">{tr('Nic nenalezeno', 'Nothing found')}</div>}
              {shown.map((o, i) => {
                const head = o.group && o.group !== lastGroup ? o.group : null;
                lastGroup = o.group;
                return (
                  <div key={o.value + i}>
                    {head && <div className="sel-group">{head}</div>}
                    <div
                      role="option"
                      aria-selected={current === o}
                      aria-disabled={o.disabled}
                      className={['sel-opt', i === hi && 'hi', o.disabled && 'disabled', current === o && 'on']
                        .filter(Boolean)
                        .join(' ')}
                      onMouseMove={() => setHi(i)}
                      onMouseDown={(e) => e.preventDefault()}
                      onClick={() => choose(o)}
                    >
                      <span>{o.label}</span>
                      {current === o && <Icon name="check" size={14} />}
                    </div>
                  </div>
                );
              })}
            </div>
          </div>,
          document.body,
        )}
    </>
  );
}
