// Tesmara, the mod assistant: a chat that suggests mods for a described modpack, whose ticked
// suggestions become a new instance (no instance given) or are added to the given one.
import { useEffect, useRef, useState } from 'react';
import { api } from '../../api.js';
import { plural, tr } from '../../i18n.js';
import { fmtNum, useStore } from '../../store.jsx';
import { describeError } from '../../components/errors.js';
import { Icon } from '../../components/Icon.jsx';
import { Modal } from '../../components/Modal.jsx';
import { Select } from '../../components/Select.jsx';
import '../../styles/assistant.css';

export const VERSIONS = ['1.21.11', '1.21.10', '1.21.8', '1.21.4', '1.21.1', '1.20.6', '1.20.1', '1.19.4', '1.19.2', '1.18.2', '1.16.5', '1.12.2', '1.8.9'];
export const LOADERS = [
  ['fabric', 'Fabric'],
  ['quilt', 'Quilt'],
  ['neoforge', 'NeoForge'],
  ['forge', 'Forge'],
];
const STARTERS = [
  ['Výkonový balíček pro slabší PC', 'Performance pack for a weak PC'],
  ['Hezká grafika se shadery', 'Pretty graphics with shaders'],
  ['Vychytávky a QoL mody', 'Quality-of-life mods'],
  ['Mody na stavění', 'Building mods'],
];

export const greeting = () =>
  tr(
    'Ahoj, já jsem Tesmara 👋 Řekni mi, jaký modpack chceš, a já ti poradím mody. Třeba „lehký výkonový balíček pro 1.21.11“ nebo „survival se shadery a minimapou“.',
    'Hey, I\'m Tesmara 👋 Tell me what kind of modpack you want and I\'ll suggest mods. Try "a light performance pack for 1.21.11" or "survival with shaders and a minimap".',
  );

// The greeting is worded when shown or sent, in the language of that moment.
const textOf = (m) => (m.greeting ? greeting() : m.content);

export const suggestionKey = (m) => m.slug || m.id;

// The selection keeps the order in which suggestions were first ticked; a suggestion already
// ticked keeps its place when suggested again.
export const selectAll = (selection, mods) => {
  const next = new Map(selection);
  for (const m of mods ?? []) if (!next.has(suggestionKey(m))) next.set(suggestionKey(m), m);
  return next;
};

function Card({ mod, on, onToggle }) {
  return (
    <button type="button" className={on ? 'mp-card on' : 'mp-card'} aria-pressed={on} onClick={onToggle}>
      <span className="mp-ic">{mod.iconUrl ? <img src={mod.iconUrl} alt="" loading="lazy" /> : <Icon name="box" size={18} />}</span>
      <span className="mp-main">
        <span className="mp-title">
          {mod.title} <span className="mp-dl">{fmtNum(mod.downloads ?? 0)}</span>
        </span>
        <span className="mp-why">{mod.reason || mod.description}</span>
      </span>
      <span className="mp-check">
        <Icon name={on ? 'check' : 'plus'} size={15} />
      </span>
    </button>
  );
}

export function AssistantChat({ instance, onClose, onBuilt }) {
  const { toast, toastError } = useStore();
  const [messages, setMessages] = useState(() => [{ role: 'assistant', greeting: true }]);
  const [text, setText] = useState('');
  const [waiting, setWaiting] = useState(false);
  const [building, setBuilding] = useState(false);
  const [selection, setSelection] = useState(() => new Map());
  const [mc, setMc] = useState(instance?.mcVersion || '1.21.11');
  const [loader, setLoader] = useState(instance?.loader && instance.loader !== 'vanilla' ? instance.loader : 'fabric');
  const chat = useRef(null);
  const busy = useRef(false);

  useEffect(() => {
    const el = chat.current;
    el?.scrollTo?.({ top: el.scrollHeight, behavior: 'smooth' });
  }, [messages.length, waiting]);

  const send = async (raw) => {
    const content = raw.trim();
    if (!content || busy.current) return;
    busy.current = true;
    const conversation = [...messages, { role: 'user', content }];
    setText('');
    setMessages(conversation);
    setWaiting(true);
    try {
      const r = await api.modbotChat(
        mc,
        loader,
        conversation.map((m) => ({ role: m.role, content: textOf(m) })),
      );
      setMessages((ms) => [...ms, { role: 'assistant', content: r?.reply ?? '', mods: r?.mods ?? [], limited: !!r?.limited }]);
      setSelection((s) => selectAll(s, r?.mods));
    } catch (e) {
      setMessages((ms) => [
        ...ms,
        { role: 'assistant', content: `${tr('Nepovedlo se se spojit', "Couldn't reach Tesmara")}: ${describeError(e).text}` },
      ]);
    } finally {
      busy.current = false;
      setWaiting(false);
    }
  };

  const toggle = (mod) =>
    setSelection((s) => {
      const next = new Map(s);
      const key = suggestionKey(mod);
      if (next.has(key)) next.delete(key);
      else next.set(key, mod);
      return next;
    });

  const finish = async () => {
    if (selection.size === 0 || building) return;
    const slugs = [...selection.keys()];
    setBuilding(true);
    try {
      if (instance) {
        const r = await api.modbotAdd(instance.id, slugs);
        // What the installer put in, not what was asked for: some picks may not fit the instance.
        const n = r?.installed?.length ?? 0;
        toast(
          plural(n, ['Přidán {n} mod do instance', 'Přidány {n} mody do instance', 'Přidáno {n} modů do instance'], ['Added {n} mod to the instance', 'Added {n} mods to the instance']),
          'success',
        );
      } else {
        const inst = await api.modbotBuild(mc, loader, '', slugs);
        toast(tr(`Modpack sestaven: ${inst?.name}`, `Modpack built: ${inst?.name}`), 'success');
        onBuilt?.(inst);
      }
      setBuilding(false);
      onClose();
    } catch (e) {
      toastError(
        e,
        instance
          ? { what: tr('Mody se nepodařilo přidat', "Couldn't add the mods") }
          : { what: tr('Modpack se nepodařilo sestavit', "Couldn't build the modpack") },
      );
      setBuilding(false);
    }
  };

  const n = selection.size;
  const onlyGreeting = messages.length === 1 && !waiting;
  return (
    <Modal
      wide
      className="mp-modal"
      title={
        <span className="mp-badge">
          <Icon name="sparkles" size={16} /> Tesmara
        </span>
      }
      onClose={building ? undefined : onClose}
      footer={
        <>
          <span className="mp-selected grow muted">{n ? plural(n, ['Vybrán {n} mod', 'Vybrány {n} mody', 'Vybráno {n} modů'], ['{n} mod selected', '{n} mods selected']) : tr('Vyber mody z návrhů', 'Pick mods from the suggestions')}</span>
          <button className="btn" disabled={building} onClick={onClose}>
            {tr('Zavřít', 'Close')}
          </button>
          <button className={building ? 'btn primary pending' : 'btn primary'} disabled={building || n === 0} onClick={finish}>
            <Icon name="box" size={15} />
            {building
              ? tr('Sestavuju…', 'Building…')
              : instance
                ? tr(`Přidat (${n})`, `Add (${n})`)
                : tr(`Sestavit modpack (${n})`, `Build modpack (${n})`)}
          </button>
        </>
      }
    >
      <div className="mp-bar">
        <span className="muted">{tr('Pro verzi', 'For version')}</span>
        <Select value={mc} disabled={!!instance} title={tr('Verze hry', 'Game version')} onChange={(e) => setMc(e.target.value)}>
          {(VERSIONS.includes(mc) ? VERSIONS : [mc, ...VERSIONS]).map((v) => (
            <option key={v} value={v}>
              {v}
            </option>
          ))}
        </Select>
        <Select value={loader} disabled={!!instance} title={tr('Modloader', 'Mod loader')} onChange={(e) => setLoader(e.target.value)}>
          {(LOADERS.some(([v]) => v === loader) ? LOADERS : [[loader, loader], ...LOADERS]).map(([v, label]) => (
            <option key={v} value={v}>
              {label}
            </option>
          ))}
        </Select>
      </div>

      <div className="mp-chat" ref={chat} aria-live="polite">
        {messages.map((m, i) => (
          <div key={i} className={`mp-msg ${m.role}`}>
            {m.role === 'assistant' && (
              <span className="mp-ava">
                <Icon name="sparkles" size={15} />
              </span>
            )}
            <div className="mp-bubble">
              <div className="mp-text">{textOf(m)}</div>
              {m.limited && <div className="mp-note">{tr('Základní režim bez AI – pořád použitelné.', 'Basic mode without AI – still usable.')}</div>}
              {m.mods?.length > 0 && (
                <div className="mp-cards">
                  {m.mods.map((mod) => (
                    <Card key={suggestionKey(mod)} mod={mod} on={selection.has(suggestionKey(mod))} onToggle={() => toggle(mod)} />
                  ))}
                </div>
              )}
            </div>
          </div>
        ))}
        {waiting && (
          <div className="mp-msg assistant">
            <span className="mp-ava">
              <Icon name="sparkles" size={15} />
            </span>
            <div className="mp-bubble">
              <div className="mp-typing" aria-label={tr('Tesmara píše…', 'Tesmara is typing…')}>
                <i />
                <i />
                <i />
              </div>
            </div>
          </div>
        )}
        {onlyGreeting && (
          <div className="mp-chips">
            {STARTERS.map(([cs, en]) => (
              <button key={en} type="button" className="mp-chip" onClick={() => send(tr(cs, en))}>
                {tr(cs, en)}
              </button>
            ))}
          </div>
        )}
      </div>

      <form
        className="mp-composer"
        onSubmit={(e) => {
          e.preventDefault();
          send(text);
        }}
      >
        <input
          className="input grow"
          data-autofocus
          value={text}
          disabled={waiting}
          placeholder={tr('Napiš, jaký modpack chceš…', 'Describe the modpack you want…')}
          onChange={(e) => setText(e.target.value)}
        />
        <button type="submit" className="btn primary icon" disabled={waiting || !text.trim()} aria-label={tr('Odeslat', 'Send')} title={tr('Odeslat', 'Send')}>
          <Icon name="arrow" size={16} />
        </button>
      </form>
    </Modal>
  );
}
