// The first command of the page: through the launcher's page client, or, in a plain browser,
// as a request to the server that plays the native side.
if (window.__CV__) {
  window.__CV__.invoke('log_frontend', { level: 'info', message: 'bench first command' });
} else {
  fetch('/first-command', { method: 'POST' });
}
