// How failures reach the user: the sentence for each kind of failure in both languages, the
// person-made texts left as they are, and the notice with its details toggle and retry.
import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, test, vi } from 'vitest';
import { setLang } from '../src/i18n.js';
import { describeError } from '../src/components/errors.js';
import { ErrorNotice } from '../src/components/ErrorNotice.jsx';

afterEach(() => setLang('cs'));

const MANIFEST = 'GET https://piston-meta.mojang.com/mc/game/version_manifest_v2.json: Could not resolve host: piston-meta.mojang.com';
const SEARCH =
  'GET https://api.modrinth.com/v2/search?query=sodium&facets=%5B%5B%22project_type%3Amod%22%5D%5D&limit=20: Failed to connect to api.modrinth.com port 443 after 3 ms: Couldn\'t connect to server';

describe('describeError', () => {
  // [error, context, kind, Czech sentence, English sentence]
  const table = [
    [MANIFEST, 'versions', 'network',
      'Seznam verzí se nepodařilo načíst. Nelze se spojit s herními servery — zkontroluj připojení',
      "Couldn't load the version list. Can't reach the game's servers — check the connection"],
    [MANIFEST, 'launch', 'network',
      'Hru se nepodařilo spustit. Nelze se spojit s herními servery — zkontroluj připojení',
      "Couldn't start the game. Can't reach the game's servers — check the connection"],
    [SEARCH, 'search', 'network',
      'Vyhledávání selhalo. Nelze se spojit s Modrinthem — zkontroluj připojení',
      "The search failed. Can't reach Modrinth — check the connection"],
    ['GET https://updates.corvane.invalid/latest.json -> 404 Not Found', 'update', 'http',
      'Kontrola aktualizací selhala. Server odpověděl 404 Not Found — zkus to později',
      'Update check failed. The server answered 404 Not Found — try again later'],
    ['GET https://api.modrinth.com/v2/project/x -> 503 Service Unavailable', undefined, 'http',
      'Server má potíže (503 Service Unavailable) — zkus to později',
      'The server is having trouble (503 Service Unavailable) — try again later'],
    ['read /home/u/.local/share/corvane/instances/a/instance.json: No such file or directory (os error 2)', undefined, 'missing',
      'Soubor nebo složka chybí — zkontroluj, že ještě existuje',
      'A file or folder is missing — check that it still exists'],
    // The launch starts Java: a bare system error is about the Java path.
    ['No such file or directory (os error 2)', 'launch', 'java',
      'Hru se nepodařilo spustit. Javu se nepodařilo spustit — zkontroluj cestu k Javě v nastavení instance',
      "Couldn't start the game. Java couldn't be started — check the Java path in the instance settings"],
    ['Permission denied (os error 13)', 'launch', 'java',
      'Hru se nepodařilo spustit. Javu se nepodařilo spustit — zkontroluj cestu k Javě v nastavení instance',
      "Couldn't start the game. Java couldn't be started — check the Java path in the instance settings"],
    ['invalid args `instance` for command `update_instance`: invalid type', undefined, 'technical',
      'Něco se nepovedlo', 'Something went wrong'],
  ];

  test.each(table)('%s (%s) is a %s failure', (err, context, kind, cs, en) => {
    const d = describeError(err, context);
    expect(d).toMatchObject({ kind, text: cs, details: err });
    setLang('en');
    expect(describeError(err, context).text).toBe(en);
  });

  test('texts made for people pass unchanged; places that lead them add what failed', () => {
    for (const text of ['Přidej nejdřív účet (vpravo nahoře)', 'Add an account first (top right)', 'Instance gone neexistuje'])
      expect(describeError(text, 'launch')).toEqual({ kind: 'message', text, details: null, retryable: false });
    expect(describeError('offline', 'update').text).toBe('Kontrola aktualizací selhala: offline');
    expect(describeError('disk full', 'settings').text).toBe('Nastavení se nepodařilo uložit: disk full');
    expect(describeError('Vyber instanci', { what: 'Sodium se nepodařilo nainstalovat', lead: true }).text).toBe(
      'Sodium se nepodařilo nainstalovat: Vyber instanci',
    );
  });

  test("the page's own exceptions are never shown raw", () => {
    const d = describeError(new TypeError("Cannot read properties of undefined (reading 'id')"), 'search');
    expect(d).toMatchObject({ kind: 'technical', text: 'Vyhledávání selhalo', retryable: true });
    expect(d.details).toContain('reading');
  });
});

describe('ErrorNotice', () => {
  test('the sentence first; the chain behind the details toggle; retry for a failure that may pass', () => {
    const retry = vi.fn();
    render(<ErrorNotice callout error={SEARCH} context="search" onRetry={retry} />);
    expect(screen.getByRole('alert').textContent).toContain('Nelze se spojit s Modrinthem');
    expect(screen.queryByText(SEARCH)).toBeNull();
    const toggle = screen.getByRole('button', { name: 'Podrobnosti' });
    expect(toggle.getAttribute('aria-expanded')).toBe('false');
    fireEvent.click(toggle);
    expect(screen.getByText(SEARCH).tagName).toBe('PRE');
    fireEvent.click(screen.getByRole('button', { name: 'Skrýt podrobnosti' }));
    expect(screen.queryByText(SEARCH)).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Zkusit znovu' }));
    expect(retry).toHaveBeenCalledTimes(1);
  });

  test('a text made for people has neither details nor a retry', () => {
    render(<ErrorNotice error="Přidej nejdřív účet (vpravo nahoře)" context="launch" onRetry={() => {}} />);
    expect(screen.getByText('Přidej nejdřív účet (vpravo nahoře)')).toBeTruthy();
    expect(screen.queryAllByRole('button')).toHaveLength(0);
  });

  test('English labels follow the page language', () => {
    setLang('en');
    render(<ErrorNotice error={MANIFEST} context="versions" />);
    act(() => fireEvent.click(screen.getByRole('button', { name: 'Details' })));
    expect(screen.getByRole('button', { name: 'Hide details' })).toBeTruthy();
  });
});
