import { tr } from '../../i18n.js';
import { Placeholder } from '../Placeholder.jsx';

export default function RecordingPage() {
  return <Placeholder title={tr('Natáčení', 'Recording')} icon="video" />;
}
