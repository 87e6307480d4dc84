import { tr } from '../i18n.js';
import { Empty } from '../components/Basics.jsx';

// A routed page whose content lands later: its heading and a calm empty state.
export function Placeholder({ title, icon }) {
  return (
    <div className="page-inner">
      <h1 className="page-title">{title}</h1>
      <Empty icon={icon} title={tr('Připravujeme', 'Coming soon')} text={tr('Tahle stránka se teprve chystá.', 'This page is still being built.')} />
    </div>
  );
}
