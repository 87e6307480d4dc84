// The repair of a broken mod set: the last crash, duplicate mods, missing dependencies and version
// conflicts, with a preview of each step; the mods are backed up first and the last repair undone.
import { api } from '../../api.js';
import { tr } from '../../i18n.js';
import { Icon } from '../../components/Icon.jsx';
import { PlanDialog } from './PlanDialog.jsx';

export const REPAIR_GROUPS = [
  { key: 'crash', icon: 'alert', cs: 'Poslední pád', en: 'Last crash' },
  { key: 'duplicate', icon: 'copy', cs: 'Duplicitní mody', en: 'Duplicate mods' },
  { key: 'missing', icon: 'download', cs: 'Chybějící závislosti', en: 'Missing dependencies' },
  { key: 'conflict', icon: 'wrench', cs: 'Konflikty verzí', en: 'Version conflicts' },
];

const list = (v) => (Array.isArray(v) ? v : []);

const REPAIR = {
  icon: 'wrench',
  groups: REPAIR_GROUPS,
  plan: api.repairPlan,
  apply: api.repairApply,
  undo: api.repairUndo,
  steps: (plan) => list(plan.actions),
  initiallyUnchecked: (actions) => actions.filter((a) => a.checked !== true).map((a) => a.id),
  failedSome: (r) => list(r.remaining).length > 0,
  texts: {
    title: () => tr('Oprava instance', 'Repair instance'),
    looking: () => tr('Procházím mody a poslední log…', 'Checking mods and the last log…'),
    nothing: () => tr('Nic k opravě – mody vypadají v pořádku.', 'Nothing to fix – the mods look healthy.'),
    apply: (n) => tr(`Opravit (${n})`, `Repair (${n})`),
    applying: () => tr('Opravuju…', 'Repairing…'),
    undoLast: () => tr('Vrátit minulou opravu', 'Undo last repair'),
    undone: () => tr('Poslední oprava je vrácená', 'The last repair has been undone'),
  },
  head: (plan) => (
    <>
      {plan.supported === false && (
        <div className="callout pd-note">
          <Icon name="info" size={16} />
          <span>
            {tr(
              'Automatická oprava umí jen Fabric a Quilt. U téhle instance ukážu jen rozbor pádu.',
              "Automatic repair only works for Fabric and Quilt. For this instance I'll only show the crash analysis.",
            )}
          </span>
        </div>
      )}
      {plan.crash && (
        <div className="callout red pd-crash">
          <Icon name="alert" size={16} />
          <div className="grow">
            <b>{plan.crash.title}</b>
            {plan.crash.detail && <p>{plan.crash.detail}</p>}
            {plan.crash.suspect && (
              <p>
                {tr('Podezřelý mod:', 'Suspected mod:')} <b>{plan.crash.suspect}</b>
              </p>
            )}
          </div>
        </div>
      )}
    </>
  ),
  mark: (s) => <span className={s.severity === 'error' ? 'pd-dot error' : 'pd-dot warn'} aria-hidden="true" />,
  change: () => null,
  report: (r) => {
    const fixed = list(r.fixed);
    const remaining = list(r.remaining);
    return (
      <div className="pd-report">
        {remaining.length > 0 ? (
          <div className="pd-report-head partly">
            <Icon name="alert" size={20} />
            <b>{tr('Z větší části opraveno', 'Mostly fixed')}</b>
          </div>
        ) : (
          <div className="pd-report-head ok">
            <Icon name="check" size={20} />
            <b>{tr('Opraveno', 'Fixed')}</b>
          </div>
        )}
        <p>{tr(`Provedeno kroků: ${fixed.length}`, `Steps done: ${fixed.length}`)}</p>
        {fixed.length > 0 && (
          <ul className="pd-fixed">
            {fixed.map((t, i) => (
              <li key={i}>
                <Icon name="check" size={14} />
                <span>{t}</span>
              </li>
            ))}
          </ul>
        )}
        {remaining.length > 0 && (
          <>
            <p>{tr('Zůstalo nevyřešené:', 'Still unresolved:')}</p>
            <ul className="pd-remaining">
              {remaining.map((x, i) => (
                <li key={i}>{x?.text}</li>
              ))}
            </ul>
          </>
        )}
        <p className="muted small">
          {tr(
            'Před opravou se uložila záloha modů, takže všechno jde vrátit.',
            'A backup of the mods was saved first, so everything can be undone.',
          )}
        </p>
      </div>
    );
  },
};

export function RepairDialog({ instance, onClose, onDone }) {
  return <PlanDialog instance={instance} onClose={onClose} onDone={onDone} kind={REPAIR} />;
}
