import { tr } from '../../i18n.js';
import { Empty } from '../../components/Basics.jsx';

// The companion music app's connection card; it joins with the music player.
export function MusicCard() {
  return (
    <div className="card pad">
      <Empty icon="music" title="Ombresca" text={tr('Propojení s hudební aplikací se připravuje.', 'The music app link is on its way.')} />
    </div>
  );
}
