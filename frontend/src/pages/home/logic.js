// The home page's rules: the featured versions, the managed instance of a version, friends on the
// home page and joining a friend's server.
import { plural, tr } from '../../i18n.js';
import { hideable, secret } from '../../streamer.js';

export const FEATURED_VERSIONS = ['26.3', '26.2', '26.1.2', '1.21.11', '1.21.10'];
export const MANAGED_GROUP = 'Corvane';
export const HOME_SECTIONS = ['versions', 'instances', 'friends', 'news'];

export const heroVersion = (ui) => (FEATURED_VERSIONS.includes(ui?.homeVersion) ? ui.homeVersion : FEATURED_VERSIONS[0]);

export const managedInstance = (instances, version) =>
  instances.find((i) => i.group === MANAGED_GROUP && i.mcVersion === version && i.loader === 'fabric');

export const managedRecord = (version) => ({
  name: 'Corvane ' + version,
  icon: 'zap',
  group: MANAGED_GROUP,
  mcVersion: version,
  loader: 'fabric',
  loaderVersion: '',
});

// The instances shown under "Your instances".
export const ownInstances = (instances) => instances.filter((i) => i.group !== MANAGED_GROUP).slice(0, 7);

// The online friends for the card: those on a server first, at most five.
export const onlineFriends = (friends) => {
  const online = friends.filter((f) => f.online);
  return [...online.filter((f) => f.presence?.server), ...online.filter((f) => !f.presence?.server)];
};
export const playingFriends = (friends) => friends.filter((f) => f.online && f.presence?.state === 'playing');

export const playingText = (count) =>
  plural(count, ['{n} kamarád hraje', '{n} kamarádi hrají', '{n} kamarádů hraje'], ['{n} friend playing', '{n} friends playing']);

// A `social-event` applied to the home page's friend list; `refetch` is true when the list must be
// asked again.
export const applySocialEvent = (friends, ev) => {
  if (!ev) return { friends, refetch: false };
  if (ev.type === 'presence') {
    return {
      friends: friends.map((f) => (f.uuid === ev.uuid ? { ...f, online: !!ev.online, presence: ev.presence ?? undefined } : f)),
      refetch: false,
    };
  }
  return { friends, refetch: ['friend-accepted', 'friend-removed', 'connected'].includes(ev.type) };
};

// The instance to join a friend's game with: same name and version, else same version and loader,
// else the same version.
export const joinInstance = (instances, presence) => {
  const mc = presence?.mc;
  return (
    instances.find((i) => i.name === presence?.instance && i.mcVersion === mc) ??
    instances.find((i) => i.mcVersion === mc && i.loader === presence?.loader) ??
    instances.find((i) => i.mcVersion === mc)
  );
};

export const missingInstanceText = (mc) =>
  tr(`Nemáš instanci pro Minecraft ${mc} — vytvoř ji a zkus to znovu`, `You don't have an instance for Minecraft ${mc} — create one and try again`);

// Joins the server a friend plays on (home page, friends page and friend chat).
export const joinFriendServer = ({ friend, instances, running, play, toast }) => {
  const p = friend?.presence;
  if (!p?.server) return;
  const inst = joinInstance(instances, p);
  if (!inst) {
    toast(missingInstanceText(p.mc || '?'), 'error');
    return;
  }
  if (running.includes(inst.id)) {
    toast(tr(`${inst.name} už běží`, `${inst.name} is already running`), 'info');
    return;
  }
  const where = secret(p.server);
  toast(tr(hideable`Připojuješ se k ${friend.name} na ${where}`, hideable`Joining ${friend.name} on ${where}`), 'info');
  play(inst.id, p.server);
};

// Quick-join choice: instances of the server's version first, the order otherwise kept.
export const quickJoinOrder = (instances, version) =>
  version ? [...instances.filter((i) => i.mcVersion === version), ...instances.filter((i) => i.mcVersion !== version)] : instances;

// Ping a featured server: its address, then its fallback; null when neither answers.
export const pingFeatured = async (server, ping) => {
  for (const address of [server.address, server.fallback].filter(Boolean)) {
    try {
      return await ping(address);
    } catch {
      // the next address
    }
  }
  return null;
};
