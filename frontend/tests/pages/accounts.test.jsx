// The accounts page, its account rows and sign-in, and the skin panel with its 3D figure.
import { useState } from 'react';
import { act, fireEvent, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { setLang } from '../../src/i18n.js';
import AccountsPage from '../../src/pages/accounts/AccountsPage.jsx';
import { resetViewerForTests } from '../../src/pages/accounts/skinViewer.js';
import { clipboard, lastToast, renderPage, settle, setupPageTest, state } from './helpers.jsx';

// The 3D library stands in: every viewer counts as a live WebGL context until its context is lost.
const viewers = vi.hoisted(() => ({ live: new Set(), made: [] }));
vi.mock('skinview3d', () => {
  class SkinViewer {
    constructor({ canvas }) {
      this.canvas = canvas;
      this.skins = [];
      this.capes = [];
      viewers.live.add(this);
      viewers.made.push(this);
      this.renderer = { forceContextLoss: () => viewers.live.delete(this) };
    }
    loadSkin(src, options) {
      this.skins.push(src === null ? null : [src, options?.model]);
      return Promise.resolve();
    }
    loadCape(src) {
      this.capes.push(src);
      return Promise.resolve();
    }
    dispose() {
      this.disposed = true;
    }
  }
  class WalkingAnimation {}
  return { SkinViewer, WalkingAnimation };
});

beforeEach(() => {
  setupPageTest();
  resetViewerForTests();
  viewers.live.clear();
  viewers.made.length = 0;
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  setLang('cs');
});

const offline = (id, extra = {}) => ({ id, kind: 'offline', username: id, uuid: `${id}-0000-3000-8000-00000000abcd`, skinUrl: '', skinVariant: 'CLASSIC', active: false, ...extra });
const msa = (id, extra = {}) => ({ id, kind: 'msa', username: id, uuid: '0123456789abcdef0123456789abcdef', skinUrl: 'https://textures/s.png', skinVariant: 'SLIM', active: false, ...extra });

// The accounts page shown or left, as the shell's routing does.
let showPage = () => {};
function Visits() {
  const [shown, setShown] = useState(true);
  showPage = setShown;
  return shown ? <AccountsPage /> : <div />;
}

const settleViewer = async () => {
  await settle();
  await act(() => vi.advanceTimersByTimeAsync(0));
  await settle();
};

describe('accounts page', () => {
  test('no accounts: both empty states', async () => {
    await renderPage(<AccountsPage />, { list_accounts: [] });
    expect(screen.getByText('Zatím žádný účet.')).toBeTruthy();
    expect(screen.getByText('Žádný účet')).toBeTruthy();
  });

  test('rows: streamer mode hides the uuid; Use and Remove reload the list and say their failures', async () => {
    const { shell } = await renderPage(
      <AccountsPage />,
      {
        list_accounts: [msa('Notch', { active: true }), offline('Steve')],
        fetch_image: () => Promise.reject('offline'),
        skinlib_list: [],
        set_active_account: () => Promise.reject('account store is read-only'),
        remove_account: null,
      },
      { streamerMode: true },
    );
    await settleViewer();
    expect(screen.getByText('Microsoft účet')).toBeTruthy();
    expect(document.body.textContent).not.toContain('01234567…');
    const steve = screen.getByText('Steve', { selector: 'b' }).closest('.list-row');
    fireEvent.click(within(steve).getByText('Použít'));
    await settle();
    expect(lastToast()).toEqual(['error', 'account store is read-only']);
    const before = shell.called('list_accounts').length;
    fireEvent.click(within(steve).getByTitle('Odebrat'));
    await settle();
    expect(shell.called('remove_account')[0].args).toEqual({ id: 'Steve' });
    expect(shell.called('list_accounts').length).toBe(before + 1);
  });

  test('Microsoft sign-in shows the user code only, never the device code or a token', async () => {
    let finish;
    const { shell } = await renderPage(<AccountsPage />, {
      ms_login_start: { userCode: 'ABCD-1234', verificationUri: 'https://microsoft.com/link', deviceCode: 'secret-device-code', expiresIn: 900, interval: 5 },
      ms_login_poll: () => new Promise((r) => (finish = r)),
      'plugin:opener|open_url': null,
    });
    fireEvent.click(screen.getByText('Přihlásit přes Microsoft'));
    await settle();
    expect(screen.getByText('ABCD-1234')).toBeTruthy();
    expect(clipboard.writeText).toHaveBeenCalledWith('ABCD-1234');
    expect(document.body.textContent).not.toContain('secret-device-code');
    expect(shell.called('ms_login_poll')[0].args).toEqual({ deviceCode: 'secret-device-code', interval: 5 });
    expect(shell.called('plugin:opener|open_url')[0].args).toEqual({ url: 'https://microsoft.com/link' });
    expect(screen.queryByText('Nemáš koupený Minecraft? Přidat offline účet')).toBeNull();
    await act(async () => finish({ id: 'm', kind: 'msa', username: 'Notch', uuid: 'u', accessToken: 'eyJ-token' }));
    await settle();
    expect(lastToast()).toEqual(['success', 'Přihlášen jako Notch']);
    expect(document.body.textContent).not.toContain('eyJ-token');
    const logged = shell.called('log_frontend').map((c) => c.args.message).join('\n');
    expect(logged).not.toContain('secret-device-code');
    expect(logged).not.toContain('eyJ-token');
  });
});

describe('skin panel', () => {
  test('ten account switches leave one live WebGL context', async () => {
    const accounts = Array.from({ length: 4 }, (_, i) => offline('acc' + i));
    let active = 0;
    const { shell } = await renderPage(<AccountsPage />, {
      list_accounts: () => accounts.map((a, i) => ({ ...a, active: i === active })),
      fetch_image: 'data:image/png;base64,AAAA',
      skinlib_list: [],
      set_active_account: ({ id }) => {
        active = accounts.findIndex((a) => a.id === id);
        return null;
      },
    });
    await settleViewer();
    for (let n = 1; n <= 10; n++) {
      const next = accounts[n % accounts.length].id;
      const row = screen.getByText(next, { selector: 'b' }).closest('.list-row');
      fireEvent.click(within(row).getByText('Použít'));
      await settleViewer();
    }
    expect(shell.called('set_active_account')).toHaveLength(10);
    // One figure, its canvas shown once, now wearing the last account's skin.
    expect(viewers.made).toHaveLength(1);
    expect(viewers.live.size).toBe(1);
    expect(document.querySelectorAll('canvas.skin-canvas')).toHaveLength(1);
    expect(viewers.made[0].renderPaused).toBe(false);
    expect(viewers.made[0].skins.at(-2)).toBeNull();
    expect(viewers.made[0].skins.at(-1)).toEqual(['data:image/png;base64,AAAA', 'default']);
  });

  test('leaving the page and coming back ten times keeps one figure, paused while away', async () => {
    const { shell } = await renderPage(<Visits />, {
      list_accounts: [offline('Steve', { active: true })],
      fetch_image: 'data:x',
      skinlib_list: [],
    });
    await settleViewer();
    for (let n = 1; n <= 10; n++) {
      await act(async () => showPage(false));
      await settleViewer();
      expect(viewers.made[0].renderPaused).toBe(true);
      expect(document.querySelector('canvas.skin-canvas')).toBeNull();
      await act(async () => showPage(true));
      await settleViewer();
      expect(viewers.made[0].renderPaused).toBe(false);
      expect(document.querySelectorAll('.skin-preview canvas.skin-canvas')).toHaveLength(1);
    }
    expect(viewers.made).toHaveLength(1);
    expect(viewers.live.size).toBe(1);
    expect(viewers.made[0].disposed).toBeUndefined();
    expect(shell.called('fetch_image')).toHaveLength(11);
  });

  test('an offline account without a skin wears the service skin of its uuid; a failed fetch leaves it bare and the frame says so; no capes', async () => {
    const acc = offline('Steve', { active: true });
    const { shell } = await renderPage(<AccountsPage />, {
      list_accounts: [acc],
      fetch_image: () => Promise.reject("fetch https://mc-heads.net/skin/x: Couldn't connect to server"),
      skinlib_list: [],
    });
    await settleViewer();
    expect(shell.called('fetch_image')[0].args.url).toBe('https://mc-heads.net/skin/Steve00003000800000000000abcd');
    expect(viewers.made[0].skins).toEqual([null]);
    expect(shell.called('get_capes')).toHaveLength(0);
    expect(screen.queryByText('Bez cape')).toBeNull();
    const frame = document.querySelector('.skin-frame');
    expect(frame.querySelector('.skin-failed .error-notice-text').textContent).toBe('Skin se nepodařilo načíst. Nelze se spojit se serverem — zkontroluj připojení');
    // Once the service answers, a retry dresses the figure and the frame says nothing more.
    shell.handlers.fetch_image = 'data:image/png;base64,AAAA';
    fireEvent.click(within(frame).getByText('Zkusit znovu'));
    await settleViewer();
    expect(viewers.made[0].skins.at(-1)).toEqual(['data:image/png;base64,AAAA', 'default']);
    expect(frame.querySelector('.skin-failed')).toBeNull();
  });

  test('capes: the active one is previewed; "No cape" sends null and previews none', async () => {
    const { shell } = await renderPage(<AccountsPage />, {
      list_accounts: [msa('Notch', { active: true })],
      fetch_image: ({ url }) => 'data:' + url,
      get_capes: [
        { id: 'c1', alias: 'Migrator', url: 'https://textures/c1.png', active: true },
        { id: 'c2', alias: 'Vanilla', url: 'https://textures/c2.png', active: false },
      ],
      set_cape: null,
      skinlib_list: [],
    });
    await settleViewer();
    const v = viewers.made[0];
    expect(v.skins).toEqual([['data:https://textures/s.png', 'slim']]);
    expect(v.capes.at(-1)).toBe('data:https://textures/c1.png');
    expect(screen.getByText('Migrator').className).toContain('on');
    fireEvent.click(screen.getByText('Bez cape'));
    await settleViewer();
    expect(shell.called('set_cape')[0].args).toEqual({ id: 'Notch', cape: null });
    expect(v.capes.at(-1)).toBeNull();
    expect(screen.getByText('Bez cape').className).toContain('on');
    expect(lastToast()).toEqual(['success', 'Cape skryta']);
  });

  test('a skin from a player name; the field empties whatever happened', async () => {
    const { shell } = await renderPage(<AccountsPage />, {
      list_accounts: [offline('Steve', { active: true })],
      fetch_image: 'data:x',
      skinlib_list: [],
      skin_from_player: () => Promise.reject('No such player'),
    });
    await settleViewer();
    const field = screen.getByPlaceholderText('Skin podle jména hráče');
    fireEvent.change(field, { target: { value: 'jeb_!x' } });
    expect(field.value).toBe('jeb_x');
    fireEvent.keyDown(field, { key: 'Enter' });
    await settle();
    expect(shell.called('skin_from_player')[0].args).toEqual({ id: 'Steve', name: 'jeb_x' });
    expect(lastToast()).toEqual(['error', 'No such player']);
    expect(field.value).toBe('');
  });

  test('library: apply reloads the accounts; a rename to the same name sends nothing; remove asks nothing', async () => {
    const entry = { id: 'a'.repeat(32), name: 'Knight', variant: 'classic', added: 1, file: '/lib/a.png' };
    const { shell } = await renderPage(<AccountsPage />, {
      list_accounts: [offline('Steve', { active: true })],
      fetch_image: 'data:x',
      skinlib_list: [entry],
      skinlib_apply: null,
      skinlib_rename: null,
      skinlib_remove: null,
    });
    await settleViewer();
    const accountsBefore = shell.called('list_accounts').length;
    fireEvent.click(screen.getByTitle('Nasadit tenhle skin'));
    await settle();
    expect(shell.called('skinlib_apply')[0].args).toEqual({ account: 'Steve', id: entry.id });
    expect(shell.called('list_accounts').length).toBe(accountsBefore + 1);
    expect(lastToast()).toEqual(['success', 'Skin „Knight" nasazen']);
    const prompt = vi.fn().mockReturnValueOnce(' Knight ').mockReturnValueOnce('   ');
    vi.stubGlobal('prompt', prompt);
    fireEvent.click(screen.getByTitle('Přejmenovat'));
    fireEvent.click(screen.getByTitle('Přejmenovat'));
    await settle();
    expect(prompt.mock.calls).toEqual([
      ['Nový název:', 'Knight'],
      ['Nový název:', 'Knight'],
    ]);
    expect(shell.called('skinlib_rename')).toHaveLength(0);
    fireEvent.click(screen.getByTitle('Smazat'));
    await settle();
    expect(shell.called('skinlib_remove')[0].args).toEqual({ id: entry.id });
    const face = document.querySelector('.skin-face');
    expect(face.style.backgroundSize).toBe('448px auto');
    expect(face.style.backgroundPosition).toBe('-56px -56px');
    expect(state.store.toasts.filter((t) => t.kind === 'success')).toHaveLength(1);
  });
});
