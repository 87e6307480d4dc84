import { tr } from '../../i18n.js';
import { Placeholder } from '../Placeholder.jsx';

export default function FriendsPage() {
  return <Placeholder title={tr('Přátelé', 'Friends')} icon="users" />;
}
