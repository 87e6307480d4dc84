// The conversation with one friend: history with paging, live messages and typing, the composer,
// the message cards and the three send dialogs.
import { memo, useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { api, listen, social } from '../../api.js';
import { tr } from '../../i18n.js';
import { fmtSize, LOADER_LABEL, useStore } from '../../store.jsx';
import { Icon } from '../../components/Icon.jsx';
import { Skeleton } from '../../components/Basics.jsx';
import { ConfirmDialog } from '../../components/ConfirmDialog.jsx';
import { masked } from '../../streamer.js';
import { missingInstanceText } from '../home/logic.js';
import { JoinFriendButton } from '../home/Cards.jsx';
import { FriendAvatar } from './FriendAvatar.jsx';
import { Badges } from './Profile.jsx';
import { useParty } from './Party.jsx';
import { SendClipDialog, SendPackDialog, InviteDialog } from './SendDialogs.jsx';
import { usePlayerRoom } from './playerRoom.js';
import {
  appendUnique,
  between,
  clipDuration,
  HISTORY_PAGE,
  isPlaying,
  joinInstanceFor,
  localDateTime,
  statusText,
  TYPING_SHOWN_MS,
  typingDue,
  withTimeLines,
  worldInstance,
} from './logic.js';

const KIND_ICONS = { clip: 'clips', pack: 'layers', world: 'globe', invite: 'gamepad' };
const CARD_KINDS = new Set(Object.keys(KIND_ICONS));

// A received pack installs mods another player chose: the user confirms before anything is installed.
function useInstallConsent() {
  const [asking, setAsking] = useState(null);
  const ask = (sender, name) =>
    new Promise((resolve) => {
      setAsking({ sender, name, resolve });
    });
  const dialog = asking && (
    <ConfirmDialog
      title={tr('Nainstalovat modpack?', 'Install the modpack?')}
      text={tr(
        `„${asking.name}“ od hráče ${asking.sender} nainstaluje mody, které vybral on. Instaluj jen od lidí, kterým věříš.`,
        `“${asking.name}” from ${asking.sender} installs mods they chose. Only install from people you trust.`,
      )}
      yes={tr('Nainstalovat', 'Install')}
      onAnswer={(yes) => {
        setAsking(null);
        asking.resolve(yes);
      }}
    />
  );
  return { ask, dialog };
}

function MessageCard({ m, mine, friend, consent }) {
  const { instances, reloadInstances, play, go, toast, settings } = useStore();
  const streamer = !!settings?.streamerMode;
  const [busy, setBusy] = useState(false);
  const meta = m.meta ?? {};
  const run = async (fn) => {
    setBusy(true);
    try {
      await fn();
    } catch (e) {
      toast(e, 'error');
    } finally {
      setBusy(false);
    }
  };
  // The receiver's action: busy while it runs, its failure an error toast.
  const act = (label, fn) => (
    <button className="btn primary sm" disabled={busy} onClick={() => run(fn)}>
      {label}
    </button>
  );
  const kind = CARD_KINDS.has(m.kind) ? m.kind : 'text';
  if (kind === 'text') return <div className="msg-text">{m.body}</div>;
  let title;
  let line;
  let action = null;
  if (kind === 'clip') {
    title = m.body;
    line = clipDuration(meta) + fmtSize(Number(meta.size) || 0);
    action = act(busy ? tr('Stahuji…', 'Downloading…') : tr('Přehrát', 'Play'), () => social.openClip(meta.url));
  } else if (kind === 'pack') {
    title = meta.name || m.body;
    line = `${meta.loader ?? ''} ${meta.mc ?? ''} · modpack`;
    if (!mine)
      action = act(tr('Nainstalovat', 'Install'), async () => {
        if (!(await consent.ask(friend.name, title))) return;
        const inst = await api.importCode(meta.code);
        await reloadInstances();
        toast(tr(`Instance „${inst.name}“ nainstalována`, `Instance “${inst.name}” installed`), 'success');
        go({ page: 'instance', id: inst.id });
      });
  } else if (kind === 'world') {
    title = masked(m.body, streamer);
    line = `${tr('Singleplayer svět', 'Singleplayer world')} · Minecraft ${meta.mc ?? ''}`;
    if (!mine)
      action = act(tr('Připojit do světa', 'Join the world'), async () => {
        const inst = worldInstance(instances, meta);
        if (!inst) {
          toast(missingInstanceText(meta.mc), 'error');
          return;
        }
        const port = await social.joinWorld(meta.world);
        await play(inst.id, `127.0.0.1:${port}`);
      });
  } else {
    title = tr('Pozvánka do hry', 'Game invite');
    line = `${masked(meta.server ?? '', streamer)} · ${meta.instance ?? ''} ${meta.mc ?? ''}`;
    if (!mine)
      action = act(tr('Připojit se', 'Join'), async () => {
        const found = joinInstanceFor(instances, { name: meta.instance, mc: meta.mc, loader: meta.loader });
        if (found) {
          await play(found.id, meta.server);
        } else if (meta.code) {
          if (!(await consent.ask(friend.name, meta.instance ?? ''))) return;
          const inst = await api.importCode(meta.code);
          await reloadInstances();
          await play(inst.id, meta.server);
        } else {
          toast(tr(`Nemáš instanci pro ${meta.mc} — vytvoř ji a zkus to znovu`, `You don't have an instance for ${meta.mc} — create one and try again`), 'error');
        }
      });
  }
  return (
    <div className={`mcard ${kind}`}>
      <Icon name={KIND_ICONS[kind]} size={22} />
      <div className="grow">
        <b>{title}</b>
        <div className="muted small">{line}</div>
        {kind === 'invite' && m.body && <div className="msg-text">{m.body}</div>}
      </div>
      {action}
    </div>
  );
}

// One bubble; memoised so that a long history redraws only what changed.
const Message = memo(function Message({ m, mine, timeLine, friend, consent }) {
  return (
    <>
      {timeLine && <div className="msg-time">{localDateTime(m.created)}</div>}
      <div className={['msg', mine && 'mine', CARD_KINDS.has(m.kind) && 'card-msg'].filter(Boolean).join(' ')}>
        <MessageCard m={m} mine={mine} friend={friend} consent={consent} />
      </div>
    </>
  );
});

export function Chat({ friend, me, onProfile, onRemoved, onBack }) {
  const { toast, settings } = useStore();
  const streamer = !!settings?.streamerMode;
  const party = useParty();
  const [messages, setMessages] = useState(null);
  const [more, setMore] = useState(true);
  const [text, setText] = useState('');
  const [typing, setTyping] = useState(false);
  const [dialog, setDialog] = useState(null);
  const [removing, setRemoving] = useState(false);
  const lastTyping = useRef(null);
  const list = useRef(null);
  const box = useRef(null);
  usePlayerRoom(box);
  const consentState = useInstallConsent();
  const consent = useRef(consentState);
  consent.current = consentState;
  const stableConsent = useRef({ ask: (...a) => consent.current.ask(...a) }).current;
  const uuid = friend.uuid;

  // Rows out of view are laid out at an estimated height until shown, so the end moves as the last
  // ones come into view: the list follows it, frame by frame, until its height has held for a few
  // frames (a row brought into view gets its own height only in a later frame, later on a busy
  // machine).
  const toEnd = useCallback(() => {
    let height = -1;
    let held = 0;
    let frames = 0;
    let placed = null;
    const step = () => {
      const l = list.current;
      // A reader who scrolled up meanwhile is left where they went.
      if (!l || ++frames > 60 || (placed !== null && l.scrollTop < placed - 1)) return;
      if (l.scrollHeight === height) {
        if (++held >= 3) return;
      } else {
        held = 0;
        height = l.scrollHeight;
      }
      l.scrollTop = height;
      placed = l.scrollTop;
      requestAnimationFrame(step);
    };
    requestAnimationFrame(step);
  }, []);

  useEffect(() => {
    let live = true;
    let typingTimer = null;
    // Messages that come while the history loads wait for it, so that a history answered before
    // they were sent does not hide them.
    let early = [];
    setMessages(null);
    setMore(true);
    setTyping(false);
    social.history(uuid).then(
      (r) => {
        if (!live) return;
        const got = Array.isArray(r?.messages) ? r.messages : [];
        setMessages(early.reduce(appendUnique, got));
        early = null;
        setMore(got.length >= HISTORY_PAGE);
        toEnd();
      },
      // Without a history the list stays loading, unless messages came meanwhile: those show.
      () => {
        if (!live) return;
        const held = early;
        early = null;
        if (held.length === 0) return;
        setMessages((l) => held.reduce(appendUnique, l ?? []));
        toEnd();
      },
    );
    const stop = listen('social-event', (e) => {
      const ev = e.payload;
      if (!ev || !live) return;
      if (ev.type === 'message') {
        const m = ev.message;
        if (!m || !between(m, me, uuid)) return;
        if (early) early.push(m);
        else setMessages((l) => appendUnique(l ?? [], m));
        setTyping(false);
        toEnd();
        if (m.from === uuid) social.history(uuid).catch(() => {});
      } else if (ev.type === 'typing' && ev.from === uuid) {
        setTyping(true);
        clearTimeout(typingTimer);
        typingTimer = setTimeout(() => live && setTyping(false), TYPING_SHOWN_MS);
      }
    }).catch(() => () => {});
    return () => {
      live = false;
      clearTimeout(typingTimer);
      stop.then((f) => f());
    };
  }, [uuid, me, toEnd]);

  // The typing line is held at the list's foot; shown while the reader is at the end, it would lie
  // over the last message until they scroll, so the list keeps its end in view.
  const atEnd = useRef(true);
  const watchEnd = () => {
    const l = list.current;
    if (l) atEnd.current = l.scrollHeight - l.clientHeight - l.scrollTop < 8;
  };
  useLayoutEffect(() => {
    if (!typing || !atEnd.current || !list.current) return;
    list.current.scrollTop = list.current.scrollHeight;
    toEnd();
  }, [typing, toEnd]);
  // So does a list made lower (the chat making room for the player) for a reader at its end.
  useEffect(() => {
    const l = list.current;
    if (!l || typeof ResizeObserver === 'undefined') return undefined;
    const sizes = new ResizeObserver(() => {
      if (atEnd.current) l.scrollTop = l.scrollHeight;
    });
    sizes.observe(l);
    return () => sizes.disconnect();
  }, []);

  // Older pages keep the reader's place: the list grows above what they were looking at.
  const keepFrom = useRef(null);
  useLayoutEffect(() => {
    if (keepFrom.current !== null && list.current) {
      list.current.scrollTop += list.current.scrollHeight - keepFrom.current;
      keepFrom.current = null;
    }
  }, [messages]);
  const older = () => {
    if (!messages || messages.length === 0) return;
    social.history(uuid, messages[0].id).then(
      (r) => {
        const got = Array.isArray(r?.messages) ? r.messages : [];
        keepFrom.current = list.current?.scrollHeight ?? null;
        setMessages((l) => [...got, ...(l ?? [])]);
        setMore(got.length >= HISTORY_PAGE);
      },
      () => {},
    );
  };

  const send = () => {
    const body = text.trim();
    if (!body) return;
    setText('');
    social.send(uuid, 'text', body, {}).catch((e) => {
      toast(e, 'error');
      setText(body);
    });
  };
  const change = (value) => {
    setText(value);
    const now = Date.now();
    if (typingDue(lastTyping.current, now)) {
      lastTyping.current = now;
      social.typing(uuid).catch(() => {});
    }
  };

  const p = party.party;
  const inParty = !!p && [...(p.members ?? []), ...(p.invited ?? [])].some((x) => x.uuid === uuid);
  const canInvite = friend.online && !inParty && (!p || p.leader === me);
  const inviteToParty = () =>
    social.partyInvite(uuid).then(
      () => {
        toast(tr(`Pozvánka do party poslána hráči ${friend.name}`, `Party invite sent to ${friend.name}`), 'success');
        party.reload();
      },
      (e) => toast(e, 'error'),
    );
  const stopClick = (fn) => (e) => {
    e.stopPropagation();
    fn();
  };

  return (
    <div className="chat" ref={box}>
      <div className="chat-head" role="button" tabIndex={0} onClick={onProfile} onKeyDown={(e) => e.key === 'Enter' && e.target === e.currentTarget && onProfile()}>
        {/* Shown only where the chat takes the page alone: the way back to the friend list. */}
        <button className="btn icon sm ghost chat-back" title={tr('Zpět', 'Back')} aria-label={tr('Zpět', 'Back')} onClick={stopClick(onBack)}>
          <Icon name="left" size={16} />
        </button>
        <FriendAvatar uuid={uuid} name={friend.name} size={38} online={!!friend.online} />
        <div className="grow">
          <div className="row">
            <b>{friend.name}</b>
            <Badges badges={friend.badges} />
          </div>
          <div className={isPlaying(friend) && friend.online ? 'small playing chat-status' : 'small muted chat-status'} title={statusText(friend, streamer)}>
            {statusText(friend, streamer)}
          </div>
        </div>
        <div className="chat-actions">
          {friend.online && isPlaying(friend) && friend.presence?.server && (
            <JoinFriendButton friend={friend} className="btn primary sm" title={masked(friend.presence.server, streamer)} label={tr('Připojit se', 'Join')} />
          )}
          {canInvite && (
            <button className="btn sm" title={tr('Pozvat do party', 'Invite to a party')} onClick={stopClick(inviteToParty)}>
              <Icon name="plus" size={14} /> Party
            </button>
          )}
          <button
            className="btn icon sm danger"
            title={tr('Odebrat z přátel', 'Remove friend')}
            aria-label={tr('Odebrat z přátel', 'Remove friend')}
            onClick={stopClick(() => setRemoving(true))}
          >
            <Icon name="trash" size={15} />
          </button>
        </div>
      </div>
      <div className="chat-list" ref={list} onScroll={watchEnd}>
        {messages === null ? (
          <Skeleton rows={3} />
        ) : (
          <>
            {more && messages.length > 0 && (
              <button className="btn sm ghost older" onClick={older}>
                {tr('Starší zprávy', 'Older messages')}
              </button>
            )}
            {messages.length === 0 && <div className="muted chat-empty">{tr(`Napiš ${friend.name} první zprávu`, `Say hi to ${friend.name}`)}</div>}
            {withTimeLines(messages).map(({ m, timeLine }) => (
              <Message key={m.id} m={m} mine={m.from === me} timeLine={timeLine} friend={friend} consent={stableConsent} />
            ))}
          </>
        )}
        {typing && <div className="typing">{tr(`${friend.name} píše…`, `${friend.name} is typing…`)}</div>}
      </div>
      <div className="composer">
        <button className="btn icon ghost" title={tr('Poslat klip', 'Send a clip')} aria-label={tr('Poslat klip', 'Send a clip')} onClick={() => setDialog('clip')}>
          <Icon name="clips" size={18} />
        </button>
        <button className="btn icon ghost" title={tr('Poslat modpack', 'Send a modpack')} aria-label={tr('Poslat modpack', 'Send a modpack')} onClick={() => setDialog('pack')}>
          <Icon name="layers" size={18} />
        </button>
        <button className="btn icon ghost" title={tr('Pozvat do hry', 'Invite to play')} aria-label={tr('Pozvat do hry', 'Invite to play')} onClick={() => setDialog('invite')}>
          <Icon name="gamepad" size={18} />
        </button>
        <input
          className="input grow"
          maxLength={2000}
          value={text}
          placeholder={tr(`Zpráva pro ${friend.name}`, `Message ${friend.name}`)}
          onChange={(e) => change(e.target.value)}
          onKeyDown={(e) => e.key === 'Enter' && send()}
        />
        <button className="btn primary" disabled={!text.trim()} onClick={send}>
          {tr('Odeslat', 'Send')}
        </button>
      </div>
      {dialog === 'clip' && <SendClipDialog to={uuid} onClose={() => setDialog(null)} />}
      {dialog === 'pack' && <SendPackDialog to={uuid} onClose={() => setDialog(null)} />}
      {dialog === 'invite' && <InviteDialog to={uuid} onClose={() => setDialog(null)} />}
      {removing && (
        <ConfirmDialog
          title={tr('Odebrat z přátel', 'Remove friend')}
          text={tr(`Odebrat ${friend.name} z přátel?`, `Remove ${friend.name} from friends?`)}
          yes={tr('Odebrat', 'Remove')}
          danger
          onAnswer={(yes) => {
            setRemoving(false);
            if (yes) social.remove(uuid).then(onRemoved, () => {});
          }}
        />
      )}
      {consentState.dialog}
    </div>
  );
}
