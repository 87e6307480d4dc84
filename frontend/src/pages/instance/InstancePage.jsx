import { tr } from '../../i18n.js';
import { Placeholder } from '../Placeholder.jsx';

export default function InstancePage() {
  return <Placeholder title={tr('Instance', 'Instance')} icon="box" />;
}
