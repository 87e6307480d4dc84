import { useEffect, useRef, useState } from 'react';
import { api, listen, social } from '../../api.js';
import { tr } from '../../i18n.js';
import { useStore } from '../../store.jsx';
import { FEATURED_SERVERS } from '../../config.js';
import { Icon } from '../../components/Icon.jsx';
import { Avatar } from '../../components/Avatar.jsx';
import { masked } from '../../streamer.js';
import { applySocialEvent, joinFriendServer, onlineFriends, pingFeatured } from './logic.js';
import { ServerLogo, useQuickJoin } from './QuickJoin.jsx';

// A friend's head from the avatar service (friends are known by uuid).
export function FriendFace({ friend, size }) {
  return <Avatar account={{ kind: 'msa', uuid: friend.uuid, username: friend.name }} size={size} />;
}

// The friend list of the home page: null until the first answer, empty when not signed in or on
// any failure; presence events update it, friendship changes fetch it again.
export function useHomeFriends() {
  const [list, setList] = useState(null);
  const listRef = useRef(null);
  useEffect(() => {
    let live = true;
    const put = (l) => {
      listRef.current = l;
      if (live) setList(l);
    };
    const fetchList = () =>
      social.status().then(
        (s) =>
          s?.signedIn
            ? social.friends().then(
                (r) => put(Array.isArray(r?.friends) ? r.friends : []),
                () => put([]),
              )
            : put([]),
        () => put([]),
      );
    fetchList();
    const stop = listen('social-event', (e) => {
      const { friends, refetch } = applySocialEvent(listRef.current ?? [], e.payload);
      if (refetch) fetchList();
      else if (listRef.current) put(friends);
    }).catch(() => () => {});
    return () => {
      live = false;
      stop.then((f) => f());
    };
  }, []);
  return { list };
}

function statusLine(friend, streamer) {
  const p = friend.presence;
  if (p?.server) {
    return (
      <>
        {tr('Hraje na', 'Playing on')} <b>{masked(p.server, streamer)}</b>
      </>
    );
  }
  if (p?.state === 'playing') return `${p.instance || p.mc || ''} · ${tr('ve hře', 'in game')}`;
  return tr('V launcheru', 'In the launcher');
}

// Joins the server a friend plays on; the press stays with the button, not the row around it.
export function JoinFriendButton({ friend, className = 'btn sm', label, title }) {
  const { instances, running, play, toast } = useStore();
  return (
    <button
      className={className}
      title={title}
      onClick={(e) => {
        e.stopPropagation();
        joinFriendServer({ friend, instances, running, play, toast });
      }}
    >
      {label ?? tr('Připojit', 'Join')}
    </button>
  );
}

export function FriendsCard({ friends }) {
  const { go, settings } = useStore();
  const online = onlineFriends(friends ?? []);
  const streamer = !!settings?.streamerMode;
  return (
    <div className="card pad home-card friends-card">
      <div className="section-head">
        <h3>{tr('Kamarádi', 'Friends')}</h3>
        <button className="link" onClick={() => go({ page: 'friends' })}>
          {online.length > 0 ? `${online.length} online` : tr('Všichni', 'All')}
        </button>
      </div>
      {friends === null ? (
        <div className="muted">…</div>
      ) : online.length === 0 ? (
        <div className="muted small">
          {friends.length > 0
            ? tr('Nikdo z kamarádů teď není online.', 'None of your friends are online.')
            : tr('Přidej si kamarády a hrajte spolu.', 'Add friends and play together.')}
        </div>
      ) : (
        online.slice(0, 5).map((f) => (
          <div key={f.uuid} className="friend-row" role="button" tabIndex={0} onClick={() => go({ page: 'friends' })}>
            <FriendFace friend={f} size={34} />
            <div className="grow">
              <b>{f.name}</b>
              <div className="muted small">{statusLine(f, streamer)}</div>
            </div>
            {f.presence?.server && <JoinFriendButton friend={f} />}
          </div>
        ))
      )}
    </div>
  );
}

export function NewsCard() {
  return (
    <div className="card pad home-card news-card">
      <div className="news-tag">{tr('NOVINKA', 'NEW')} · 0.7.6</div>
      <h3>{tr('Now Playing ve hře', 'Now Playing in game')}</h3>
      <ul>
        <li>{tr('Písnička se ve hře zobrazí i když se obal nenačte', 'The song shows in game even when the cover fails to load')}</li>
        <li>{tr('Rychlejší odpověď launcheru pro HUD', 'Faster launcher answers for the HUD')}</li>
      </ul>
    </div>
  );
}

function ServerRow({ server, onJoin, streamer }) {
  const [ping, setPing] = useState(undefined); // undefined: asking; null: offline
  useEffect(() => {
    let live = true;
    pingFeatured(server, api.pingServer).then((r) => live && setPing(r));
    return () => {
      live = false;
    };
  }, [server]);
  return (
    <button className="srv-row" title={tr('Připojit', 'Join')} onClick={() => onJoin(server)} style={{ '--srv': server.accent }}>
      <span className="srv-mark">
        {server.logo ? (
          <ServerLogo server={server} height={server.wide ? server.logoHeight ?? 24 : 32} />
        ) : ping?.icon ? (
          <img src={ping.icon} alt="" width={32} height={32} />
        ) : (
          <Icon name="server" size={20} />
        )}
      </span>
      <span className="grow srv-text">
        <b>{server.name}</b>
        <span className="muted small mono">{masked(server.address, streamer)}</span>
        <span className={ping === null ? 'srv-ping off' : 'srv-ping'}>
          {ping === undefined ? '…' : ping === null ? 'offline' : `● ${ping.pingMs} ms · ${ping.online}/${ping.max}`}
        </span>
      </span>
    </button>
  );
}

export function ServersCard() {
  const { go, settings } = useStore();
  const { join, dialog } = useQuickJoin();
  return (
    <div className="card pad home-card servers-card">
      <div className="section-head">
        <h3>{tr('Servery', 'Servers')}</h3>
        <button className="link" onClick={() => go({ page: 'servers' })}>
          {tr('Všechny', 'All')}
        </button>
      </div>
      {FEATURED_SERVERS.map((s) => (
        <ServerRow key={s.id} server={s} onJoin={join} streamer={!!settings?.streamerMode} />
      ))}
      {dialog}
    </div>
  );
}
