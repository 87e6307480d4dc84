import { tr } from '../../i18n.js';
import { Placeholder } from '../Placeholder.jsx';

export default function SettingsPage() {
  return <Placeholder title={tr('Nastavení', 'Settings')} icon="settings" />;
}
