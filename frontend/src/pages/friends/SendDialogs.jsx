// The dialogs that turn a clip, an instance or a game invitation into a chat message.
import { useEffect, useState } from 'react';
import { api, clips as clipsApi, social } from '../../api.js';
import { tr } from '../../i18n.js';
import { FEATURED_SERVERS } from '../../config.js';
import { fmtSize, LOADER_LABEL, useStore } from '../../store.jsx';
import { Modal } from '../../components/Modal.jsx';
import { Select } from '../../components/Select.jsx';
import { Skeleton, Spinner } from '../../components/Basics.jsx';
import { CLIP_LIMIT, CLIPS_SHOWN } from './logic.js';

export const INVITE_DEFAULT_SERVER = FEATURED_SERVERS[0].address;

const loaderLabel = (l) => LOADER_LABEL[l] ?? l;

export function SendClipDialog({ to, onClose }) {
  const { toast } = useStore();
  const [list, setList] = useState(null);
  const [sending, setSending] = useState(null);
  useEffect(() => {
    let live = true;
    clipsApi.list().then(
      (l) => live && setList(Array.isArray(l) ? l : []),
      () => live && setList([]),
    );
    return () => {
      live = false;
    };
  }, []);
  const send = async (clip) => {
    setSending(clip.path);
    try {
      const up = await social.upload(clip.path);
      await social.send(to, 'clip', clip.name, { url: up.url, size: up.size, duration: clip.duration });
      onClose();
    } catch (e) {
      toast(e, 'error');
      setSending(null);
    }
  };
  return (
    <Modal title={tr('Poslat klip', 'Send a clip')} onClose={sending ? undefined : onClose}>
      <p className="muted small">
        {tr('Klip se nahraje na server Corvane (max 300 MB) a vydrží 30 dní.', 'The clip is uploaded to the Corvane server (max 300 MB) and kept for 30 days.')}
      </p>
      {list === null ? (
        <Skeleton rows={3} />
      ) : list.length === 0 ? (
        <div className="muted">{tr('Zatím nemáš žádné klipy.', "You don't have any clips yet.")}</div>
      ) : (
        <div className="send-list">
          {list.slice(0, CLIPS_SHOWN).map((c) => (
            <div key={c.path} className="send-row">
              <div className="grow">
                <b>{c.name}</b>
                <div className="muted small">
                  {c.game} · {Math.round(c.duration ?? 0)} s · {fmtSize(c.size ?? 0)}
                </div>
              </div>
              <button className="btn primary sm" disabled={!!sending || c.size > CLIP_LIMIT} onClick={() => send(c)}>
                {sending === c.path && <Spinner />}
                {tr('Poslat', 'Send')}
              </button>
            </div>
          ))}
        </div>
      )}
    </Modal>
  );
}

export function SendPackDialog({ to, onClose }) {
  const { instances, toast } = useStore();
  const [sending, setSending] = useState(null);
  const send = async (inst) => {
    setSending(inst.id);
    try {
      const code = await api.shareCode(inst.id);
      await social.send(to, 'pack', inst.name, { code, name: inst.name, mc: inst.mcVersion, loader: inst.loader });
      onClose();
    } catch (e) {
      toast(e, 'error');
      setSending(null);
    }
  };
  return (
    <Modal title={tr('Poslat modpack', 'Send a modpack')} onClose={onClose}>
      <p className="muted small">
        {tr('Přítel si ho nainstaluje jedním klikem (mody, verze i nastavení).', 'Your friend installs it with one click (mods, version and settings).')}
      </p>
      <div className="send-list">
        {instances.map((i) => (
          <div key={i.id} className="send-row">
            <div className="grow">
              <b>{i.name}</b>
              <div className="muted small">
                {loaderLabel(i.loader)} {i.mcVersion}
              </div>
            </div>
            <button className="btn primary sm" disabled={!!sending} onClick={() => send(i)}>
              {sending === i.id && <Spinner />}
              {tr('Poslat', 'Send')}
            </button>
          </div>
        ))}
      </div>
    </Modal>
  );
}

export function InviteDialog({ to, onClose }) {
  const { instances, toast } = useStore();
  const [server, setServer] = useState(INVITE_DEFAULT_SERVER);
  const [chosen, setChosen] = useState(instances[0]?.id ?? '');
  const [attach, setAttach] = useState(true);
  const [message, setMessage] = useState('');
  const [sending, setSending] = useState(false);
  const inst = instances.find((i) => i.id === chosen);
  const send = async () => {
    if (!inst || !server.trim()) return;
    setSending(true);
    try {
      const code = attach ? await api.shareCode(inst.id).catch(() => '') : '';
      await social.send(to, 'invite', message.trim(), {
        server: server.trim(),
        instance: inst.name,
        mc: inst.mcVersion,
        loader: inst.loader,
        code,
      });
      onClose();
    } catch (e) {
      toast(e, 'error');
      setSending(false);
    }
  };
  return (
    <Modal
      title={tr('Pozvat do hry', 'Invite to play')}
      onClose={onClose}
      footer={
        <button className="btn primary" disabled={!inst || !server.trim() || sending} onClick={send}>
          {sending && <Spinner />}
          {tr('Poslat pozvánku', 'Send invite')}
        </button>
      }
    >
      <label className="field">
        <span>Server</span>
        <input className="input" value={server} placeholder={INVITE_DEFAULT_SERVER} onChange={(e) => setServer(e.target.value)} />
      </label>
      <div className="field">
        <span>Instance</span>
        <Select value={chosen} onChange={(e) => setChosen(e.target.value)}>
          {instances.map((i) => (
            <option key={i.id} value={i.id}>
              {`${i.name} · ${loaderLabel(i.loader)} ${i.mcVersion}`}
            </option>
          ))}
        </Select>
      </div>
      <label className="check">
        <input type="checkbox" checked={attach} onChange={(e) => setAttach(e.target.checked)} />
        <span>
          {tr('Přiložit mody (když přítel instanci nemá, nainstaluje se sama)', 'Attach the mods (if your friend lacks the instance, it installs itself)')}
        </span>
      </label>
      <label className="field">
        <span>{tr('Zpráva (nepovinné)', 'Message (optional)')}</span>
        <input className="input" maxLength={200} value={message} placeholder={tr('Pojď na Corvane SMP!', 'Join me on Corvane SMP!')} onChange={(e) => setMessage(e.target.value)} />
      </label>
    </Modal>
  );
}
