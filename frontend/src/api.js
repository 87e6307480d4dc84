// The page's only door to the desktop shell: command wrappers over the page client's `invoke`,
// event listening, and the window, opener, dialog, process and file-URL operations.
const client = () => {
  const c = typeof window !== 'undefined' ? window.__CV__ : undefined;
  if (!c) throw 'desktop shell not available';
  return c;
};

export const invoke = (name, args = {}) => {
  try {
    return client().invoke(name, args);
  } catch (e) {
    return Promise.reject(e);
  }
};

// Resolves to a function that stops listening.
export const listen = (event, handler) => {
  try {
    return Promise.resolve(client().listen(event, handler));
  } catch (e) {
    return Promise.reject(e);
  }
};

const plugin = (ext, op, args = {}) => invoke(`plugin:${ext}|${op}`, args);

// A command whose positional arguments are sent under `keys`; keys in `nullable` are sent as
// null when the caller passes nothing.
const cmd =
  (name, keys = [], nullable = []) =>
  (...values) => {
    const args = {};
    keys.forEach((k, i) => {
      const v = values[i];
      args[k] = v === undefined && nullable.includes(k) ? null : v;
    });
    return invoke(name, args);
  };

export const api = {
  versionArt: cmd('version_art'),
  lastPlace: cmd('instance_last_place', ['id']),
  getSettings: cmd('get_settings'),
  saveSettings: cmd('save_settings', ['settings']),
  systemInfo: cmd('system_info'),
  hardwareInfo: cmd('hardware_info'),
  freeSpace: cmd('free_space', ['path']),
  moveDataDir: cmd('move_data_dir', ['dest']),
  gameVersions: cmd('game_versions'),
  loaderVersions: cmd('loader_versions', ['loader', 'game']),
  listInstances: cmd('list_instances'),
  getInstance: cmd('get_instance', ['id']),
  createInstance: cmd('create_instance', ['instance', 'packs', 'optimize']),
  updateInstance: cmd('update_instance', ['instance']),
  setInstanceIcon: cmd('set_instance_icon', ['id', 'path']),
  deleteInstance: cmd('delete_instance', ['id']),
  duplicateInstance: cmd('duplicate_instance', ['id']),
  instancePath: cmd('instance_path', ['id', 'sub'], ['sub']),
  launch: cmd('launch_instance', ['id', 'server'], ['server']),
  kill: cmd('kill_game', ['id']),
  running: cmd('running_games'),
  logs: cmd('game_logs', ['id']),
  openLogsWindow: cmd('open_logs_window'),
  analyzeCrash: cmd('analyze_crash', ['id']),
  listAccounts: cmd('list_accounts'),
  addOffline: cmd('add_offline_account', ['name']),
  msLoginStart: cmd('ms_login_start'),
  msLoginPoll: cmd('ms_login_poll', ['deviceCode', 'interval']),
  msLoginCancel: cmd('ms_login_cancel'),
  setActiveAccount: cmd('set_active_account', ['id']),
  removeAccount: cmd('remove_account', ['id']),
  getCapes: cmd('get_capes', ['id']),
  setCape: cmd('set_cape', ['id', 'cape']),
  uploadSkin: cmd('upload_skin', ['id', 'path', 'variant']),
  skinFromPlayer: cmd('skin_from_player', ['id', 'name']),
  resetSkin: cmd('reset_skin', ['id']),
  skinlibList: cmd('skinlib_list'),
  skinlibAddFile: cmd('skinlib_add_file', ['path', 'name', 'variant']),
  skinlibAddPlayer: cmd('skinlib_add_player', ['player', 'name']),
  skinlibAddCurrent: cmd('skinlib_add_current', ['account', 'name']),
  skinlibApply: cmd('skinlib_apply', ['account', 'id']),
  skinlibRename: cmd('skinlib_rename', ['id', 'name']),
  skinlibRemove: cmd('skinlib_remove', ['id']),
  fetchImage: cmd('fetch_image', ['url']),
  search: (query) => invoke('search_content', query),
  projectDetails: cmd('project_details', ['source', 'id', 'kind', 'instance']),
  installContent: cmd('install_content', ['instance', 'source', 'project', 'kind', 'version'], ['version']),
  listContent: cmd('list_content', ['instance']),
  toggleContent: cmd('toggle_content', ['instance', 'kind', 'file', 'enabled']),
  removeContent: cmd('remove_content', ['instance', 'kind', 'file']),
  addLocalFiles: cmd('add_local_files', ['instance', 'paths']),
  checkCompat: cmd('check_compat', ['instance']),
  repairCrash: cmd('repair_crash', ['instance']),
  setPinned: cmd('set_pinned', ['instance', 'kind', 'file', 'pinned']),
  fixCompat: cmd('fix_compat', ['instance']),
  repairPlan: cmd('repair_plan', ['instance']),
  repairApply: cmd('repair_apply', ['instance', 'ids']),
  repairUndo: cmd('repair_undo', ['instance']),
  checkUpdates: cmd('check_updates', ['instance']),
  applyUpdates: cmd('apply_updates', ['instance', 'updates']),
  optimize: cmd('optimize_instance', ['instance']),
  optimizePlan: cmd('optimize_plan', ['instance']),
  optimizeApply: cmd('optimize_apply', ['instance', 'ids']),
  optimizeUndo: cmd('optimize_undo', ['instance']),
  saveModProfile: cmd('save_mod_profile', ['instance', 'name']),
  applyModProfile: cmd('apply_mod_profile', ['instance', 'name']),
  deleteModProfile: cmd('delete_mod_profile', ['instance', 'name']),
  listMedia: cmd('list_media', ['kind']),
  deleteMedia: cmd('delete_media', ['path']),
  obsTest: cmd('obs_test'),
  listWorlds: cmd('list_worlds', ['instance']),
  backupWorld: cmd('backup_world', ['instance', 'world']),
  snapshot: cmd('snapshot_instance', ['instance']),
  listBackups: cmd('list_backups', ['instance']),
  restoreBackup: cmd('restore_backup', ['instance', 'file']),
  deleteBackup: cmd('delete_backup', ['instance', 'file']),
  shareCode: cmd('share_code', ['instance']),
  importCode: cmd('import_code', ['code']),
  exportPack: cmd('export_pack', ['instance', 'dest']),
  importPack: cmd('import_pack', ['path']),
  installModpack: cmd('install_modpack', ['source', 'project', 'version']),
  downloadModpack: cmd('download_modpack', ['source', 'project', 'name', 'version'], ['version']),
  downloadList: cmd('download_list'),
  downloadPause: cmd('download_pause', ['id']),
  downloadResume: cmd('download_resume', ['id']),
  downloadCancel: cmd('download_cancel', ['id']),
  downloadClear: cmd('download_clear'),
  modbotChat: cmd('modbot_chat', ['mc', 'loader', 'messages']),
  modbotBuild: cmd('modbot_build', ['mc', 'loader', 'name', 'slugs']),
  modbotAdd: cmd('modbot_add', ['instance', 'slugs']),
  listServers: cmd('list_servers'),
  saveServer: cmd('save_server', ['server']),
  removeServer: cmd('remove_server', ['id']),
  pingServer: cmd('ping_server', ['address']),
  // Logging never fails its caller. The log takes plain text only: a text with hideable pieces
  // (a toast's, see streamer.js) goes as its whole text, as it does inside a longer line.
  log: (level, message) => invoke('log_frontend', { level, message: String(message) }).catch(() => null),
  logPath: cmd('log_path'),
  checkUpdateManual: cmd('check_update_manual'),
};

export const clips = {
  settings: cmd('clips_get_settings'),
  saveSettings: cmd('clips_set_settings', ['s']),
  status: cmd('clips_status'),
  save: cmd('clips_save'),
  setRecording: cmd('clips_set_recording', ['on']),
  list: cmd('clips_list'),
  strip: cmd('clips_strip', ['path']),
  remove: cmd('clips_delete', ['path']),
  rename: cmd('clips_rename', ['path', 'name']),
  reveal: cmd('clips_reveal', ['path']),
  openDir: cmd('clips_open_dir'),
  trim: cmd('clips_trim', ['req']),
  devices: cmd('clips_devices'),
  monitors: cmd('clips_monitors'),
  log: cmd('clips_log'),
  testNotification: cmd('clips_test_notification'),
  detectFfmpeg: cmd('clips_detect_ffmpeg', ['path']),
  publish: cmd('clips_publish', ['path', 'title', 'description', 'tags', 'hashtags', 'durationMs', 'captured']),
  feed: cmd('clips_feed', ['offset', 'hashtag', 'player', 'mine']),
  like: cmd('clips_like', ['id']),
  report: cmd('clips_report', ['id', 'reason']),
  feedDelete: cmd('clips_feed_delete', ['id']),
};

export const media = {
  state: cmd('media_state', ['prefer', 'knownThumb'], ['prefer', 'knownThumb']),
  command: cmd('media_command', ['command', 'value', 'prefer'], ['value', 'prefer']),
  openMusicApp: cmd('open_music_app'),
};

// The companion music app Ombresca, reached through the native side's link to it.
export const ombresca = {
  status: cmd('ombresca_status'),
  connect: cmd('ombresca_connect'),
  disconnect: cmd('ombresca_disconnect'),
  call: cmd('ombresca_call', ['method', 'params'], ['params']),
};

const sget = (path) => invoke('social_get', { path });
const spost = (path, body) => invoke('social_post', { path, body });

export const social = {
  login: cmd('social_login'),
  loginPassword: cmd('social_login_password', ['password', 'register']),
  changePassword: (oldPassword, newPassword) => spost('/password', { oldPassword, newPassword }),
  party: () => sget('/party'),
  partyInvite: (uuid) => spost('/party/invite', { uuid }),
  partyAccept: (id) => spost('/party/accept', { id }),
  partyDecline: (id) => spost('/party/decline', { id }),
  partyLeave: () => spost('/party/leave', {}),
  partyKick: (uuid) => spost('/party/kick', { uuid }),
  partyWarpHere: cmd('party_warp_here'),
  pvpStats: cmd('pvp_stats'),
  logout: cmd('social_logout'),
  status: cmd('social_status'),
  me: () => sget('/me'),
  // The service takes the profile under its own key and answers with the whole own record.
  saveProfile: (profile) => invoke('social_put', { path: '/me', body: { profile } }),
  user: (name) => sget('/users/' + encodeURIComponent(name)),
  friends: () => sget('/friends'),
  request: (name) => spost('/friends/request', { name }),
  respond: (uuid, accept) => spost('/friends/respond', { uuid, accept }),
  remove: (uuid) => spost('/friends/remove', { uuid }),
  history: (uuid, before) =>
    sget('/messages/' + encodeURIComponent(uuid) + (before !== undefined && before !== null ? '?before=' + encodeURIComponent(before) : '')),
  send: (to, kind, body, meta) => spost('/messages', { to, kind, body, meta: meta ?? {} }),
  upload: cmd('social_upload', ['path']),
  openClip: cmd('social_open_clip', ['url']),
  typing: cmd('social_typing', ['to']),
  joinWorld: cmd('world_join', ['world']),
};

// Files dragged onto this window from the desktop: handler({type: "enter" | "over" | "drop" |
// "leave", paths, position}). Resolves to a function that stops listening.
export const onDragDrop = (handler) => listen('drag-drop', (e) => handler(e.payload));

// The current window.
export const win = {
  minimize: () => plugin('window', 'minimize'),
  toggleMaximize: () => plugin('window', 'toggle_maximize'),
  isMaximized: () => plugin('window', 'is_maximized'),
  close: () => plugin('window', 'close'),
  startDragging: () => plugin('window', 'start_dragging'),
  show: () => plugin('window', 'show'),
  hide: () => plugin('window', 'hide'),
  focus: () => plugin('window', 'set_focus'),
};

export const opener = {
  openUrl: (url) => plugin('opener', 'open_url', { url: String(url) }),
  openPath: (path) => plugin('opener', 'open_path', { path: String(path) }),
  revealItemInDir: (path) => plugin('opener', 'reveal_item_in_dir', { path: String(path) }),
};

export const dialog = {
  message: (message, options = {}) => plugin('dialog', 'message', { message: String(message), ...options }),
  open: (options = {}) => plugin('dialog', 'open', options),
  save: (options = {}) => plugin('dialog', 'save', options),
};

export const pathJoin = (...parts) => plugin('path', 'join', { paths: parts });
export const relaunch = () => plugin('process', 'restart');
export const updater = { check: () => plugin('updater', 'check') };

// A local file as a URL of the local-file protocol.
export const fileSrc = (path) => {
  const c = typeof window !== 'undefined' ? window.__CV__ : undefined;
  if (c && c.convertFileSrc) return c.convertFileSrc(path);
  return 'cv-file://localhost' + String(path).split('/').map(encodeURIComponent).join('/');
};

// Through the window's own clipboard: the web engine's refuses a write made after an awaited
// command, once the user's click no longer counts. A refusal rejects with an Error, so the
// caller's own sentence ("couldn't copy …") is what the user reads and the native text is detail.
export const clipboardWrite = (text) =>
  plugin('clipboard', 'write_text', { text: String(text) }).then(
    () => undefined,
    (e) => Promise.reject(new Error(String(e))),
  );
