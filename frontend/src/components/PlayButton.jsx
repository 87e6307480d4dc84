import { api } from '../api.js';
import { tr } from '../i18n.js';
import { errText, useStore } from '../store.jsx';
import { Spinner } from './Basics.jsx';
import { Icon } from './Icon.jsx';

export function PlayButton({ instance, big, server }) {
  const { running, progress, play, toast } = useStore();
  const id = instance.id;
  const stop = (e) => e.stopPropagation();
  if (running.includes(id)) {
    return (
      <button
        className={big ? 'btn play stop' : 'btn stop'}
        onClick={(e) => {
          stop(e);
          api.kill(id).catch((err) => toast(errText(err), 'error'));
        }}
      >
        <Icon name="stop" size={big ? 18 : 15} />
        {tr('Zastavit', 'Stop')}
      </button>
    );
  }
  const busy = !!progress[id];
  return (
    <button
      className={big ? 'btn primary play' : 'btn primary'}
      disabled={busy}
      onClick={(e) => {
        stop(e);
        play(id, server);
      }}
    >
      {busy ? <Spinner /> : <Icon name="play" size={big ? 18 : 15} />}
      {tr('Hrát', 'Play')}
    </button>
  );
}
