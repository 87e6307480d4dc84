// Tesmara's chat dialog through the fake page client: the conversation sent, suggestions ticked,
// and the one button that builds a new instance or adds to the given one.
import { act, fireEvent, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { setLang } from '../../src/i18n.js';
import { AssistantChat } from '../../src/pages/assistant/AssistantChat.jsx';
import { instance, renderPage, settle, setupPageTest, toasts } from './helpers.jsx';

beforeEach(setupPageTest);
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  setLang('cs');
});

const mod = (slug, extra = {}) => ({ id: `P-${slug}`, slug, title: slug, description: `${slug} desc`, iconUrl: '', downloads: 12345, reason: '', ...extra });
const GREETING_CS =
  'Ahoj, já jsem Tesmara 👋 Řekni mi, jaký modpack chceš, a já ti poradím mody. Třeba „lehký výkonový balíček pro 1.21.11“ nebo „survival se shadery a minimapou“.';
const GREETING_EN =
  'Hey, I\'m Tesmara 👋 Tell me what kind of modpack you want and I\'ll suggest mods. Try "a light performance pack for 1.21.11" or "survival with shaders and a minimap".';

async function say(text) {
  fireEvent.change(document.querySelector('.mp-composer input'), { target: { value: text } });
  fireEvent.submit(document.querySelector('.mp-composer'));
  await settle();
}
const cards = () => [...document.querySelectorAll('.mp-card')].map((c) => [c.querySelector('.mp-title').firstChild.textContent.trim(), c.classList.contains('on')]);
const primary = () => document.querySelector('.modal-foot .btn.primary');

describe('assistant chat', () => {
  test('the conversation goes out whole; suggestions start ticked and ticks made earlier stay', async () => {
    const answers = [
      { reply: 'Try these', limited: false, mods: [mod('sodium', { reason: 'more FPS' }), mod('lithium')] },
      { reply: 'And these', limited: false, mods: [mod('lithium'), mod('iris')] },
    ];
    const onClose = vi.fn();
    const onBuilt = vi.fn();
    const { shell } = await renderPage(<AssistantChat onClose={onClose} onBuilt={onBuilt} />, {
      modbot_chat: () => answers.shift(),
      modbot_build: { ...instance('tesmara-1-21-11'), name: 'Tesmara 1.21.11' },
    });
    expect(screen.getByText(GREETING_CS)).toBeTruthy();
    expect(document.activeElement).toBe(document.querySelector('.mp-composer input'));
    expect(screen.getByText('Vyber mody z návrhů')).toBeTruthy();
    expect(primary().disabled).toBe(true);

    await say('  výkon  ');
    expect(shell.called('modbot_chat')[0].args).toEqual({
      mc: '1.21.11',
      loader: 'fabric',
      messages: [
        { role: 'assistant', content: GREETING_CS },
        { role: 'user', content: 'výkon' },
      ],
    });
    expect(document.querySelector('.mp-chip')).toBeNull();
    expect(cards()).toEqual([['sodium', true], ['lithium', true]]);
    expect(screen.getByText('more FPS')).toBeTruthy();
    expect(screen.getByText('lithium desc')).toBeTruthy();
    expect(screen.getAllByText('12k')).toHaveLength(2);

    // Unticked lithium comes back with the new answer; sodium stays unticked as it was not suggested again.
    fireEvent.click(document.querySelectorAll('.mp-card')[0]);
    fireEvent.click(document.querySelectorAll('.mp-card')[1]);
    expect(primary().textContent).toBe('Sestavit modpack (0)');
    await say('víc');
    expect(shell.called('modbot_chat')[1].args.messages.map((m) => m.content)).toEqual([GREETING_CS, 'výkon', 'Try these', 'víc']);
    expect(cards()).toEqual([['sodium', false], ['lithium', true], ['lithium', true], ['iris', true]]);
    expect(screen.getByText('Vybrány 2 mody')).toBeTruthy();

    fireEvent.click(document.querySelectorAll('.mp-card')[0]);
    expect(primary().textContent).toBe('Sestavit modpack (3)');
    fireEvent.click(primary());
    await settle();
    expect(shell.called('modbot_build')[0].args).toEqual({ mc: '1.21.11', loader: 'fabric', name: '', slugs: ['lithium', 'iris', 'sodium'] });
    expect(toasts()).toEqual([['success', 'Modpack sestaven: Tesmara 1.21.11']]);
    expect(onBuilt).toHaveBeenCalledWith(expect.objectContaining({ name: 'Tesmara 1.21.11' }));
    expect(onClose).toHaveBeenCalled();
  });

  test('English: greeting, starter chips, the basic-mode note and a failed turn the chat goes on after', async () => {
    let fail = true;
    const { shell } = await renderPage(<AssistantChat onClose={() => {}} />, {
      modbot_chat: () => {
        if (fail) throw 'Tesmara proxy HTTP 429 Too Many Requests';
        return { reply: 'Basic picks', limited: true, mods: [] };
      },
    }, { language: 'en' });
    expect(screen.getByText(GREETING_EN)).toBeTruthy();
    expect([...document.querySelectorAll('.mp-chip')].map((c) => c.textContent)).toEqual([
      'Performance pack for a weak PC',
      'Pretty graphics with shaders',
      'Quality-of-life mods',
      'Building mods',
    ]);
    expect(screen.getByPlaceholderText('Describe the modpack you want…')).toBeTruthy();
    fireEvent.click(screen.getByText('Building mods'));
    await settle();
    expect(shell.called('modbot_chat')[0].args.messages.at(-1)).toEqual({ role: 'user', content: 'Building mods' });
    expect(screen.getByText("Couldn't reach Tesmara: Too many requests — wait a minute and try again")).toBeTruthy();
    expect(document.querySelector('.mp-composer input').disabled).toBe(false);
    fail = false;
    await say('again');
    expect(screen.getByText('Basic picks')).toBeTruthy();
    expect(screen.getByText('Basic mode without AI – still usable.')).toBeTruthy();
    expect(screen.getByText('Pick mods from the suggestions')).toBeTruthy();
  });

  test('with a vanilla instance: Fabric shown, both selects locked, and the add reports what was installed', async () => {
    const onClose = vi.fn();
    const { shell } = await renderPage(
      <AssistantChat instance={instance('v', { loader: 'vanilla', mcVersion: '1.20.1' })} onClose={onClose} />,
      {
        modbot_chat: { reply: 'ok', limited: false, mods: [mod('sodium'), mod('lithium'), mod('iris')] },
        modbot_add: { installed: ['Sodium', 'Lithium'], skipped: ['iris'], manual: [] },
      },
    );
    const selects = [...document.querySelectorAll('.mp-bar .sel-btn')];
    expect(selects.map((s) => [s.textContent.trim(), s.disabled])).toEqual([
      ['1.20.1', true],
      ['Fabric', true],
    ]);
    await say('x');
    expect(shell.called('modbot_chat')[0].args).toMatchObject({ mc: '1.20.1', loader: 'fabric' });
    expect(primary().textContent).toBe('Přidat (3)');
    fireEvent.click(primary());
    await settle();
    expect(shell.called('modbot_add')[0].args).toEqual({ instance: 'v', slugs: ['sodium', 'lithium', 'iris'] });
    expect(toasts()).toEqual([['success', 'Přidány 2 mody do instance']]);
    expect(onClose).toHaveBeenCalled();
  });

  test('while building nothing closes the dialog; a failure leaves it open and closable', async () => {
    let finish;
    const onClose = vi.fn();
    await renderPage(<AssistantChat onClose={onClose} />, {
      modbot_chat: { reply: 'ok', limited: false, mods: [mod('sodium')] },
      modbot_build: () => new Promise((_, reject) => (finish = reject)),
    });
    await say('x');
    fireEvent.click(primary());
    await settle();
    expect(primary().textContent).toBe('Sestavuju…');
    expect(primary().disabled).toBe(true);
    expect(screen.getByText('Zavřít').disabled).toBe(true);
    expect(screen.queryByLabelText('Zavřít')).toBeNull();
    fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' });
    fireEvent.mouseDown(document.querySelector('.overlay'));
    expect(onClose).not.toHaveBeenCalled();

    await act(async () => finish('Instance Tesmara 1.21.11: No space left on device (os error 28)'));
    await settle();
    expect(toasts()).toEqual([['error', 'Modpack se nepodařilo sestavit. Disk je plný — uvolni místo']]);
    expect(document.querySelector('.mp-modal')).toBeTruthy();
    expect(primary().textContent).toBe('Sestavit modpack (1)');
    fireEvent.click(screen.getByText('Zavřít'));
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});
