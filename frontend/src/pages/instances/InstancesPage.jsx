import { tr } from '../../i18n.js';
import { Placeholder } from '../Placeholder.jsx';

export default function InstancesPage() {
  return <Placeholder title={tr('Instance', 'Instances')} icon="box" />;
}
