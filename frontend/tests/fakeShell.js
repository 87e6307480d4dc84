import { vi } from 'vitest';

// The window's clipboard behind the fake client; a test may make it refuse.
export const clipboard = { writeText: vi.fn(() => Promise.resolve()) };

// A fake page client: records every invoke, answers from handlers (else "Command … not found"),
// and lets a test emit events to the page's listeners.
export function installFakeShell(handlers = {}) {
  handlers = { 'plugin:clipboard|write_text': ({ text }) => clipboard.writeText(text), ...handlers };
  const calls = [];
  const listeners = new Map();
  const shell = {
    calls,
    handlers,
    invoke(name, args = {}) {
      calls.push({ name, args });
      const h = handlers[name];
      if (h === undefined) return Promise.reject(`Command ${name} not found`);
      try {
        const v = typeof h === 'function' ? h(args) : h;
        return Promise.resolve(v);
      } catch (e) {
        return Promise.reject(e);
      }
    },
    listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(handler);
      return Promise.resolve(() => listeners.get(event).delete(handler));
    },
    emit(event, payload) {
      for (const h of [...(listeners.get(event) ?? [])]) h({ event, payload });
    },
    listening: (event) => (listeners.get(event)?.size ?? 0) > 0,
    called: (name) => calls.filter((c) => c.name === name),
    convertFileSrc: (p) => 'cv-file://localhost' + p,
  };
  window.__CV__ = shell;
  return shell;
}

// The active account a launch needs.
export const PLAYER = { id: 'player', kind: 'offline', username: 'Player', uuid: '5e1f0000-0000-3000-8000-00000000abcd', skinUrl: '', skinVariant: 'CLASSIC', active: true };

export const SETTINGS = {
  dataDir: '/home/u/.local/share/CorvaneClient',
  ramMb: 0,
  jvmArgs: '',
  onLaunch: 'hide',
  language: 'cs',
  curseforgeKeySet: false,
  msClientId: '',
  discordRpc: true,
  discordAppId: '',
  streamerMode: false,
  backupOnExit: false,
  width: 1280,
  height: 720,
  highPriority: true,
  gc: 'auto',
  obsEnabled: false,
  obsUrl: 'ws://127.0.0.1:4455',
  obsPasswordSet: false,
  obsAutoRecord: false,
  obsScene: '',
  onboarded: true,
  accentColor: '#e11d38',
  bgStyle: 'void',
  quickServers: {},
  corvaneMod: true,
  logWindowOnLaunch: true,
  ui: null,
};

export const SYSTEM = { totalRamMb: 16000, recommendedRamMb: 4096, version: '0.9.0', hasCfKey: false };

// Lets pending promise callbacks run (several rounds of microtasks).
export const flush = async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
};

// The lines a log view shows, as [text, colour class]: each coloured run holds one line per line break.
export const shownLogLines = (root = document) =>
  [...root.querySelectorAll('.lw-block > span')].flatMap((s) =>
    s.textContent
      .slice(0, -1)
      .split('\n')
      .map((text) => [text, s.className]),
  );
