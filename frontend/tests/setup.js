import { afterEach } from 'vitest';
import { cleanup } from '@testing-library/react';

afterEach(() => {
  cleanup();
  delete window.__CV__;
  document.documentElement.className = '';
  document.documentElement.removeAttribute('style');
});
