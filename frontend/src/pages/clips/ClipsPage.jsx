import { tr } from '../../i18n.js';
import { Placeholder } from '../Placeholder.jsx';

export default function ClipsPage() {
  return <Placeholder title={tr('Klipy', 'Clips')} icon="clips" />;
}
