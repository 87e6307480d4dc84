// Parties: the shared party state, the panel on the friends page, and the prompt cards that float
// over every page when an invitation or the leader's call arrives.
import { useCallback, useEffect, useRef, useState } from 'react';
import { listen, social } from '../../api.js';
import { tr } from '../../i18n.js';
import { useStore } from '../../store.jsx';
import { Icon, PixelIcon } from '../../components/Icon.jsx';
import { hideable, masked, secret } from '../../streamer.js';
import { missingInstanceText } from '../home/logic.js';
import { FriendAvatar } from './FriendAvatar.jsx';
import { addPrompt, joinInstanceFor, PROMPT_MS } from './logic.js';

// The user's party and the invitations, following the service's pushed events.
export function useParty() {
  const [state, setState] = useState({ party: null, invites: [] });
  const live = useRef(true);
  const reload = useCallback(
    () =>
      social.party().then(
        (r) => live.current && setState({ party: r?.party ?? null, invites: Array.isArray(r?.invites) ? r.invites : [] }),
        () => {},
      ),
    [],
  );
  useEffect(() => {
    live.current = true;
    reload();
    const stop = listen('social-event', (e) => {
      const ev = e.payload;
      if (!ev) return;
      if (ev.type === 'party') {
        setState((s) => ({ ...s, party: ev.party ?? null }));
        reload();
      } else if (['party-invite', 'signed-in', 'connected'].includes(ev.type)) reload();
      else if (ev.type === 'signed-out') setState({ party: null, invites: [] });
    }).catch(() => () => {});
    return () => {
      live.current = false;
      stop.then((f) => f());
    };
  }, [reload]);
  return { ...state, reload };
}

const leaderName = (party) => party?.members?.find((m) => m.uuid === party.leader)?.name ?? '?';

const memberLine = (m, streamer) => {
  const p = m.presence;
  if (m.online && p?.state === 'playing') return (p.instance || p.mc || 'Minecraft') + (p.server ? ' · ' + masked(p.server, streamer) : '');
  if (m.online) return tr('V launcheru', 'In the launcher');
  return 'Offline';
};

export function PartyPanel({ party: state, me }) {
  const { toast, settings } = useStore();
  const [busy, setBusy] = useState(false);
  const { party, invites, reload } = state;
  if (!party && invites.length === 0) return null;
  const leads = !!party && party.leader === me;
  const run = async (call, success) => {
    setBusy(true);
    try {
      await call();
      if (success) toast(success, 'success');
      await reload();
    } catch (e) {
      toast(e, 'error');
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className="party-panel">
      {invites.map((inv) => (
        <div key={inv.id} className="party-invite">
          <Icon name="users" size={16} />
          <span className="grow">{tr(`${leaderName(inv)} tě zve do party`, `${leaderName(inv)} invites you to a party`)}</span>
          <button className="btn icon sm primary" disabled={busy} title={tr('Přijmout', 'Accept')} aria-label={tr('Přijmout', 'Accept')} onClick={() => run(() => social.partyAccept(inv.id))}>
            <Icon name="check" size={14} />
          </button>
          <button className="btn icon sm" disabled={busy} title={tr('Odmítnout', 'Decline')} aria-label={tr('Odmítnout', 'Decline')} onClick={() => run(() => social.partyDecline(inv.id))}>
            <Icon name="x" size={14} />
          </button>
        </div>
      ))}
      {party && (
        <div className="party">
          <div className="party-head">
            <b className="grow">Party · {party.members?.length ?? 0}</b>
            <button className="btn sm ghost" disabled={busy} onClick={() => run(() => social.partyLeave())}>
              {tr('Opustit', 'Leave')}
            </button>
          </div>
          {(party.members ?? []).map((m) => (
            <div key={m.uuid} className="party-member">
              <FriendAvatar uuid={m.uuid} name={m.name} size={24} online={!!m.online} />
              <div className="grow">
                <div className="row">
                  <span>{m.name}</span>
                  {m.uuid === party.leader && (
                    <span title={tr('Vedoucí', 'Leader')}>
                      <PixelIcon name="crown" size={14} />
                    </span>
                  )}
                </div>
                <div className="muted small">{memberLine(m, !!settings?.streamerMode)}</div>
              </div>
              {leads && m.uuid !== me && (
                <button className="btn icon sm ghost" disabled={busy} title={tr('Vyhodit z party', 'Kick from the party')} aria-label={tr('Vyhodit z party', 'Kick from the party')} onClick={() => run(() => social.partyKick(m.uuid))}>
                  <Icon name="x" size={14} />
                </button>
              )}
            </div>
          ))}
          {(party.invited ?? []).map((p) => (
            <div key={p.uuid} className="party-member invited muted">
              <span className="half">
                <FriendAvatar uuid={p.uuid} name={p.name} size={24} />
              </span>
              <span className="grow">{tr(`${p.name} · pozvaný`, `${p.name} · invited`)}</span>
              {leads && (
                <button className="btn icon sm ghost" disabled={busy} title={tr('Zrušit pozvánku', 'Cancel invite')} aria-label={tr('Zrušit pozvánku', 'Cancel invite')} onClick={() => run(() => social.partyKick(p.uuid))}>
                  <Icon name="x" size={14} />
                </button>
              )}
            </div>
          ))}
          {leads && (
            <button
              className="btn primary sm party-warp"
              disabled={busy}
              title={tr('Pošle ostatním tvůj server nebo sdílený svět', 'Sends the others your server or shared world')}
              onClick={() => run(() => social.partyWarpHere(), tr('Parta dostala pozvánku k tobě', 'Your party got the invite to join you'))}
            >
              {tr('Přivést partu ke mně', 'Bring the party to me')}
            </button>
          )}
        </div>
      )}
    </div>
  );
}

// Joins the game a party call points at.
export async function joinTarget({ target, from, instances, running, play, toast }) {
  if (running.length > 0) {
    toast(
      tr(
        'Hra už běží — ve hře otevři Přátele (U) a klikni na Připojit v party',
        'The game is already running — open Friends (U) in-game and click Join in the party box',
      ),
      'info',
    );
    return;
  }
  const server = target.kind === 'server';
  const inst = joinInstanceFor(instances, { name: server ? target.instance : null, mc: target.mc, loader: target.loader });
  if (!inst) {
    toast(missingInstanceText(target.mc || '?'), 'error');
    return;
  }
  try {
    if (server) {
      const where = secret(target.address);
      toast(tr(hideable`Připojuješ se k ${from} na ${where}`, hideable`Joining ${from} on ${where}`), 'info');
      await play(inst.id, target.address);
    } else {
      const port = await social.joinWorld(target.world);
      await play(inst.id, `127.0.0.1:${port}`);
    }
  } catch (e) {
    toast(e, 'error');
  }
}

const promptText = (ev, streamer) => {
  if (ev.type === 'party-invite') return tr('tě zve do party', 'invites you to a party');
  const t = ev.target;
  if (t?.kind === 'world') {
    const world = masked(t.name ?? '', streamer);
    return tr(`chce partu ve světě „${world}“`, `wants the party in the world “${world}”`);
  }
  const address = t?.kind === 'server' ? ` ${masked(t.address ?? '', streamer)}` : '';
  return tr(`chce partu na${address}`, `wants the party on${address}`);
};

let promptCounter = 0;

// Invitation and call prompts over every page, each for at most a minute, never more than three.
export function PartyPrompts() {
  const { instances, running, play, toast, settings } = useStore();
  const streamer = !!settings?.streamerMode;
  const [prompts, setPrompts] = useState([]);
  const list = useRef([]);
  const timers = useRef(new Map());
  const put = useCallback((next) => {
    for (const p of list.current) {
      if (next.includes(p)) continue;
      clearTimeout(timers.current.get(p.n));
      timers.current.delete(p.n);
    }
    list.current = next;
    setPrompts(next);
  }, []);
  const drop = useCallback((n) => put(list.current.filter((p) => p.n !== n)), [put]);
  useEffect(() => {
    const pending = timers.current;
    const stop = listen('social-event', (e) => {
      const ev = e.payload;
      if (!ev || (ev.type !== 'party-invite' && ev.type !== 'party-warp')) return;
      const n = ++promptCounter;
      put(addPrompt(list.current, { n, ev }));
      pending.set(
        n,
        setTimeout(() => drop(n), PROMPT_MS),
      );
    }).catch(() => () => {});
    return () => {
      stop.then((f) => f());
      for (const id of pending.values()) clearTimeout(id);
      pending.clear();
    };
  }, [drop, put]);
  if (prompts.length === 0) return null;
  return (
    <div className="party-prompts">
      {prompts.map(({ n, ev }) => {
        const invite = ev.type === 'party-invite';
        const name = ev.from?.name ?? '';
        const accept = () => {
          drop(n);
          if (invite) social.partyAccept(ev.party?.id).catch((e) => toast(e, 'error'));
          else if (ev.target) joinTarget({ target: ev.target, from: name, instances, running, play, toast });
        };
        const close = () => {
          drop(n);
          if (invite) social.partyDecline(ev.party?.id).catch(() => {});
        };
        return (
          <div key={n} className="party-prompt" role="alert">
            <span className="pp-head">
              <FriendAvatar uuid={ev.from?.uuid ?? name} name={name} size={36} />
            </span>
            <div className="grow">
              <b>{name}</b>
              <div className="small">{promptText(ev, streamer)}</div>
            </div>
            <button className="btn primary sm" onClick={accept}>
              {invite ? tr('Přijmout', 'Accept') : tr('Připojit', 'Join')}
            </button>
            <button className="btn icon sm ghost" title={tr('Zavřít', 'Close')} aria-label={tr('Zavřít', 'Close')} onClick={close}>
              <Icon name="x" size={14} />
            </button>
          </div>
        );
      })}
    </div>
  );
}
