// Jobs of an instance that wait for another of its jobs to finish (one job changes an instance's
// files at a time). The native side sends "instance-waits" {instance, holder, waiting} whenever that
// changes: the job holding the instance and those waiting for it, each named by the page command
// that runs it (or a name of its own for work no command starts); `waiting` is empty once none waits.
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

// The page's waits by instance after one event: an instance none waits for is dropped.
export const waitsStep = (map, p) => {
  if (!p || typeof p.instance !== 'string') return map;
  const waiting = Array.isArray(p.waiting) ? p.waiting.filter((j) => typeof j === 'string') : [];
  const next = { ...map };
  if (waiting.length) next[p.instance] = { holder: typeof p.holder === 'string' ? p.holder : '', waiting };
  else delete next[p.instance];
  return next;
};

// One sentence: what waits, and for what.
export const waitText = (w) => {
  const holder = jobName(w.holder);
  if (w.waiting.length === 1) {
    const job = jobName(w.waiting[0]);
    return tr(`${capital(job)} čeká, až skončí ${holder}.`, `${capital(job)} is waiting for ${holder} to finish.`);
  }
  const jobs = plural(w.waiting.length, ['{n} úloha čeká', '{n} úlohy čekají', '{n} úloh čeká'], ['{n} job is waiting', '{n} jobs are waiting']);
  return tr(`${jobs}, až skončí ${holder}.`, `${jobs} for ${holder} to finish.`);
};

// The short form, where room is scarce (an instance card).
export const waitShort = (w) => tr(`Čeká, až skončí ${jobName(w.holder)}`, `Waiting for ${jobName(w.holder)}`);
