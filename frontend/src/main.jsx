// Boot: low-effects mode, context menu and reload keys, error forwarding, then the main view or
// the logs view (?window=logs).
import './styles/main.css';

const root = document.documentElement;
const params = new URLSearchParams(location.search);
const ua = navigator.userAgent || '';
if ((ua.includes('Linux') && !ua.includes('Android')) || params.has('lowfx')) root.classList.add('lowfx');

// The web view's own menu only where text is edited or read.
document.addEventListener('contextmenu', (e) => {
  const t = e.target;
  if (t && t.closest && t.closest('input, textarea, .md, .logbox')) return;
  e.preventDefault();
});

document.addEventListener('keydown', (e) => {
  if (e.key === 'F5' || (e.ctrlKey && (e.key === 'r' || e.key === 'R'))) e.preventDefault();
});

const log = (message) =>
  import('./api.js')
    .then(({ api }) => api.log('error', message))
    .catch(() => {});

window.addEventListener('error', (e) => log(`${e.message} @ ${e.filename}:${e.lineno}`));
window.addEventListener('unhandledrejection', (e) => {
  const r = e.reason;
  let text;
  try {
    text = typeof r === 'string' ? r : r instanceof Error ? r.message : JSON.stringify(r);
  } catch {
    text = String(r);
  }
  log('unhandled: ' + text);
});

async function mainBoot() {
  // The start-up calls go out first, from a small module, while the rest loads.
  const calls = import('./startup.js').then((m) => m.sendStartupCalls());
  const [{ createRoot }, { default: App }, { StoreProvider }, { initUiSounds }] = await Promise.all([
    import('react-dom/client'),
    import('./App.jsx'),
    import('./store.jsx'),
    import('./uiSounds.js'),
    calls,
  ]);
  initUiSounds();
  createRoot(document.getElementById('root')).render(
    <StoreProvider>
      <App />
    </StoreProvider>,
  );
}

async function logsBoot() {
  root.classList.add('logswin-root');
  const [{ createRoot }, { default: LogsWindow }, { api }, { setLang }, { applyTheme }] = await Promise.all([
    import('react-dom/client'),
    import('./LogsWindow.jsx'),
    import('./api.js'),
    import('./i18n.js'),
    import('./theme.js'),
  ]);
  // The language and the theme the main window shows; without settings, Czech and the sheet's colours.
  try {
    const s = await api.getSettings();
    setLang(s.language);
    applyTheme(s.accentColor, s.bgStyle);
  } catch {
    // the defaults stay
  }
  createRoot(document.getElementById('root')).render(<LogsWindow />);
}

if (params.get('window') === 'logs') logsBoot();
else mainBoot();
