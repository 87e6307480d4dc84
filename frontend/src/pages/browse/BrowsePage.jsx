import { tr } from '../../i18n.js';
import { Placeholder } from '../Placeholder.jsx';

export default function BrowsePage() {
  return <Placeholder title={tr('Mody a modpacky', 'Mods and modpacks')} icon="puzzle" />;
}
