// The pattern the optimizer and the repair dialog share: ask for a plan, show its steps grouped
// with a checkbox each, apply the checked ones, show the report, and undo the last run.
import { useCallback, useEffect, useRef, useState } from 'react';
import { tr } from '../../i18n.js';
import { useStore } from '../../store.jsx';
import { playSound } from '../../sounds.js';
import { Icon } from '../../components/Icon.jsx';
import { Modal } from '../../components/Modal.jsx';
import { Spinner, TaskProgress } from '../../components/Basics.jsx';
import '../../styles/plan.css';

// The steps still checked, in plan order. Ids may repeat (one jar can be both a conflict and an
// older duplicate); each row counts, and apply passes over a repeat.
export const checkedSteps = (steps, unchecked) => steps.filter((s) => !unchecked.has(s.id));

// The groups that have steps, in the fixed group order, each with its steps in plan order.
export const groupSteps = (groups, steps) =>
  groups.map((g) => ({ ...g, steps: steps.filter((s) => s.group === g.key) })).filter((g) => g.steps.length > 0);

// `kind` describes one dialog: its commands, texts, groups and the parts of its body.
export function PlanDialog({ instance, onClose, onDone, kind }) {
  const { toastError, toast } = useStore();
  const [plan, setPlan] = useState(null);
  const [unchecked, setUnchecked] = useState(() => new Set());
  const [busy, setBusy] = useState(null); // 'apply' | 'undo' | null
  const [result, setResult] = useState(null);
  const live = useRef(true);
  useEffect(
    () => () => {
      live.current = false;
    },
    [],
  );
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  const doneRef = useRef(onDone);
  doneRef.current = onDone;

  const load = useCallback(() => {
    setPlan(null);
    kind.plan(instance).then(
      (p) => {
        if (!live.current) return;
        const next = p ?? {};
        setUnchecked(new Set(kind.initiallyUnchecked(kind.steps(next))));
        setPlan(next);
      },
      (e) => {
        if (!live.current) return;
        toastError(e);
        closeRef.current?.();
      },
    );
  }, [instance, kind, toastError]);
  useEffect(load, [load]);

  const steps = plan ? kind.steps(plan) : [];
  const chosen = checkedSteps(steps, unchecked);
  const running = busy !== null;

  const apply = async () => {
    setBusy('apply');
    try {
      const r = await kind.apply(
        instance,
        chosen.map((s) => s.id),
      );
      if (!live.current) return;
      setResult(r ?? {});
      playSound(kind.failedSome(r ?? {}) ? 'error' : 'done');
      doneRef.current?.();
    } catch (e) {
      if (live.current) toastError(e);
    } finally {
      if (live.current) setBusy(null);
    }
  };

  const undo = async () => {
    setBusy('undo');
    try {
      await kind.undo(instance);
      if (!live.current) return;
      toast(kind.texts.undone(), 'success');
      setResult(null);
      doneRef.current?.();
      load();
    } catch (e) {
      if (live.current) toastError(e);
    } finally {
      if (live.current) setBusy(null);
    }
  };

  const toggle = (id, on) =>
    setUnchecked((u) => {
      const next = new Set(u);
      if (on) next.delete(id);
      else next.add(id);
      return next;
    });

  let body;
  if (!plan) {
    body = (
      <div className="pd-wait">
        <Spinner />
        <span>{kind.texts.looking()}</span>
      </div>
    );
  } else if (result) {
    body = kind.report(result);
  } else {
    const groups = groupSteps(kind.groups, steps);
    body = (
      <>
        {kind.head(plan)}
        {groups.length === 0 ? (
          <p className="pd-none">{kind.texts.nothing()}</p>
        ) : (
          groups.map((g) => (
            <section key={g.key} className="pd-group">
              <h3 className="pd-group-title">
                <Icon name={g.icon} size={15} />
                {tr(g.cs, g.en)}
              </h3>
              {g.steps.map((s, i) => (
                <label key={`${s.id}#${i}`} className="pd-step">
                  <input
                    type="checkbox"
                    checked={!unchecked.has(s.id)}
                    disabled={running}
                    onChange={(e) => toggle(s.id, e.target.checked)}
                  />
                  <span className="grow pd-step-text">
                    <span className="pd-step-title">
                      {kind.mark(s)}
                      {s.title}
                    </span>
                    {s.detail && <span className="muted small pd-step-detail">{s.detail}</span>}
                    {kind.change(s)}
                  </span>
                </label>
              ))}
            </section>
          ))
        )}
      </>
    );
  }

  const undoButton = (label) => (
    <button className="btn" disabled={running} onClick={undo}>
      {busy === 'undo' ? <Spinner /> : <Icon name="undo" size={15} />}
      {label}
    </button>
  );

  const footer = result ? (
    <>
      {undoButton(tr('Vrátit zpět', 'Undo'))}
      <div className="grow" />
      <button className="btn primary" disabled={running} onClick={onClose}>
        {tr('Hotovo', 'Done')}
      </button>
    </>
  ) : (
    <>
      {plan?.undoAvailable && undoButton(kind.texts.undoLast())}
      <div className="grow" />
      <button className="btn" disabled={running} onClick={onClose}>
        {tr('Zrušit', 'Cancel')}
      </button>
      <button className="btn primary" disabled={running || !plan || chosen.length === 0} onClick={apply}>
        {busy === 'apply' ? <Spinner /> : <Icon name={kind.icon} size={15} />}
        {busy === 'apply' ? kind.texts.applying() : kind.texts.apply(chosen.length)}
      </button>
    </>
  );

  return (
    <Modal title={kind.texts.title()} onClose={running ? undefined : onClose} footer={footer} wide className="pd">
      {busy === 'apply' && <TaskProgress task={instance} />}
      {body}
    </Modal>
  );
}
