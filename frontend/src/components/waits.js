// Jobs of an instance that wait for another of its jobs to finish (one job changes an instance's
// files at a time). The native side sends "instance-waits" {instance, holder, next, count} whenever
// that changes: the job holding the instance and the first of those waiting for it in line, each
// named by the page command that runs it (or a name of its own for work no command starts), and how
// many wait; `count` is 0 once none waits.
import { plural, tr } from '../i18n.js';

const CONTENT_INSTALL = ['instalace obsahu', 'a content install'];
const CONTENT_CHANGE = ['změna obsahu', 'a content change'];
const REPAIR = ['oprava po pádu', 'a crash repair'];
const OPTIMIZER = ['optimalizace', 'the optimizer'];
const PROFILE = ['změna profilu modů', 'a mod profile change'];
const CREATE = ['vytvoření instance', 'creating the instance'];
const MODPACK = ['instalace modpacku', 'a modpack install'];

// Czech as the subject of a sentence; English with its article.
const JOBS = {
  install_content: CONTENT_INSTALL,
  modbot_add: CONTENT_INSTALL,
  install_modpack: MODPACK,
  download_modpack: MODPACK,
  toggle_content: CONTENT_CHANGE,
  remove_content: CONTENT_CHANGE,
  set_pinned: CONTENT_CHANGE,
  add_local_files: CONTENT_CHANGE,
  check_updates: ['kontrola aktualizací', 'an update check'],
  apply_updates: ['aktualizace obsahu', 'a content update'],
  check_compat: ['kontrola kompatibility', 'a compatibility check'],
  fix_compat: ['oprava kompatibility', 'a compatibility fix'],
  repair_crash: REPAIR,
  repair_apply: REPAIR,
  repair_undo: ['vrácení opravy', 'undoing a repair'],
  optimize_instance: OPTIMIZER,
  optimize_apply: OPTIMIZER,
  optimize_undo: ['vrácení optimalizace', 'undoing the optimizer'],
  update_instance: ['uložení nastavení instance', 'saving the instance settings'],
  set_instance_icon: ['změna ikony', 'an icon change'],
  save_mod_profile: PROFILE,
  apply_mod_profile: PROFILE,
  delete_mod_profile: PROFILE,
  create_instance: CREATE,
  import_pack: CREATE,
  import_code: CREATE,
  duplicate_instance: ['duplikace instance', 'duplicating the instance'],
  delete_instance: ['smazání instance', 'deleting the instance'],
  launch_instance: ['spuštění hry', 'the game start'],
  backup_world: ['záloha světa', 'a world backup'],
  snapshot_instance: ['snapshot instance', 'an instance snapshot'],
  restore_backup: ['obnova zálohy', 'a backup restore'],
  'backup-on-exit': ['záloha světů po hře', 'the world backup after the game'],
  'finish-restores': ['dokončení dřívější obnovy', 'finishing an earlier restore'],
};
const OTHER = ['jiná úloha instance', 'another job of the instance'];

export const jobName = (job) => {
  const [cs, en] = (Object.hasOwn(JOBS, job) && JOBS[job]) || OTHER;
  return tr(cs, en);
};
const capital = (text) => text.charAt(0).toUpperCase() + text.slice(1);

// The page's waits by instance after one event: an instance none waits for is dropped. `progressed`
// says whether the instance's progress entry moved since: a job reports its progress until it comes
// to wait and nothing while it waits, so an entry from before the last change of the waits (a job
// joined the line, or the instance changed hands) may be a waiting job's, one since is a running job's.
export const waitsStep = (map, p) => {
  if (!p || typeof p.instance !== 'string') return map;
  const count = Number.isInteger(p.count) && p.count > 0 ? p.count : 0;
  const next = { ...map };
  if (count) {
    const holder = typeof p.holder === 'string' ? p.holder : '';
    next[p.instance] = { holder, next: typeof p.next === 'string' ? p.next : '', count, progressed: false };
  } else delete next[p.instance];
  return next;
};

// The waits after a progress event of `task` (an instance's entry is keyed by its id).
export const waitsProgressed = (map, task) => {
  const w = map[task];
  return w && !w.progressed ? { ...map, [task]: { ...w, progressed: true } } : map;
};

// The wait to show where the instance's progress entry `job` would show: while jobs wait and the
// entry is from before (a waiting job's own, or none), the wait stands in its place.
export const waitInPlace = (wait, job) => (wait && (!job || !wait.progressed) ? wait : null);

// One sentence: what waits, and for what; with several, how many and which is next in line.
export const waitText = (w) => {
  const holder = jobName(w.holder);
  if (w.count === 1) {
    const job = jobName(w.next);
    return tr(`${capital(job)} čeká, až skončí ${holder}.`, `${capital(job)} is waiting for ${holder} to finish.`);
  }
  const jobs = plural(w.count, ['{n} úloha čeká', '{n} úlohy čekají', '{n} úloh čeká'], ['{n} job is waiting', '{n} jobs are waiting']);
  const next = jobName(w.next);
  return tr(`${jobs}, až skončí ${holder}. Další na řadě: ${next}.`, `${jobs} for ${holder} to finish. Next in line: ${next}.`);
};

// The short form, where room is scarce (an instance card, a job's progress).
export const waitShort = (w) => tr(`Čeká, až skončí ${jobName(w.holder)}`, `Waiting for ${jobName(w.holder)}`);
