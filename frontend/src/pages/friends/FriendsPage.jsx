// The friends page: signing in to the social service, the own card, requests, the friend list
// with live presence, the online overview, and the frame for the chat and the party panel.
import { memo, useCallback, useEffect, useRef, useState } from 'react';
import { clips as clipsApi, listen, social } from '../../api.js';
import { tr } from '../../i18n.js';
import { useStore } from '../../store.jsx';
import { Icon } from '../../components/Icon.jsx';
import { Empty, Skeleton, Spinner } from '../../components/Basics.jsx';
import { ErrorNotice } from '../../components/ErrorNotice.jsx';
import { JoinFriendButton } from '../home/Cards.jsx';
import { FriendAvatar } from './FriendAvatar.jsx';
import { Chat } from './Chat.jsx';
import { PartyPanel, useParty } from './Party.jsx';
import { Leaderboard, ProfileEditor, ProfileView } from './Profile.jsx';
import { applyFriendsEvent, bannerGradient, buildStats, earnedAchievements, isPlaying, sortFriends, statsUnchanged, statusText } from './logic.js';

// The service's sign-in, with its failure in a red callout under the button.
function SignInCard({ onDone }) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState(null);
  const signIn = async () => {
    setBusy(true);
    setError(null);
    try {
      await social.login();
      await onDone();
    } catch (e) {
      setError(e);
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className="card pad social-signin">
      <h3>{tr('Přátelé a chat v Corvane Clientu', 'Friends and chat in Corvane Client')}</h3>
      <p className="muted">
        {tr(
          'Přidávej kamarády podle jejich Minecraft jména, piš si, posílej klipy a modpacky a zvi je do hry. Přihlášení ověří tvůj Minecraft účet stejně jako připojení na server — heslo ani token nikdo neuvidí.',
          'Add friends by their Minecraft name, chat, send clips and modpacks and invite them to play. Signing in verifies your Minecraft account the same way joining a server does — nobody sees your password or token.',
        )}
      </p>
      <button className="btn primary" disabled={busy} onClick={signIn}>
        {busy && <Spinner />}
        {tr('Přihlásit se', 'Sign in')}
      </button>
      {error !== null && <ErrorNotice error={error} callout />}
    </div>
  );
}

// Offline accounts sign in with a password of their own at the service; a remembered sign-in
// skips the card.
function PasswordCard({ name, onDone }) {
  const [phase, setPhase] = useState('trying');
  const [register, setRegister] = useState(false);
  const [password, setPassword] = useState('');
  const [again, setAgain] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState(null);
  useEffect(() => {
    let live = true;
    social.login().then(
      () => live && onDone(),
      () => live && setPhase('card'),
    );
    return () => {
      live = false;
    };
  }, [onDone]);
  if (phase === 'trying') return <Skeleton rows={2} />;
  const mismatch = register && again !== '' && again !== password;
  const ready = password.length >= 6 && (!register || again === password);
  const submit = async () => {
    if (!ready || busy) return;
    setBusy(true);
    setError(null);
    try {
      await social.loginPassword(password, register);
      onDone();
    } catch (e) {
      setError(e);
      setBusy(false);
    }
  };
  return (
    <div className="card pad social-signin">
      <h3>{tr(`Přátelé a chat pro ${name}`, `Friends and chat for ${name}`)}</h3>
      <p className="muted">
        {tr(
          'Offline účet neověří Mojang, proto si k němu vytvoř heslo. Jméno si nikdo jiný nevezme a přihlásíš se na jakémkoliv PC. Stačí jednou — launcher si přihlášení zapamatuje.',
          "Mojang can't verify an offline account, so give it a password. Nobody else can take the name and you can sign in on any PC. Only once — the launcher remembers it.",
        )}
      </p>
      <div className="seg">
        <button className={register ? '' : 'on'} aria-pressed={!register} onClick={() => setRegister(false)}>
          {tr('Už mám heslo', 'I have a password')}
        </button>
        <button className={register ? 'on' : ''} aria-pressed={register} onClick={() => setRegister(true)}>
          {tr('Vytvořit účet', 'Create account')}
        </button>
      </div>
      <input
        className="input"
        type="password"
        autoFocus
        value={password}
        placeholder={tr('Heslo (aspoň 6 znaků)', 'Password (at least 6 characters)')}
        onChange={(e) => setPassword(e.target.value)}
        onKeyDown={(e) => e.key === 'Enter' && submit()}
      />
      {register && (
        <input
          className="input"
          type="password"
          value={again}
          placeholder={tr('Heslo znovu', 'Password again')}
          onChange={(e) => setAgain(e.target.value)}
          onKeyDown={(e) => e.key === 'Enter' && submit()}
        />
      )}
      {mismatch && <div className="field-problem">{tr('Hesla se neshodují', "The passwords don't match")}</div>}
      <button className="btn primary" disabled={!ready || busy} onClick={submit}>
        {busy && <Spinner />}
        {register ? tr('Vytvořit a přihlásit', 'Create and sign in') : tr('Přihlásit se', 'Sign in')}
      </button>
      {error !== null && <ErrorNotice error={error} callout />}
    </div>
  );
}

// One friend row; memoised and skipped by layout while off screen, so long lists stay cheap.
const FriendRow = memo(function FriendRow({ friend, open, streamer, onOpen }) {
  return (
    <div className={open ? 'frow friend on' : 'frow friend'} role="button" tabIndex={0} onClick={() => onOpen(friend.uuid)} onKeyDown={(e) => e.key === 'Enter' && onOpen(friend.uuid)}>
      <FriendAvatar uuid={friend.uuid} name={friend.name} size={32} online={!!friend.online} />
      <div className="grow">
        <div className="fname">{friend.name}</div>
        <div className={friend.online && isPlaying(friend) ? 'small playing' : 'small muted'}>{statusText(friend, streamer)}</div>
      </div>
      {friend.unread > 0 && <span className="unread">{friend.unread}</span>}
    </div>
  );
});

function OnlineOverview({ friends, onOpen }) {
  const { settings } = useStore();
  const online = friends.filter((f) => f.online);
  if (online.length === 0)
    return (
      <Empty
        icon="users"
        title={tr('Nikdo není online', 'Nobody is online')}
        text={tr('Vyber kamaráda vlevo a napiš mu, nebo mu pošli klip či modpack.', 'Pick a friend on the left to chat, or send them a clip or a modpack.')}
      />
    );
  return (
    <div className="fo">
      <h2>{tr('Kdo je online', "Who's online")}</h2>
      <p className="muted small">{tr('Klikni pro chat, Připojit tě hodí k nim do hry', 'Click to chat, Join puts you in their game')}</p>
      <div className="fo-grid">
        {online.map((f) => (
          <div key={f.uuid} className="fo-card" role="button" tabIndex={0} onClick={() => onOpen(f.uuid)}>
            <FriendAvatar uuid={f.uuid} name={f.name} size={52} online />
            <b>{f.name}</b>
            <div className="small muted">
              {settings?.streamerMode && f.presence?.server ? tr('Hraje na serveru', 'Playing on a server') : statusText(f)}
            </div>
            {f.presence?.server && <JoinFriendButton friend={f} className="btn primary sm" />}
          </div>
        ))}
      </div>
    </div>
  );
}

// Keeps the own profile's stats and achievements on the service current, once per change of the
// own uuid, the number of friends or the number of instances.
function useStatsUpdate(me, record, instances, putMe) {
  const done = useRef(null);
  const nFriends = record?.friends?.length;
  const key = me && record ? `${me.uuid}|${nFriends}|${instances.length}` : null;
  const meRef = useRef(me);
  meRef.current = me;
  const instancesRef = useRef(instances);
  instancesRef.current = instances;
  useEffect(() => {
    if (key === null || done.current === key) return;
    done.current = key;
    (async () => {
      const clips = await clipsApi.list().then(
        (l) => (Array.isArray(l) ? l.length : 0),
        () => 0,
      );
      const pvp = await social.pvpStats().catch(() => undefined);
      const stats = buildStats({ instances: instancesRef.current, clips, friends: nFriends, pvp });
      const achievements = earnedAchievements(stats);
      const current = meRef.current;
      if (statsUnchanged(current.profile, stats, achievements)) return;
      try {
        const stored = await social.saveProfile({ ...(current.profile ?? {}), stats, achievements });
        putMe(stored);
      } catch {
        // the next change tries again
      }
    })();
  }, [key, nFriends, putMe]);
}

export default function FriendsPage() {
  const { activeAccount, instances, toast, settings } = useStore();
  const [status, setStatus] = useState(null);
  const [me, setMe] = useState(null);
  const [record, setRecord] = useState(null);
  const [openUuid, setOpenUuid] = useState(null);
  const [adding, setAdding] = useState('');
  const [shown, setShown] = useState(null);
  const [board, setBoard] = useState(false);
  const [editing, setEditing] = useState(false);
  const [connected, setConnected] = useState(true);
  const party = useParty();
  const live = useRef(true);
  const openRef = useRef(null);
  openRef.current = openUuid;
  // A saved profile's reply patches the own record: a reply that carries only part of it (the
  // profile alone) must not lose the name and uuid.
  const storeMe = useCallback((r) => {
    if (r && typeof r === 'object' && !Array.isArray(r)) setMe((m) => ({ ...m, ...r }));
  }, []);

  const reload = useCallback(
    () =>
      Promise.all([social.me(), social.friends()]).then(
        ([m, f]) => {
          if (!live.current) return;
          setMe(m);
          setRecord({ friends: f?.friends ?? [], incoming: f?.incoming ?? [], outgoing: f?.outgoing ?? [] });
        },
        (e) => live.current && toast(e, 'error'),
      ),
    [toast],
  );
  const askStatus = useCallback(
    () =>
      social.status().then(
        (s) => {
          if (!live.current) return;
          setStatus(s);
          if (s?.signedIn) reload();
        },
        () => live.current && setStatus({ signedIn: false, uuid: null }),
      ),
    [reload],
  );

  useEffect(() => {
    live.current = true;
    askStatus();
    const stop = listen('social-event', (e) => {
      const ev = e.payload;
      if (!ev || !live.current) return;
      switch (ev.type) {
        case 'presence':
        case 'message':
          setRecord((r) => applyFriendsEvent(r, ev, openRef.current, Math.floor(Date.now() / 1000)));
          break;
        case 'friend-request':
          toast(tr(`${ev.from?.name ?? ''} ti poslal žádost o přátelství`, `${ev.from?.name ?? ''} sent you a friend request`), 'info');
          reload();
          break;
        case 'friend-accepted':
        case 'friend-removed':
          reload();
          break;
        case 'connected':
          setConnected(true);
          break;
        case 'offline':
          setConnected(false);
          break;
        case 'signed-out':
          setStatus({ signedIn: false, uuid: null });
          setOpenUuid(null);
          break;
        case 'signed-in':
          askStatus();
          break;
        default:
      }
    }).catch(() => () => {});
    return () => {
      live.current = false;
      stop.then((f) => f());
    };
  }, [askStatus, reload, toast]);

  useStatsUpdate(status?.signedIn ? me : null, record, instances, storeMe);

  const open = useCallback((uuid) => {
    setOpenUuid(uuid);
    setRecord((r) => (r ? { ...r, friends: r.friends.map((f) => (f.uuid === uuid ? { ...f, unread: 0 } : f)) } : r));
  }, []);

  if (status === null)
    return (
      <div className="page-inner">
        <Skeleton rows={4} />
      </div>
    );
  if (!status.signedIn) {
    const offline = !!activeAccount && activeAccount.kind !== 'msa';
    return (
      <div className="page-inner">
        <h1 className="page-title">{tr('Přátelé', 'Friends')}</h1>
        {offline ? <PasswordCard name={activeAccount.username} onDone={askStatus} /> : <SignInCard onDone={askStatus} />}
      </div>
    );
  }

  const friends = record ? sortFriends(record.friends) : null;
  const openFriend = friends?.find((f) => f.uuid === openUuid);
  const add = async () => {
    const name = adding.trim();
    if (!name) return;
    try {
      const r = await social.request(name);
      toast(
        r?.status === 'friends' ? tr(`Teď jste s ${name} přátelé`, `You and ${name} are now friends`) : tr(`Žádost poslána hráči ${name}`, `Request sent to ${name}`),
        'success',
      );
      setAdding('');
      reload();
    } catch (e) {
      toast(e, 'error');
    }
  };
  const quietly = (call) => call.then(reload, reload);
  const profile = me?.profile ?? {};

  return (
    <div className={openFriend ? 'friends chatting' : 'friends'}>
      <div className="fl">
        <div className="me-card" style={{ background: bannerGradient(profile.banner) }}>
          <FriendAvatar uuid={me?.uuid ?? status.uuid} name={me?.name} size={44} />
          <div className="grow">
            <b>{me?.name}</b>
            <div className="small">{profile.status || tr('Nastav si status…', 'Set a status…')}</div>
          </div>
          <button className="btn icon sm ghost" title={tr('Upravit profil', 'Edit profile')} aria-label={tr('Upravit profil', 'Edit profile')} onClick={() => setEditing(true)} disabled={!me}>
            <Icon name="edit" size={16} />
          </button>
        </div>
        {!connected && <div className="callout reconnecting">{tr('Připojuji se znovu…', 'Reconnecting…')}</div>}
        <PartyPanel party={party} me={status.uuid} />
        <div className="add-friend row">
          <input
            className="input grow"
            maxLength={16}
            value={adding}
            placeholder={tr('Přidat přítele (MC jméno)', 'Add friend (MC name)')}
            onChange={(e) => setAdding(e.target.value)}
            onKeyDown={(e) => e.key === 'Enter' && add()}
          />
          <button className="btn icon" aria-label={tr('Přidat', 'Add')} title={tr('Přidat', 'Add')} disabled={!adding.trim()} onClick={add}>
            <Icon name="plus" size={18} />
          </button>
        </div>
        {record?.incoming.length > 0 && (
          <>
            <div className="fl-title">{tr('Žádosti', 'Requests')}</div>
            {record.incoming.map((r) => (
              <div key={r.uuid} className="frow request">
                <FriendAvatar uuid={r.uuid} name={r.name} size={28} />
                <span className="grow">{r.name}</span>
                <button className="btn sm primary" onClick={() => quietly(social.respond(r.uuid, true))}>
                  {tr('Přijmout', 'Accept')}
                </button>
                <button className="btn sm" onClick={() => quietly(social.respond(r.uuid, false))}>
                  {tr('Odmítnout', 'Decline')}
                </button>
              </div>
            ))}
          </>
        )}
        {record?.outgoing.length > 0 && (
          <>
            <div className="fl-title">{tr('Odeslané žádosti', 'Sent requests')}</div>
            {record.outgoing.map((r) => (
              <div key={r.uuid} className="frow request muted">
                <FriendAvatar uuid={r.uuid} name={r.name} size={28} />
                <span className="grow">{r.name}</span>
                <button className="btn sm ghost" onClick={() => quietly(social.remove(r.uuid))}>
                  {tr('Zrušit', 'Cancel')}
                </button>
              </div>
            ))}
          </>
        )}
        <div className="fl-title row">
          <span className="grow">
            {tr('Přátelé', 'Friends')} · {friends ? friends.filter((f) => f.online).length : 0}/{friends ? friends.length : 0} online
          </span>
          <button className="btn icon sm ghost" title={tr('Žebříček přátel', 'Friends leaderboard')} aria-label={tr('Žebříček přátel', 'Friends leaderboard')} onClick={() => setBoard(true)}>
            <Icon name="trophy" size={16} />
          </button>
        </div>
        {friends === null ? (
          <Skeleton rows={3} />
        ) : friends.length === 0 ? (
          <div className="muted small">{tr('Zatím nikdo. Přidej kamaráda podle jeho Minecraft jména.', 'Nobody yet. Add a friend by their Minecraft name.')}</div>
        ) : (
          <div className="flist">
            {friends.map((f) => (
              <FriendRow key={f.uuid} friend={f} open={f.uuid === openUuid} streamer={!!settings?.streamerMode} onOpen={open} />
            ))}
          </div>
        )}
      </div>
      <div className="fc">
        {openFriend ? (
          <Chat
            key={openFriend.uuid}
            friend={openFriend}
            me={status.uuid}
            onProfile={() => setShown(openFriend)}
            onBack={() => setOpenUuid(null)}
            onRemoved={() => {
              setOpenUuid(null);
              reload();
            }}
          />
        ) : (
          <OnlineOverview friends={friends ?? []} onOpen={open} />
        )}
      </div>
      {shown && <ProfileView user={shown} onClose={() => setShown(null)} />}
      {editing && me && <ProfileEditor me={me} onSaved={storeMe} onClose={() => setEditing(false)} />}
      {board && <Leaderboard me={me} friends={record?.friends ?? []} onClose={() => setBoard(false)} />}
    </div>
  );
}
