// The clip settings dialog: every change is written at once through the page's settings writer.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { clips as api } from '../../api.js';
import { tr } from '../../i18n.js';
import { Icon } from '../../components/Icon.jsx';
import { Switch } from '../../components/Basics.jsx';
import { Modal } from '../../components/Modal.jsx';
import { Select } from '../../components/Select.jsx';
import { PICK, openFileDialog } from '../../components/files.js';
import { ReleaseSlider, Segments, SetRow } from '../settings/parts.jsx';
import { deviceOptions, fmtBufferSecs, fmtOffsetMs, hotkeyFromEvent, memoryEstimateMb, monitorLabel, superTracker } from './logic.js';

// `onRefuse` gets the message of a refused press, and null when listening starts or ends.
export function HotkeyButton({ value, onChange, onRefuse }) {
  const [listening, setListening] = useState(false);
  // The callbacks change with every render of the dialog (a status poll re-renders it between a
  // Super press and the key after it); the listeners read the latest through refs, so they and the
  // Super state they keep last as long as the listening does.
  const changed = useRef(onChange);
  const refused = useRef(onRefuse);
  changed.current = onChange;
  refused.current = onRefuse;
  // Put in place as the "Press a key…" text is, before the next key can come.
  useLayoutEffect(() => {
    if (!listening) return undefined;
    const modifiers = superTracker();
    // Captured before any other handler, so the press is only the new hotkey.
    const onKey = (e) => {
      e.preventDefault();
      e.stopImmediatePropagation();
      const r = hotkeyFromEvent(e, modifiers.down(e));
      if (r.action === 'ignore') return;
      if (r.action === 'refuse') {
        refused.current?.(r.message);
        return;
      }
      setListening(false);
      refused.current?.(null);
      if (r.action === 'set') changed.current(r.hotkey);
    };
    const onKeyUp = (e) => modifiers.up(e);
    const forget = () => modifiers.forget();
    const onVisibility = () => document.hidden && modifiers.forget();
    window.addEventListener('keydown', onKey, true);
    window.addEventListener('keyup', onKeyUp, true);
    window.addEventListener('blur', forget);
    document.addEventListener('visibilitychange', onVisibility);
    return () => {
      window.removeEventListener('keydown', onKey, true);
      window.removeEventListener('keyup', onKeyUp, true);
      window.removeEventListener('blur', forget);
      document.removeEventListener('visibilitychange', onVisibility);
    };
  }, [listening]);
  const listen = () => {
    onRefuse?.(null);
    setListening(true);
  };
  return (
    <button className={'btn sm hotkey-btn' + (listening ? ' listening' : '')} onClick={listen}>
      {listening ? tr('Stiskni klávesu…', 'Press a key…') : <span className="kbd">{value}</span>}
    </button>
  );
}

function DeviceSelect({ value, names, fallback, disabled, onChange, label }) {
  return (
    <Select value={value ?? ''} style={{ width: 240 }} disabled={disabled} title={label} onChange={(e) => onChange(e.target.value)}>
      <option value="">{tr('Výchozí zařízení Windows', 'Windows default device') + (fallback ? ` (${fallback})` : '')}</option>
      {deviceOptions(names, value).map((n) => (
        <option key={n} value={n}>
          {n}
        </option>
      ))}
    </Select>
  );
}

const Sub = ({ disabled, ...props }) => <SetRow className={'sub' + (disabled ? ' disabled' : '')} {...props} />;

export function ClipSettings({ settings: s, status, onWrite, onClose }) {
  const [devices, setDevices] = useState(null);
  const [monitors, setMonitors] = useState(null);
  const [pending, setPending] = useState({});
  const [log, setLog] = useState(null);
  const [hotkeyRefused, setHotkeyRefused] = useState(null);
  useEffect(() => {
    api.devices().then(setDevices, () => {});
    api.monitors().then((m) => setMonitors(Array.isArray(m) ? m : []), () => {});
  }, []);
  const write = (patch) => onWrite(patch);
  const release = (name) => (v) => {
    setPending((p) => {
      const { [name]: _, ...rest } = p;
      return rest;
    });
    write({ [name]: v });
  };
  const slider = (name, min, max, step, label) => (
    <ReleaseSlider name={name} value={s[name]} min={min} max={max} step={step} label={label} pending={pending} setPending={setPending} onRelease={release(name)} />
  );
  const at = (name) => pending[name] ?? s[name];
  const mb = memoryEstimateMb(at('bufferSecs'), at('postSecs'), s.quality);
  const chooseDir = async () => {
    const dir = await openFileDialog(PICK.clipsFolder, { defaultPath: s.clipsDir }).catch(() => null);
    if (typeof dir === 'string' && dir) write({ clipsDir: dir });
  };
  const chooseFfmpeg = async () => {
    const file = await openFileDialog(PICK.ffmpeg).catch(() => null);
    if (typeof file === 'string' && file) write({ ffmpegPath: file });
  };
  const showLog = () =>
    api.log().then(
      (lines) => setLog(Array.isArray(lines) ? lines : []),
      () => setLog([]),
    );
  const monitorList = monitors && monitors.length ? monitors : [{ index: s.monitor ?? 0 }];
  const sep = (s.clipsDir ?? '').endsWith('/') ? '' : '/';
  return (
    <Modal title={tr('Nastavení Clips', 'Clips settings')} onClose={onClose} wide className="clip-settings">
      <h3 className="section-title">{tr('Nahrávání', 'Recording')}</h3>
      <SetRow
        title={tr('Nahrávat při hraní Minecraftu', 'Record while playing Minecraft')}
        note={tr('Replay buffer se zapne se hrou z launcheru a vypne po jejím zavření.', 'The replay buffer starts with a game from the launcher and stops when it closes.')}
      >
        <Switch checked={s.enabled} onChange={(v) => write({ enabled: v })} title={tr('Nahrávat při hraní Minecraftu', 'Record while playing Minecraft')} />
      </SetRow>
      <SetRow
        title={tr('Klávesa pro uložení klipu', 'Save clip hotkey')}
        note={
          hotkeyRefused ||
          status?.hotkeyError ||
          tr(
            'Globálně funguje na X11. Na Waylandu si ji nastav jako zkratku systému: corvane-client --save-clip.',
            'Works globally on X11. On Wayland bind it as a system shortcut: corvane-client --save-clip.',
          )
        }
      >
        <HotkeyButton value={s.hotkey} onChange={(hotkey) => write({ hotkey })} onRefuse={setHotkeyRefused} />
      </SetRow>
      <SetRow title={tr('Délka klipu', 'Clip length')} note={tr(`Kolik sekund zpátky se uloží · ≈ ${mb} MB RAM`, `How many seconds back get saved · ≈ ${mb} MB RAM`)}>
        <span className="slider-value">{fmtBufferSecs(at('bufferSecs'))}</span>
        {slider('bufferSecs', 15, 300, 5, tr('Délka klipu', 'Clip length'))}
      </SetRow>
      <SetRow
        title={tr('Kvalita', 'Quality')}
        note={tr('Kódování na grafice přes gpu-screen-recorder (NVIDIA, AMD i Intel).', 'GPU encoding through gpu-screen-recorder (NVIDIA, AMD and Intel).')}
      >
        <Segments
          value={s.quality}
          options={[
            ['small', tr('Menší', 'Smaller')],
            ['balanced', tr('Vyvážená', 'Balanced')],
            ['high', tr('Nejvyšší', 'Highest')],
          ]}
          onChange={(quality) => write({ quality })}
        />
      </SetRow>
      <SetRow title={tr('Snímky za sekundu', 'Frame rate')}>
        <Segments value={s.fps} options={[30, 60, 120].map((f) => [f, String(f)])} onChange={(fps) => write({ fps })} />
      </SetRow>
      <SetRow title="Monitor">
        <Select value={String(s.monitor ?? 0)} style={{ width: 240 }} title="Monitor" onChange={(e) => write({ monitor: Number(e.target.value) })}>
          {monitorList.map((m) => (
            <option key={m.index} value={String(m.index)}>
              {monitorLabel(m)}
            </option>
          ))}
        </Select>
      </SetRow>
      <SetRow title={tr('Nahrávat kurzor myši', 'Record mouse cursor')}>
        <Switch checked={s.drawMouse} onChange={(v) => write({ drawMouse: v })} title={tr('Nahrávat kurzor myši', 'Record mouse cursor')} />
      </SetRow>
      <SetRow
        title={tr('Dotočit po stisku', 'Keep recording after the press')}
        note={tr('Kolik sekund se nahraje ještě po zmáčknutí klávesy.', 'Seconds still recorded after you press the key.')}
      >
        <span className="slider-value">{`${Number(at('postSecs')).toFixed(1)} s`}</span>
        {slider('postSecs', 0, 5, 0.5, tr('Dotočit po stisku', 'Keep recording after the press'))}
      </SetRow>

      <h3 className="section-title">{tr('Zvuk', 'Audio')}</h3>
      <SetRow title={tr('Zvuk počítače', 'PC audio')} note={tr('Hra, Discord a vše, co slyšíš.', 'The game, Discord and everything you hear.')}>
        <Switch checked={s.gameAudio} onChange={(v) => write({ gameAudio: v })} title={tr('Zvuk počítače', 'PC audio')} />
      </SetRow>
      <Sub disabled={!s.gameAudio} title={tr('Výstupní zařízení', 'Output device')}>
        <DeviceSelect
          value={s.gameDevice}
          names={devices?.outputs}
          fallback={devices?.defaultOutput}
          disabled={!s.gameAudio}
          label={tr('Výstupní zařízení', 'Output device')}
          onChange={(gameDevice) => write({ gameDevice })}
        />
      </Sub>
      <SetRow
        title={tr('Mikrofon', 'Microphone')}
        note={tr('Na vlastní stopě, ve střihu ho můžeš vynechat.', 'On its own track, you can leave it out when trimming.')}
      >
        <Switch checked={s.mic} onChange={(v) => write({ mic: v })} title={tr('Mikrofon', 'Microphone')} />
      </SetRow>
      <Sub disabled={!s.mic} title={tr('Mikrofon – zařízení', 'Microphone device')}>
        <DeviceSelect
          value={s.micDevice}
          names={devices?.inputs}
          fallback={devices?.defaultInput}
          disabled={!s.mic}
          label={tr('Mikrofon – zařízení', 'Microphone device')}
          onChange={(micDevice) => write({ micDevice })}
        />
      </Sub>
      <Sub disabled={!s.mic} title={tr('Hlasitost mikrofonu v mixu', 'Microphone volume in the mix')}>
        <span className="slider-value">{`${Math.round(at('micVolume') * 100)} %`}</span>
        {slider('micVolume', 0, 2, 0.05, tr('Hlasitost mikrofonu v mixu', 'Microphone volume in the mix'))}
      </Sub>
      <SetRow
        title={tr('Posun zvuku', 'Audio offset')}
        note={tr('Jen když zvuk nesedí s obrazem. Kladné = zvuk později.', 'Only if audio is out of sync. Positive = audio later.')}
      >
        <span className="slider-value">{fmtOffsetMs(at('audioOffsetMs'))}</span>
        {slider('audioOffsetMs', -300, 300, 10, tr('Posun zvuku', 'Audio offset'))}
      </SetRow>

      <h3 className="section-title">{tr('Klipy a notifikace', 'Clips & notifications')}</h3>
      <SetRow title={tr('Složka s klipy', 'Clips folder')} note={<span className="mono">{s.clipsDir}</span>}>
        <button className="btn sm" onClick={chooseDir}>
          <Icon name="folder" size={14} />
          {tr('Změnit', 'Change')}
        </button>
      </SetRow>
      <SetRow title={tr('Třídit do složek podle instance', 'Sort into folders by instance')} note={<span className="mono">{`${s.clipsDir}${sep}Survival/`}</span>}>
        <Switch checked={s.gameFolders} onChange={(v) => write({ gameFolders: v })} title={tr('Třídit do složek podle instance', 'Sort into folders by instance')} />
      </SetRow>
      <SetRow
        title={tr('Notifikace ve hře', 'In-game notification')}
        note={tr('Malé okno v rohu obrazovky (borderless a většina fullscreen her).', 'A small popup in the corner (borderless and most fullscreen games).')}
      >
        <button className="btn sm" onClick={() => api.testNotification().catch(() => {})}>
          {tr('Vyzkoušet', 'Try it')}
        </button>
        <Switch checked={s.overlay} onChange={(v) => write({ overlay: v })} title={tr('Notifikace ve hře', 'In-game notification')} />
      </SetRow>
      <SetRow title={tr('Zvuk po uložení', 'Sound when saved')}>
        <Switch checked={s.sound} onChange={(v) => write({ sound: v })} title={tr('Zvuk po uložení', 'Sound when saved')} />
      </SetRow>
      <SetRow title="ffmpeg" note={<span className="mono">{s.ffmpegPath || status?.ffmpeg || tr('nenalezeno', 'not found')}</span>}>
        <button className="btn sm" onClick={chooseFfmpeg}>
          {tr('Vybrat', 'Browse')}
        </button>
      </SetRow>
      <SetRow title={tr('Diagnostika', 'Diagnostics')} note={tr('Log nahrávání (ffmpeg, audio zařízení).', 'Recording log (ffmpeg, audio devices).')}>
        {log === null ? (
          <button className="btn sm" onClick={showLog}>
            {tr('Zobrazit log', 'Show log')}
          </button>
        ) : (
          <button className="btn sm" onClick={() => setLog(null)}>
            {tr('Skrýt log', 'Hide log')}
          </button>
        )}
      </SetRow>
      {log !== null && <pre className="logbox clips-log">{log.length ? log.join('\n') : tr('(prázdný)', '(empty)')}</pre>}
    </Modal>
  );
}
