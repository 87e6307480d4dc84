import { tr } from '../../i18n.js';
import { Placeholder } from '../Placeholder.jsx';

export default function AccountsPage() {
  return <Placeholder title={tr('Účty a skiny', 'Accounts and skins')} icon="user" />;
}
