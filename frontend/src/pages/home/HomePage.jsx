import { tr } from '../../i18n.js';
import { Placeholder } from '../Placeholder.jsx';

export default function HomePage() {
  return <Placeholder title={tr('Domů', 'Home')} icon="home" />;
}
