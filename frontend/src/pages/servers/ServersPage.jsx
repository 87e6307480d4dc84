import { tr } from '../../i18n.js';
import { Placeholder } from '../Placeholder.jsx';

export default function ServersPage() {
  return <Placeholder title={tr('Servery', 'Servers')} icon="server" />;
}
