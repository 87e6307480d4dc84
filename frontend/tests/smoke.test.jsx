import { act, render, screen } from '@testing-library/react';
import { expect, test, vi } from 'vitest';
import { installFakeShell, SETTINGS, SYSTEM, flush } from './fakeShell.js';
import { StoreProvider } from '../src/store.jsx';
import App from '../src/App.jsx';

test('the shell boots to home with only settings and system info answering', async () => {
  vi.useFakeTimers();
  installFakeShell({ get_settings: SETTINGS, system_info: SYSTEM });
  render(<StoreProvider><App /></StoreProvider>);
  await act(flush);
  await act(() => vi.advanceTimersByTimeAsync(1300));
  await act(() => vi.advanceTimersByTimeAsync(500));
  expect(document.querySelector('.splash')).toBeNull();
  expect(screen.getAllByText('Domů').length).toBeGreaterThan(0);
  vi.useRealTimers();
});
