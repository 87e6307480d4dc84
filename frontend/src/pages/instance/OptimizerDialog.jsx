// The optimizer of one instance: performance mods, conflicts, duplicate mod versions, video
// settings, Sodium and memory, fitted to this machine; applied with a backup and undone from it.
import { api } from '../../api.js';
import { tr } from '../../i18n.js';
import { Icon } from '../../components/Icon.jsx';
import { PlanDialog } from './PlanDialog.jsx';

export const OPTIMIZER_GROUPS = [
  { key: 'mods', icon: 'zap', cs: 'Výkonové mody', en: 'Performance mods' },
  { key: 'conflicts', icon: 'alert', cs: 'Konflikty', en: 'Conflicts' },
  { key: 'duplicates', icon: 'copy', cs: 'Duplicitní verze modů', en: 'Duplicate mod versions' },
  { key: 'video', icon: 'monitor', cs: 'Nastavení grafiky', en: 'Video settings' },
  { key: 'sodium', icon: 'cpu', cs: 'Sodium', en: 'Sodium' },
  { key: 'memory', icon: 'box', cs: 'Paměť', en: 'Memory' },
];

export const TIER_LABELS = {
  low: ['Slabší PC', 'Low-end PC'],
  mid: ['Střední PC', 'Mid-range PC'],
  high: ['Výkonné PC', 'High-end PC'],
};

const list = (v) => (Array.isArray(v) ? v : []);
const present = (v) => v !== null && v !== undefined && v !== '';

const OPTIMIZER = {
  icon: 'zap',
  groups: OPTIMIZER_GROUPS,
  plan: api.optimizePlan,
  apply: api.optimizeApply,
  undo: api.optimizeUndo,
  steps: (plan) => list(plan.changes),
  initiallyUnchecked: () => [],
  failedSome: () => false,
  texts: {
    title: () => tr('Optimalizace instance', 'Optimize instance'),
    looking: () => tr('Zkoumám instanci a tvoje PC…', 'Looking at the instance and your PC…'),
    nothing: () => tr('Tahle instance je už optimalizovaná. Není co zlepšit.', 'This instance is already optimized. Nothing to improve.'),
    apply: (n) => tr(`Použít (${n})`, `Apply (${n})`),
    applying: () => tr('Optimalizuju…', 'Optimizing…'),
    undoLast: () => tr('Vrátit minulou optimalizaci', 'Undo last optimization'),
    undone: () => tr('Změny z poslední optimalizace jsou vrácené', 'The last optimization has been undone'),
  },
  head: (plan) => {
    const tier = TIER_LABELS[plan.tier];
    return (
      <div className="pd-hardware">
        <Icon name="cpu" size={16} />
        {tier && <b>{tr(tier[0], tier[1])}</b>}
        <span className="muted">{plan.hardware}</span>
      </div>
    );
  },
  mark: () => null,
  change: (s) =>
    present(s.from) && present(s.to) ? (
      <span className="pd-change">
        <s>{s.from}</s>
        <Icon name="arrow" size={12} />
        <b>{s.to}</b>
      </span>
    ) : null,
  report: (r) => {
    const installed = list(r.installed);
    const unavailable = list(r.unavailable);
    return (
      <div className="pd-report">
        <div className="pd-report-head ok">
          <Icon name="check" size={20} />
          <b>{tr('Hotovo', 'Done')}</b>
        </div>
        <p>{tr(`Použito změn: ${list(r.applied).length}`, `Changes applied: ${list(r.applied).length}`)}</p>
        {installed.length > 0 && (
          <p>
            {tr('Nainstalováno:', 'Installed:')} {installed.join(', ')}
          </p>
        )}
        {unavailable.length > 0 && (
          <p>
            {tr('Pro tuhle verzi neexistuje:', 'Not available for this version:')} {unavailable.join(', ')}
          </p>
        )}
        <p className="muted small">
          {tr(
            'Před změnami se uložila záloha, takže všechno jde vrátit.',
            'A backup was saved first, so everything can be undone.',
          )}
        </p>
      </div>
    );
  },
};

export function OptimizerDialog({ instance, onClose, onDone }) {
  return <PlanDialog instance={instance} onClose={onClose} onDone={onDone} kind={OPTIMIZER} />;
}
