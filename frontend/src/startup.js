// The main page's start-up calls, sent as soon as the page runs: the answers travel while the big
// modules load and the first frame is drawn, and the global state takes them when it mounts
// instead of asking only then. Sent in the state's own order; a second mount asks afresh.
import { api } from './api.js';

let early = null;

export function sendStartupCalls() {
  if (early) return;
  early = {
    settings: api.getSettings(),
    system: api.systemInfo(),
    accounts: api.listAccounts(),
    instances: api.listInstances(),
    running: api.running(),
    downloads: api.downloadList(),
  };
  // Each answer is handled when the state mounts; a failure meanwhile is not an unhandled one.
  for (const p of Object.values(early)) p.catch(() => {});
}

// The calls sent early (once), or null when none were.
export function takeStartupCalls() {
  const calls = early;
  early = null;
  return calls;
}
