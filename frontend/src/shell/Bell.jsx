import { useEffect, useRef, useState } from 'react';
import { tr } from '../i18n.js';
import { fmtAgo, useStore } from '../store.jsx';
import { Icon, PixelIcon } from '../components/Icon.jsx';
import { Popover } from '../components/Popover.jsx';
import { shownText } from '../streamer.js';
import { setOpenList } from '../layers/toastRoom.js';
import { badgeText } from './nav.js';

const KIND_ICON = { info: 'bell', success: 'check', error: 'alert' };
// The floating player standing at the window's foot: the list's foot keeps above it.
const CLEAR = ['.mplayer'];

export function Bell() {
  const { notifications, markNotificationsRead, settings } = useStore();
  // Each text is masked by the mode of the moment it is shown, not the one it arrived in.
  const streamer = !!settings?.streamerMode;
  const [open, setOpen] = useState(false);
  const box = useRef(null);
  const unread = notifications.filter((n) => !n.read).length;
  // While open, newly arriving notifications are read at once.
  useEffect(() => {
    if (open && unread > 0) markNotificationsRead();
  }, [open, unread, markNotificationsRead]);
  return (
    <div className="bell-wrap" ref={box}>
      <button
        className="btn icon ghost bell"
        aria-label={tr('Oznámení', 'Notifications')}
        title={tr('Oznámení', 'Notifications')}
        onClick={() => setOpen((o) => !o)}
      >
        <Icon name="bell" size={18} />
        {unread > 0 && <span className="bell-dot">{badgeText(unread)}</span>}
      </button>
      {open && (
        <Popover anchor={box} className="bell-pop" width={320} height={420} up clear={CLEAR} popRef={setOpenList} onClose={() => setOpen(false)}>
          <div className="bell-head">{tr('Oznámení', 'Notifications')}</div>
          {notifications.length === 0 ? (
            <div className="muted bell-empty">{tr('Zatím nic nového', 'Nothing new yet')}</div>
          ) : (
            notifications.map((n) => (
              <div key={n.id} className={`bell-item ${n.kind ?? 'info'}`}>
                {n.icon ? <PixelIcon name={n.icon} size={18} /> : <Icon name={KIND_ICON[n.kind] ?? 'bell'} size={16} />}
                <span className="bell-text">{shownText(n.text, streamer)}</span>
                <span className="muted small">{fmtAgo(Math.floor(n.at / 1000))}</span>
              </div>
            ))
          )}
        </Popover>
      )}
    </div>
  );
}
