// The optimizer and repair dialogs through the fake page client, and the content tab's ways in.
import { act, fireEvent, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { setLang } from '../../src/i18n.js';
import { OptimizerDialog } from '../../src/pages/instance/OptimizerDialog.jsx';
import { RepairDialog } from '../../src/pages/instance/RepairDialog.jsx';
import { ContentTab } from '../../src/pages/instance/ContentTab.jsx';
import { playSound } from '../../src/sounds.js';
import { instance, lastToast, renderPage, settle, setupPageTest } from './helpers.jsx';

vi.mock('../../src/sounds.js', async (importOriginal) => ({ ...(await importOriginal()), playSound: vi.fn() }));

beforeEach(() => {
  setupPageTest();
  playSound.mockClear();
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  setLang('cs');
});

// A promise the test settles by hand, to look at the dialog while a command runs.
const pending = () => {
  let resolve, reject;
  const promise = new Promise((a, b) => {
    resolve = a;
    reject = b;
  });
  return { promise, resolve, reject };
};

const change = (id, group, title, extra = {}) => ({ id, group, title, detail: '', from: null, to: null, ...extra });

// Out of group order on purpose: the dialog shows the groups in its own fixed order.
const PLAN = {
  tier: 'mid',
  hardware: '8 vláken CPU, 16 GB RAM',
  changes: [
    change('ram:4096', 'memory', 'Paměť pro hru', { detail: 'Na 130 modů je to málo', from: '2 GB', to: '4 GB' }),
    change('mods', 'mods', 'Doinstalovat 2 výkonové mody', { detail: 'Sodium, Lithium' }),
    change('opt:renderDistance=12', 'video', 'Dohled', { from: '32 chunků', to: '12 chunků' }),
  ],
  undoAvailable: false,
};

const checkboxes = () => [...document.querySelectorAll('.pd-step input[type=checkbox]')];
const applyButton = () => document.querySelector('.modal-foot .btn.primary');
const groupTitles = () => [...document.querySelectorAll('.pd-group-title')].map((h) => h.textContent);

const openOptimizer = (handlers = {}, settings = {}) => {
  const props = { onClose: vi.fn(), onDone: vi.fn() };
  return renderPage(<OptimizerDialog instance="pack" {...props} />, { optimize_plan: PLAN, ...handlers }, settings).then((r) => ({ ...r, ...props }));
};

describe('optimizer dialog', () => {
  test('waits for the plan, then shows every change checked under its group in the fixed order', async () => {
    const plan = pending();
    const { shell } = await openOptimizer({ optimize_plan: () => plan.promise });
    expect(screen.getByText('Zkoumám instanci a tvoje PC…')).toBeTruthy();
    expect(applyButton().disabled).toBe(true);
    await act(async () => plan.resolve(PLAN));
    await settle();
    expect(shell.called('optimize_plan')[0].args).toEqual({ instance: 'pack' });
    expect(groupTitles()).toEqual(['Výkonové mody', 'Nastavení grafiky', 'Paměť']);
    expect(document.querySelector('.pd-hardware').textContent).toBe('Střední PC8 vláken CPU, 16 GB RAM');
    const video = document.querySelectorAll('.pd-change')[0];
    expect(video.querySelector('s').textContent).toBe('32 chunků');
    expect(video.querySelector('b').textContent).toBe('12 chunků');
    // The mods change has no from/to: no struck value.
    expect(document.querySelectorAll('.pd-change')).toHaveLength(2);
    expect(checkboxes().every((c) => c.checked)).toBe(true);
    expect(applyButton().textContent).toBe('Použít (3)');
    expect(screen.queryByText('Vrátit minulou optimalizaci')).toBeNull();
  });

  test('unchecking every change disables Apply; checking one again enables it with the count 1', async () => {
    await openOptimizer();
    for (const c of checkboxes()) fireEvent.click(c);
    expect(applyButton().textContent).toBe('Použít (0)');
    expect(applyButton().disabled).toBe(true);
    fireEvent.click(checkboxes()[1]);
    expect(applyButton().textContent).toBe('Použít (1)');
    expect(applyButton().disabled).toBe(false);
  });

  test('applies the checked ids in plan order, holds the dialog while it runs, then reports', async () => {
    const run = pending();
    const { shell, onClose, onDone } = await openOptimizer({ optimize_apply: () => run.promise });
    fireEvent.click(checkboxes()[1]); // the video change (groups: mods, video, memory)
    fireEvent.click(applyButton());
    await settle();
    expect(shell.called('optimize_apply')[0].args).toEqual({ instance: 'pack', ids: ['ram:4096', 'mods'] });
    expect(applyButton().textContent).toBe('Optimalizuju…');
    expect(applyButton().disabled).toBe(true);
    expect(screen.getByText('Zrušit').disabled).toBe(true);
    expect(checkboxes().every((c) => c.disabled)).toBe(true);
    fireEvent.keyDown(window, { key: 'Escape' });
    fireEvent.mouseDown(document.querySelector('.overlay'));
    expect(onClose).not.toHaveBeenCalled();
    expect(screen.queryByLabelText('Zavřít')).toBeNull();

    await act(async () => run.resolve({ applied: ['mods', 'ram'], installed: ['Sodium'], unavailable: ['Lithium', 'FerriteCore'] }));
    await settle();
    const report = document.querySelector('.pd-report').textContent;
    expect(report).toContain('Použito změn: 2');
    expect(report).toContain('Nainstalováno: Sodium');
    expect(report).toContain('Pro tuhle verzi neexistuje: Lithium, FerriteCore');
    expect(report).toContain('Před změnami se uložila záloha, takže všechno jde vrátit.');
    expect(onDone).toHaveBeenCalledTimes(1);
    expect(playSound).toHaveBeenCalledWith('done');
    fireEvent.click(screen.getByText('Hotovo', { selector: 'button' }));
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  test('a plan request that fails closes the dialog at once and shows the error toast', async () => {
    const { onClose } = await openOptimizer({ optimize_plan: () => Promise.reject('Instance pack neexistuje') });
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(lastToast()).toEqual(['error', 'Instance pack neexistuje']);
  });

  test('a failing apply shows its error and keeps the plan', async () => {
    const { onDone } = await openOptimizer({ optimize_apply: () => Promise.reject('Hra instance běží') });
    fireEvent.click(applyButton());
    await settle();
    expect(lastToast()).toEqual(['error', 'Hra instance běží']);
    expect(groupTitles()).toHaveLength(3);
    expect(applyButton().textContent).toBe('Použít (3)');
    expect(onDone).not.toHaveBeenCalled();
  });

  test('undo after a report: toast, on-done, back to loading, then a fresh plan', async () => {
    let plans = 0;
    const second = pending();
    const { shell, onDone } = await openOptimizer({
      optimize_plan: () => (++plans === 1 ? PLAN : second.promise),
      optimize_apply: { applied: ['mods'], installed: [], unavailable: [] },
      optimize_undo: null,
    });
    fireEvent.click(applyButton());
    await settle();
    fireEvent.click(screen.getByText('Vrátit zpět'));
    await settle();
    expect(shell.called('optimize_undo')[0].args).toEqual({ instance: 'pack' });
    expect(lastToast()).toEqual(['success', 'Změny z poslední optimalizace jsou vrácené']);
    expect(onDone).toHaveBeenCalledTimes(2);
    expect(document.querySelector('.pd-report')).toBeNull();
    expect(screen.getByText('Zkoumám instanci a tvoje PC…')).toBeTruthy();
    await act(async () => second.resolve({ ...PLAN, changes: [], undoAvailable: true }));
    await settle();
    expect(screen.getByText('Tahle instance je už optimalizovaná. Není co zlepšit.')).toBeTruthy();
    expect(screen.getByText('Vrátit minulou optimalizaci')).toBeTruthy();
    expect(applyButton().disabled).toBe(true);
  });

  test('a failing undo shows its error and keeps the report', async () => {
    await openOptimizer({ optimize_apply: { applied: [], installed: [], unavailable: [] }, optimize_undo: () => Promise.reject('Not a Backup') });
    fireEvent.click(applyButton());
    await settle();
    fireEvent.click(screen.getByText('Vrátit zpět'));
    await settle();
    expect(lastToast()).toEqual(['error', 'Not a Backup']);
    expect(document.querySelector('.pd-report')).toBeTruthy();
  });

  test('English texts', async () => {
    await openOptimizer({ optimize_plan: { ...PLAN, tier: 'high', undoAvailable: true } }, { language: 'en' });
    expect(screen.getByText('Optimize instance')).toBeTruthy();
    expect(groupTitles()).toEqual(['Performance mods', 'Video settings', 'Memory']);
    expect(screen.getByText('High-end PC')).toBeTruthy();
    expect(applyButton().textContent).toBe('Apply (3)');
    expect(screen.getByText('Undo last optimization')).toBeTruthy();
    expect(screen.getByText('Cancel')).toBeTruthy();
  });
});

const action = (id, group, severity, checked, title = id) => ({ id, group, title, detail: `${id} detail`, severity, checked });
const REPAIR = {
  actions: [
    action('disable:old.jar', 'duplicate', 'warn', true, 'Vypnout old.jar'),
    action('install:fabric-api', 'missing', 'error', true, 'Doinstalovat Fabric API'),
    action('repair-crash', 'crash', 'error', false, 'Opravit pád'),
  ],
  crash: { kind: 'mixin', title: 'Mod selhal při načítání', detail: 'Mixin apply failed', suspect: 'badmod', excerpt: [] },
  undoAvailable: true,
  supported: true,
};

const openRepair = (handlers = {}, settings = {}) => {
  const props = { onClose: vi.fn(), onDone: vi.fn() };
  return renderPage(<RepairDialog instance="pack" {...props} />, { repair_plan: REPAIR, ...handlers }, settings).then((r) => ({ ...r, ...props }));
};

describe('repair dialog', () => {
  test('checks exactly the actions marked checked; groups, dots by severity and the crash box', async () => {
    await openRepair();
    expect(screen.getByText('Oprava instance')).toBeTruthy();
    expect(groupTitles()).toEqual(['Poslední pád', 'Duplicitní mody', 'Chybějící závislosti']);
    expect(checkboxes().map((c) => c.checked)).toEqual([false, true, true]);
    expect([...document.querySelectorAll('.pd-dot')].map((d) => d.className)).toEqual(['pd-dot error', 'pd-dot warn', 'pd-dot error']);
    expect(applyButton().textContent).toBe('Opravit (2)');
    const box = document.querySelector('.pd-crash').textContent;
    expect(box).toContain('Mod selhal při načítání');
    expect(box).toContain('Mixin apply failed');
    expect(box).toContain('Podezřelý mod: badmod');
    expect(screen.queryByText(/Automatická oprava umí jen Fabric a Quilt/)).toBeNull();
    expect(screen.getByText('Vrátit minulou opravu')).toBeTruthy();
  });

  test('a plan whose actions are all unchecked opens with Repair (0) disabled', async () => {
    await openRepair({ repair_plan: { ...REPAIR, actions: REPAIR.actions.map((a) => ({ ...a, checked: false })) } });
    expect(applyButton().textContent).toBe('Opravit (0)');
    expect(applyButton().disabled).toBe(true);
  });

  test('an unsupported loader gets the note; no actions says the mods look healthy', async () => {
    await openRepair({ repair_plan: { actions: [], crash: null, undoAvailable: false, supported: false } }, { language: 'en' });
    expect(screen.getByText("Automatic repair only works for Fabric and Quilt. For this instance I'll only show the crash analysis.")).toBeTruthy();
    expect(screen.getByText('Nothing to fix – the mods look healthy.')).toBeTruthy();
    expect(document.querySelector('.pd-crash')).toBeNull();
    expect(applyButton().textContent).toBe('Repair (0)');
  });

  test('a repair with remaining items reports "mostly fixed" and plays the error sound', async () => {
    const { shell, onDone } = await openRepair({
      repair_apply: { fixed: ['Vypnuto old.jar', 'Nainstalováno Fabric API'], remaining: [{ text: 'sodium potřebuje novější Fabric Loader' }] },
    });
    fireEvent.click(applyButton());
    await settle();
    expect(shell.called('repair_apply')[0].args).toEqual({ instance: 'pack', ids: ['disable:old.jar', 'install:fabric-api'] });
    const report = document.querySelector('.pd-report').textContent;
    expect(report).toContain('Z větší části opraveno');
    expect(report).toContain('Provedeno kroků: 2');
    expect([...document.querySelectorAll('.pd-fixed li')].map((l) => l.textContent)).toEqual(['Vypnuto old.jar', 'Nainstalováno Fabric API']);
    expect(report).toContain('Zůstalo nevyřešené:');
    expect([...document.querySelectorAll('.pd-remaining li')].map((l) => l.textContent)).toEqual(['sodium potřebuje novější Fabric Loader']);
    expect(report).toContain('Před opravou se uložila záloha modů, takže všechno jde vrátit.');
    expect(playSound).toHaveBeenCalledWith('error');
    expect(playSound).not.toHaveBeenCalledWith('done');
    expect(onDone).toHaveBeenCalledTimes(1);
  });

  test('a clean repair reads "Fixed"; undo from the plan asks for a fresh plan', async () => {
    await openRepair({ repair_apply: { fixed: ['Vypnuto old.jar'], remaining: [] } }, { language: 'en' });
    fireEvent.click(applyButton());
    await settle();
    expect(document.querySelector('.pd-report-head').textContent).toBe('Fixed');
    expect(playSound).toHaveBeenCalledWith('done');

    const { shell, onDone } = await openRepair({ repair_undo: null });
    fireEvent.click(screen.getAllByText('Vrátit minulou opravu').at(-1));
    await settle();
    expect(shell.called('repair_undo')).toHaveLength(1);
    expect(lastToast()).toEqual(['success', 'Poslední oprava je vrácená']);
    expect(onDone).toHaveBeenCalledTimes(1);
    expect(shell.called('repair_plan')).toHaveLength(2);
  });
});

describe('content tab tools', () => {
  const ITEMS = [{ file: 'sodium.jar', kind: 'mod', enabled: true, title: 'Sodium', version: '0.6', iconUrl: '', source: '', projectId: '', size: 10, pinned: false }];

  test('a modded instance offers Optimize and Repair; a finished repair reloads the list', async () => {
    const { shell } = await renderPage(<ContentTab inst={instance('pack')} />, {
      list_content: ITEMS,
      repair_plan: REPAIR,
      repair_apply: { fixed: ['x'], remaining: [] },
    });
    expect(screen.getByText('Optimalizovat')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Opravit' }));
    await settle();
    expect(screen.getByText('Oprava instance')).toBeTruthy();
    expect(shell.called('repair_plan')[0].args).toEqual({ instance: 'pack' });
    const before = shell.called('list_content').length;
    fireEvent.click(applyButton());
    await settle();
    expect(shell.called('list_content').length).toBe(before + 1);
    fireEvent.click(screen.getByText('Hotovo', { selector: 'button' }));
    expect(screen.queryByText('Oprava instance')).toBeNull();
  });

  test('a vanilla instance offers neither', async () => {
    await renderPage(<ContentTab inst={instance('v', { loader: 'vanilla' })} />, { list_content: [] });
    expect(screen.queryByText('Optimalizovat')).toBeNull();
    expect(screen.queryByRole('button', { name: 'Opravit' })).toBeNull();
  });
});
