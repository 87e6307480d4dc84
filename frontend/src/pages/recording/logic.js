// The recording page's rules, apart from its components.
import { tr } from '../../i18n.js';
import { fmtAgo, fmtDuration, fmtSize } from '../../format.js';

export const MEDIA_TABS = ['replay', 'video', 'screenshot'];

export const tabLabel = (kind) =>
  kind === 'replay'
    ? tr('Replaye', 'Replays') + ' (Flashback)'
    : kind === 'video'
      ? tr('Videa', 'Videos')
      : tr('Screenshoty', 'Screenshots');

// The scene choices after the empty one: the stored scene, then the tested ones, each once.
export const sceneOptions = (stored, tested = []) => {
  const out = [];
  for (const name of [stored, ...tested]) if (name && !out.includes(name)) out.push(name);
  return out;
};

// A replay's or video's second line: instance, world (hidden in streamer mode), length, size, age.
export const mediaLine = (item, streamer, now = Date.now()) => {
  const parts = [item.instanceName];
  if (item.world && !streamer) parts.push(item.world);
  if (item.durationSecs != null) parts.push(fmtDuration(item.durationSecs));
  parts.push(fmtSize(item.size));
  parts.push(fmtAgo(item.modified, now));
  return parts.join(' · ');
};

// The folder that holds a file: the path without its last component.
export const parentDir = (path) => {
  const cut = String(path).lastIndexOf('/');
  return cut > 0 ? path.slice(0, cut) : '/';
};

export const emptyState = (kind) =>
  kind === 'replay'
    ? {
        icon: 'film',
        title: tr('Zatím žádné replaye', 'No replays yet'),
        text: tr(
          'Ve hře s Flashbackem začni nahrávat (klávesu najdeš v Options → Controls → Flashback). Replaye se tu pak objeví.',
          'Start recording in-game with Flashback (the key is in Options → Controls → Flashback). Replays will show up here.',
        ),
      }
    : kind === 'video'
      ? {
          icon: 'video',
          title: tr('Žádná exportovaná videa', 'No exported videos'),
          text: tr(
            'Videa exportovaná z Flashbacku do složky instance se ukážou tady.',
            'Videos exported from Flashback into the instance folder show up here.',
          ),
        }
      : {
          icon: 'camera',
          title: tr('Žádné screenshoty', 'No screenshots'),
          text: tr('Screenshoty ve hře děláš klávesou F2.', 'Take screenshots in-game with F2.'),
        };
