// The music button in the sidebar: what plays (with moving bars), and a click shows or hides the
// floating player; the button is pressed and lit while the player shows.
import { tr } from '../i18n.js';
import { Icon } from '../components/Icon.jsx';
import { setHidden, useMedia, useMediaPoller } from './mediaStore.js';
import { useShown } from './shown.js';

export function MusicButton({ wide }) {
  useMediaPoller();
  const { hidden } = useMedia();
  const { state } = useShown();
  const playing = !!state?.playing;
  const title = state?.title || '';
  const label = playing && title ? title : tr('Hudba', 'Music');
  const tip = title ? `${title} · ${state.source}` : tr('Hudba', 'Music');
  return (
    <button
      className={['navbtn', 'nav-item', 'music-nav', playing && 'on', !hidden && 'lit'].filter(Boolean).join(' ')}
      title={tip}
      aria-label={label}
      aria-pressed={!hidden}
      onClick={() => setHidden(!hidden)}
    >
      {playing ? (
        <span className="eq" aria-hidden="true">
          <i />
          <i />
          <i />
          <i />
        </span>
      ) : (
        <Icon name="music" size={19} />
      )}
      {wide && <span className="nav-label">{label}</span>}
    </button>
  );
}
