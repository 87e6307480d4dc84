import { afterEach, beforeEach } from 'vitest';
import { cleanup } from '@testing-library/react';
import { clipboard } from './fakeShell.js';

// The web engine's own clipboard refuses a write that no longer follows the user's click, as it
// does after an awaited command; copies go through the window's clipboard instead.
beforeEach(() => {
  const refused = () => Promise.reject(new DOMException('The request is not allowed by the user agent or the platform in the current context, possibly because the user denied permission.', 'NotAllowedError'));
  Object.defineProperty(navigator, 'clipboard', { value: { writeText: refused }, configurable: true });
  clipboard.writeText.mockReset();
  clipboard.writeText.mockImplementation(() => Promise.resolve());
});

afterEach(() => {
  cleanup();
  delete window.__CV__;
  document.documentElement.className = '';
  document.documentElement.removeAttribute('style');
});
