import { StrictMode, useEffect, useState } from 'react';
import { createRoot } from 'react-dom/client';
import { invoke } from './shell.js';
import './main.css';

// Placeholder until the real pages land: shows the product and asks the native side one question.
function App() {
  const [info, setInfo] = useState(null);
  const [error, setError] = useState(null);
  useEffect(() => {
    invoke('system_info', {}).then(setInfo, setError);
  }, []);
  const logs = new URLSearchParams(location.search).get('window') === 'logs';
  return (
    <main className="placeholder">
      <h1>Corvane Client</h1>
      {logs && <p className="sub">Logs</p>}
      {info && <p className="sub" id="version">{info.version}</p>}
      {error && <p className="err">{String(error)}</p>}
    </main>
  );
}

createRoot(document.getElementById('root')).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
