// The social profile: its card, the profile view, the own profile's editor and the friends
// leaderboard.
import { useState } from 'react';
import { social } from '../../api.js';
import { plural, tr } from '../../i18n.js';
import { useStore } from '../../store.jsx';
import { Icon, PixelIcon } from '../../components/Icon.jsx';
import { Modal } from '../../components/Modal.jsx';
import { Spinner } from '../../components/Basics.jsx';
import { FriendAvatar } from './FriendAvatar.jsx';
import {
  ACHIEVEMENTS,
  BADGES,
  BANNERS,
  CAPES,
  badgeLabel,
  bannerGradient,
  bannerKey,
  capeName,
  hoursOf,
  kdText,
  leaderboardRows,
  localDate,
} from './logic.js';

export function Badges({ badges }) {
  if (!Array.isArray(badges) || badges.length === 0) return null;
  return (
    <span className="badges">
      {badges.map((b) => (
        <span key={b} className={`badge ${Object.hasOwn(BADGES, b) ? BADGES[b].color : ''}`.trim()}>
          {badgeLabel(b)}
        </span>
      ))}
    </span>
  );
}

// The front face of a 64 x 32 cape texture.
export function CapePicture({ id, scale }) {
  return (
    <span
      className="cape-pic"
      style={{
        width: 10 * scale,
        height: 16 * scale,
        backgroundImage: `url(/capes/${id}.png)`,
        backgroundSize: `${64 * scale}px ${32 * scale}px`,
        backgroundPosition: `${-scale}px ${-scale}px`,
      }}
    />
  );
}

const Stat = ({ value, label }) => (
  <div className="pstat">
    <b>{value}</b>
    <span className="muted small">{label}</span>
  </div>
);
// A count over its word in the form the count takes.
const counted = (n, cs, en) => ({ value: n, label: plural(n, cs, en) });

export function ProfileCard({ user }) {
  const profile = user?.profile ?? {};
  const stats = profile.stats;
  const pvp = stats?.pvp;
  const earned = new Set(Array.isArray(profile.achievements) ? profile.achievements : []);
  return (
    <div className="profile-card">
      <div className="profile-banner" style={{ background: bannerGradient(profile.banner) }}>
        <FriendAvatar uuid={user?.uuid} name={user?.name} size={64} />
      </div>
      <div className="profile-body">
        <div className="row wrap">
          <h2>{user?.name}</h2>
          <Badges badges={user?.badges} />
        </div>
        {profile.status && <div className="muted">{profile.status}</div>}
        {profile.bio && <div className="profile-bio">{profile.bio}</div>}
        {stats && (
          <div className="pstats">
            <Stat value={`${hoursOf(stats)} h`} label={tr('ve hře', 'played')} />
            <Stat {...counted(stats.instances ?? 0, ['instance', 'instance', 'instancí'], ['instance', 'instances'])} />
            <Stat {...counted(stats.clips ?? 0, ['klip', 'klipy', 'klipů'], ['clip', 'clips'])} />
            <Stat {...counted(stats.friends ?? 0, ['přítel', 'přátelé', 'přátel'], ['friend', 'friends'])} />
          </div>
        )}
        {pvp && ((pvp.kills ?? 0) > 0 || (pvp.deaths ?? 0) > 0) && (
          <div className="pstats pvp">
            <Stat {...counted(pvp.kills ?? 0, ['kill', 'killy', 'killů'], ['kill', 'kills'])} />
            <Stat {...counted(pvp.deaths ?? 0, ['smrt', 'smrti', 'smrtí'], ['death', 'deaths'])} />
            <Stat value={kdText(pvp)} label="K/D" />
            <Stat value={pvp.bestCombo ?? 0} label={tr('nej combo', 'best combo')} />
          </div>
        )}
        {profile.cape && (
          <div className="row profile-cape">
            <CapePicture id={profile.cape} scale={2} />
            <span>
              {tr('Pláštěnka', 'Cape')}: {capeName(profile.cape)}
            </span>
          </div>
        )}
        <div className="ach-title">
          {tr('Achievementy', 'Achievements')} · {ACHIEVEMENTS.filter((a) => earned.has(a.id)).length}/12
        </div>
        <div className="ach-grid">
          {ACHIEVEMENTS.map((a) => (
            <div key={a.id} className={earned.has(a.id) ? 'ach got' : 'ach'} title={a.text()}>
              <PixelIcon name={a.icon} size={22} grey={!earned.has(a.id)} />
              <span>{a.name()}</span>
            </div>
          ))}
        </div>
        <div className="muted small">{tr(`V Corvane Clientu od ${localDate(user?.created)}`, `On Corvane Client since ${localDate(user?.created)}`)}</div>
      </div>
    </div>
  );
}

export function ProfileView({ user, onClose }) {
  return (
    <Modal title={tr('Profil', 'Profile')} onClose={onClose}>
      <ProfileCard user={user} />
    </Modal>
  );
}

export function ProfileEditor({ me, onSaved, onClose }) {
  const { toast } = useStore();
  const base = me?.profile ?? {};
  const [status, setStatus] = useState(base.status ?? '');
  const [bio, setBio] = useState(base.bio ?? '');
  const [cape, setCape] = useState(base.cape ?? '');
  const [banner, setBanner] = useState(base.banner ?? '');
  const [saving, setSaving] = useState(false);
  const edited = { ...base, status, bio, cape, banner };
  const save = async () => {
    setSaving(true);
    try {
      const stored = await social.saveProfile(edited);
      onSaved(stored);
      onClose();
    } catch (e) {
      toast(e, 'error');
      setSaving(false);
    }
  };
  return (
    <Modal
      wide
      title={tr('Můj profil', 'My profile')}
      onClose={saving ? undefined : onClose}
      footer={
        <button className="btn primary" disabled={saving} onClick={save}>
          {saving && <Spinner />}
          {tr('Uložit', 'Save')}
        </button>
      }
    >
      <div className="profile-editor">
        <div className="pe-form">
          <label className="field">
            <span>Status</span>
            <input className="input" maxLength={80} value={status} placeholder={tr('Točím nové video', 'Filming a new video')} onChange={(e) => setStatus(e.target.value)} />
          </label>
          <label className="field">
            <span>Bio</span>
            <textarea className="input" rows={4} maxLength={300} value={bio} placeholder={tr('Pár slov o sobě…', 'A few words about you…')} onChange={(e) => setBio(e.target.value)} />
          </label>
          <div className="field">
            <span>{tr('Corvane pláštěnka', 'Corvane cape')}</span>
            <div className="cape-grid">
              <button className={cape === '' ? 'cape-pick on' : 'cape-pick'} title={tr('Žádná', 'None')} aria-label={tr('Žádná', 'None')} onClick={() => setCape('')}>
                <Icon name="x" size={18} />
              </button>
              {CAPES.map((c) => (
                <button key={c.id} className={cape === c.id ? 'cape-pick on' : 'cape-pick'} title={c.name()} aria-label={c.name()} onClick={() => setCape(c.id)}>
                  <CapePicture id={c.id} scale={3} />
                </button>
              ))}
            </div>
            <div className="muted small">
              {tr('Uvidí ji ostatní hráči Corvane Clientu ve hře (i na elytrách).', 'Other Corvane Client players see it in-game (on elytra too).')}
            </div>
          </div>
          <div className="field">
            <span>Banner</span>
            <div className="row wrap">
              {Object.keys(BANNERS).map((k) => (
                <button
                  key={k}
                  className={bannerKey(banner) === k ? 'banner-swatch on' : 'banner-swatch'}
                  style={{ background: bannerGradient(k) }}
                  aria-label={k}
                  title={k}
                  onClick={() => setBanner(k)}
                />
              ))}
            </div>
          </div>
        </div>
        <ProfileCard user={{ ...me, profile: edited }} />
      </div>
    </Modal>
  );
}

const SORTS = [
  ['kills', () => tr('Killy', 'Kills')],
  ['kd', () => 'K/D'],
  ['combo', () => 'Combo'],
  ['hours', () => tr('Hodiny', 'Hours')],
];

export function Leaderboard({ me, friends, onClose }) {
  const [key, setKey] = useState('kills');
  const rows = leaderboardRows(me, friends, key);
  const head = (k) => {
    const [, label] = SORTS.find(([id]) => id === k);
    return (
      <th>
        <button className={key === k ? 'lb-sort on' : 'lb-sort'} aria-pressed={key === k} onClick={() => setKey(k)}>
          {label()}
        </button>
      </th>
    );
  };
  return (
    <Modal wide title={tr('Žebříček přátel', 'Friends leaderboard')} onClose={onClose}>
      <p className="muted small">
        {tr(
          'PvP počítá Corvane Mod (killy hráčů, smrti, nejdelší combo). Aktualizuje se po minutě hraní.',
          'PvP is counted by Corvane Mod (player kills, deaths, longest combo). Updates after a minute of play.',
        )}
      </p>
      <table className="lb">
        <thead>
          <tr>
            <th>#</th>
            <th>{tr('Hráč', 'Player')}</th>
            {head('kills')}
            <th>{tr('Smrti', 'Deaths')}</th>
            {head('kd')}
            {head('combo')}
            {head('hours')}
          </tr>
        </thead>
        <tbody>
          {rows.map((r, i) => (
            <tr key={r.uuid ?? i} className={r.me ? 'me' : undefined}>
              <td className={`lb-rank r${i + 1}`}>{i + 1}</td>
              <td>
                <span className="row">
                  <FriendAvatar uuid={r.uuid} name={r.name} size={24} />
                  {r.name}
                </span>
              </td>
              <td>{r.pvp.kills}</td>
              <td>{r.pvp.deaths}</td>
              <td>{kdText(r.pvp)}</td>
              <td>{r.pvp.bestCombo}</td>
              <td>{r.hours} h</td>
            </tr>
          ))}
        </tbody>
      </table>
    </Modal>
  );
}
