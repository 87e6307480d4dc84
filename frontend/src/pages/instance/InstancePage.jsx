import { tr } from '../../i18n.js';
import { useStore } from '../../store.jsx';
import { Placeholder } from '../Placeholder.jsx';
import { ContentTab } from './ContentTab.jsx';

export default function InstancePage({ nav }) {
  const { instances } = useStore();
  const inst = (instances ?? []).find((i) => i.id === nav?.id);
  if (!inst) return <Placeholder title={tr('Instance', 'Instance')} icon="box" />;
  return (
    <div className="page-inner instance-page">
      <h1>{inst.name}</h1>
      <ContentTab inst={inst} />
    </div>
  );
}
