// What surrounds the pages: dialogs that take and keep focus, toasts above every layer, pop-ups
// kept inside the window, the room pages keep for the floating player, and the smaller texts around them.
import { act, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { setLang } from '../src/i18n.js';
import { Modal } from '../src/components/Modal.jsx';
import { popX, placePop } from '../src/components/popPlace.js';
import { placePopup } from '../src/components/Select.jsx';
import { bottomRoom, chatClearance, MARGIN } from '../src/music/placement.js';
import { emptyLogText } from '../src/logs/logic.js';
import { categoryLabel } from '../src/pages/browse/categories.js';
import { gpuText } from '../src/pages/settings/Performance.jsx';
import { Toasts } from '../src/layers/Toasts.jsx';
import { toastRoom } from '../src/layers/toastRoom.js';
import { Bell } from '../src/shell/Bell.jsx';
import { FloatingPlayer } from '../src/music/FloatingPlayer.jsx';
import { SignInPanel } from '../src/pages/accounts/SignInPanel.jsx';
import { InstanceCard } from '../src/pages/instances/InstanceCard.jsx';
import { TITLE_LOGO_HEIGHT, TitleBar } from '../src/shell/TitleBar.jsx';
import { LogTab } from '../src/pages/instance/LogTab.jsx';
import { instance, renderPage, settle, setupPageTest, state, toasts } from './pages/helpers.jsx';

beforeEach(setupPageTest);
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  setLang('cs');
});

const tab = (shift = false) => fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Tab', shiftKey: shift });

// An opener button on the page behind, and a dialog with three controls it opens.
function Opener({ closable = true, children }) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button onClick={() => setOpen(true)}>open</button>
      <button>behind</button>
      {open && (
        <Modal title="Dialog" onClose={closable ? () => setOpen(false) : undefined} footer={<button>last</button>}>
          <input aria-label="first" />
          <button>middle</button>
          {children}
        </Modal>
      )}
    </>
  );
}

describe('dialog focus', () => {
  test('opening moves focus to the first control of the body; Tab and Shift+Tab wrap inside', () => {
    render(<Opener />);
    screen.getByText('open').focus();
    fireEvent.click(screen.getByText('open'));
    expect(document.activeElement).toBe(screen.getByLabelText('first'));
    screen.getByText('last').focus();
    tab();
    // The head's close button is the dialog's first control.
    expect(document.activeElement).toBe(screen.getByLabelText('Zavřít'));
    tab(true);
    expect(document.activeElement).toBe(screen.getByText('last'));
  });

  test('focus that lands behind the dialog is brought back inside', () => {
    render(<Opener />);
    fireEvent.click(screen.getByText('open'));
    act(() => screen.getByText('behind').focus());
    expect(screen.getByRole('dialog').contains(document.activeElement)).toBe(true);
    // Tab from outside enters the dialog too.
    document.body.focus();
    tab();
    expect(screen.getByRole('dialog').contains(document.activeElement)).toBe(true);
  });

  test('a field with autoFocus keeps the focus it took', () => {
    render(
      <Opener>
        <input aria-label="name" autoFocus />
      </Opener>,
    );
    fireEvent.click(screen.getByText('open'));
    expect(document.activeElement).toBe(screen.getByLabelText('name'));
  });

  test('Escape closes and focus returns to the opener; a dialog without a close ignores Escape', () => {
    const { unmount } = render(<Opener />);
    screen.getByText('open').focus();
    fireEvent.click(screen.getByText('open'));
    fireEvent.keyDown(document.activeElement, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.activeElement).toBe(screen.getByText('open'));
    unmount();
    render(<Opener closable={false} />);
    fireEvent.click(screen.getByText('open'));
    fireEvent.keyDown(document.activeElement, { key: 'Escape' });
    expect(screen.getByRole('dialog')).toBeTruthy();
  });

  test('with a dialog over a dialog, Escape and Tab belong to the top one only', () => {
    const outerClose = vi.fn();
    function Nested() {
      const [inner, setInner] = useState(false);
      return (
        <Modal title="Outer" onClose={outerClose}>
          <button onClick={() => setInner(true)}>more</button>
          {inner && (
            <Modal title="Inner" onClose={() => setInner(false)}>
              <button>inner only</button>
            </Modal>
          )}
        </Modal>
      );
    }
    render(<Nested />);
    screen.getByText('more').focus();
    fireEvent.click(screen.getByText('more'));
    expect(document.activeElement).toBe(screen.getByText('inner only'));
    tab();
    expect(screen.getAllByRole('dialog')[1].contains(document.activeElement)).toBe(true);
    fireEvent.keyDown(document.activeElement, { key: 'Escape' });
    expect(outerClose).not.toHaveBeenCalled();
    expect(screen.getAllByRole('dialog')).toHaveLength(1);
    expect(document.activeElement).toBe(screen.getByText('more'));
  });
});

describe('layers', () => {
  test('toasts live beside the dialogs at the body, outside the shell', async () => {
    await renderPage(
      <div className="shell">
        <Toasts />
      </div>,
    );
    act(() => state.store.toast('Nic ke stažení', 'info'));
    const box = document.querySelector('.toasts');
    expect(box.parentElement).toBe(document.body);
    expect(box.textContent).toBe('Nic ke stažení');
  });

  test('the notifications pop-up opens at the body, inside the window', async () => {
    await renderPage(<Bell />);
    fireEvent.click(screen.getByLabelText('Oznámení'));
    const pop = document.querySelector('.bell-pop');
    expect(pop.parentElement).toBe(document.body);
    expect(parseFloat(pop.style.left)).toBeGreaterThanOrEqual(8);
    expect(screen.getByText('Zatím nic nového')).toBeTruthy();
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(document.querySelector('.bell-pop')).toBeNull();
  });

  test.each([
    // anchor left, anchor width, pop-up width, window width, align → left, width
    ['start, room enough', 150, 36, 320, 1280, 'start', 150, 320],
    ['end, near the left edge', 150, 36, 320, 1280, 'end', 8, 320],
    ['start, near the right edge', 1200, 36, 320, 1280, 'start', 952, 320],
    ['wider than the window', 10, 36, 600, 400, 'start', 8, 384],
  ])('pop-up placement: %s', (_, left, width, w, winW, align, x, wOut) => {
    expect(popX({ left, width }, w, winW, align)).toEqual({ left: x, width: wOut });
  });

  test('pop-ups above their anchor fit the room there; the select list stays inside sideways', () => {
    const bell = { left: 150, width: 36, top: 740, bottom: 776 };
    expect(placePop(bell, { w: 320, h: 420 }, { w: 1280, h: 800 }, { up: true })).toEqual({ left: 150, width: 320, bottom: 66, maxHeight: 420 });
    expect(placePop({ ...bell, top: 200, bottom: 236 }, { w: 320, h: 420 }, { w: 1280, h: 800 }, { up: true }).maxHeight).toBe(186);
    expect(placePopup({ top: 100, bottom: 136, left: 1200, width: 60 }, 800, 1280)).toMatchObject({ left: 1092, width: 180 });
  });
});

describe('the notification list, the toasts and the player', () => {
  // The list opens up from the bell at the sidebar's foot; the player stands at the window's foot.
  const bell = { left: 20, width: 36 };
  test.each([
    // what stands there (null: nothing), the window's height → the list's foot (from the window's
    // bottom edge), its most height
    ['nothing', null, 520, 50, 420],
    ['the player across its foot', { left: 104, right: 464, top: 460, bottom: 504 }, 520, 66, 420],
    ['the player across its foot in a lower window', { left: 104, right: 464, top: 320, bottom: 364 }, 380, 66, 306],
    ['the player beside it, not under its columns', { left: 344, right: 704, top: 460, bottom: 504 }, 520, 50, 420],
    ['the player lifted off the foot, above the list', { left: 104, right: 464, top: 40, bottom: 84 }, 520, 50, 420],
  ])('the list keeps its foot clear of %s', (_, player, h, bottom, maxHeight) => {
    const at = { ...bell, top: h - 44, bottom: h - 8 };
    expect(placePop(at, { w: 320, h: 420 }, { w: 480, h }, { up: true, clear: player ? [player] : [] })).toEqual({ left: 20, width: 320, bottom, maxHeight });
  });

  test.each([
    // window width, the list's right edge → the toasts' room
    ['closed', 480, null, null],
    ['a wide window', 1280, 511, null],
    ['room for narrower toasts', 720, 340, { maxWidth: 348 }],
    ['no room for a toast', 480, 340, { aside: true }],
  ])('toasts beside the open list: %s', (_, winW, right, room) => {
    expect(toastRoom(right === null ? null : { left: right - 320, right }, winW)).toEqual(room);
  });

  test('at the least size the toasts wait behind the open list and come back when it closes', async () => {
    vi.stubGlobal('innerWidth', 480);
    vi.stubGlobal('innerHeight', 520);
    const rect = HTMLElement.prototype.getBoundingClientRect;
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function () {
      if (this.classList.contains('bell-pop')) return { left: 20, right: 340, top: 190, bottom: 454, width: 320, height: 264, x: 20, y: 190 };
      return rect.call(this);
    });
    await renderPage(
      <>
        <Bell />
        <Toasts />
      </>,
    );
    act(() => state.store.toast('Instance Survival je připravená', 'success'));
    const layer = () => document.querySelector('.toasts');
    expect(layer().classList.contains('aside')).toBe(false);
    fireEvent.click(screen.getByLabelText('Oznámení'));
    expect(layer().classList.contains('aside')).toBe(true);
    expect(document.querySelector('.bell-pop .bell-text').textContent).toBe('Instance Survival je připravená');
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(layer().classList.contains('aside')).toBe(false);
    expect(toasts()).toEqual([['success', 'Instance Survival je připravená']]);
    vi.restoreAllMocks();
  });
});

describe('floating player room', () => {
  const win = { w: 1280, h: 800 };
  const size = { w: 320, h: 130 };
  test.each([
    ['the default corner', null, 130 + MARGIN],
    ['dragged along the bottom edge', { ax: 'l', dx: 300, ay: 'b', dy: MARGIN }, 130 + MARGIN],
    ['lifted off the bottom edge', { ax: 'r', dx: MARGIN, ay: 'b', dy: 200 }, 0],
    ['at the top', { ax: 'r', dx: MARGIN, ay: 't', dy: MARGIN }, 0],
    ['the older fraction form at the bottom', { x: 0.7, y: (800 - 130 - 10) / 800 }, 130 + MARGIN],
  ])('%s', (_, place, room) => {
    expect(bottomRoom(place, win, size)).toBe(room);
  });

  // A chat column at 1280x800 (or 960x600) with a 57 px composer that needs 340 px.
  const pane = { left: 567, right: 1251, top: 64, bottom: 768 };
  const corner = { left: 945, right: 1263, top: 646, bottom: 784 };
  test.each([
    ['no player', pane, null, { left: 0, right: 0, end: 0, lift: 0 }],
    ["in the default corner: the composer beside it, the list's end above it", pane, corner, { left: 0, right: 318, end: 77, lift: 0 }],
    ["at the bottom over the column's left part: the composer on its right", pane, { ...corner, left: 500, right: 820 }, { left: 265, right: 0, end: 77, lift: 0 }],
    ['as wide as the column: the whole chat above it', { ...pane, left: 577, right: 941, bottom: 568 }, { left: 585, right: 943, top: 518, bottom: 584 }, { left: 0, right: 0, end: 0, lift: 62 }],
    ['higher up, over the messages', pane, { ...corner, top: 300, bottom: 430 }, { left: 0, right: 0, end: 0, lift: 0 }],
    ['beside the column', pane, { ...corner, left: 240, right: 560 }, { left: 0, right: 0, end: 0, lift: 0 }],
  ])('a chat with the player %s', (_, column, player, room) => {
    expect(chatClearance(column, player, 57, 340)).toEqual(room);
  });

  test('the shown player reserves its room at the foot of the page and under the toasts', async () => {
    await renderPage(<FloatingPlayer />, { media_state: null, media_prefer: null });
    expect(document.documentElement.style.getPropertyValue('--player-room')).toMatch(/^\d+px$/);
  });

  // jsdom's window is 1024x768: tall enough for the player's two rows where it floats.
  test.each([
    ['in the default corner', null, true, true],
    ['dragged along the bottom edge', { ax: 'l', dx: 300, ay: 'b', dy: MARGIN }, true, true],
    ['placed higher by hand', { ax: 'r', dx: MARGIN, ay: 'b', dy: 200 }, false, false],
  ])('the player %s: folded into one row and given a band at the foot only on the bottom edge', async (_, place, folded, band) => {
    if (place) localStorage.setItem('cv.player.pos', JSON.stringify(place));
    else localStorage.removeItem('cv.player.pos');
    const { view } = await renderPage(<FloatingPlayer />, { media_state: null, media_prefer: null });
    expect(document.querySelector('.mplayer').classList.contains('compact')).toBe(folded);
    expect(document.documentElement.style.getPropertyValue('--player-room') !== '').toBe(band);
    view.unmount();
    localStorage.removeItem('cv.player.pos');
  });
});

describe('smaller texts', () => {
  test('a filter that hides every line says so, also while the game runs', async () => {
    expect(emptyLogText({ total: 5, live: true, idle: 'x' })).toBe('Filtru nic neodpovídá.');
    expect(emptyLogText({ total: 0, live: true, idle: 'x' })).toBe('Čekám na výstup hry…');
    expect(emptyLogText({ total: 0, live: false, idle: 'x' })).toBe('x');
    await renderPage(<LogTab inst={instance('a')} />, { running_games: ['a'], game_logs: ['[main/INFO] hello'] });
    await act(() => vi.advanceTimersByTimeAsync(50));
    expect(screen.getByText('[main/INFO] hello')).toBeTruthy();
    fireEvent.change(screen.getByPlaceholderText('Filtrovat log…'), { target: { value: 'nothing-matches' } });
    expect(screen.getByText('Filtru nic neodpovídá.')).toBeTruthy();
  });

  test('the offline name says which characters it may hold; one add makes one account and one toast', async () => {
    let answer;
    const { shell } = await renderPage(<SignInPanel />, {
      add_offline_account: () => new Promise((resolve) => (answer = resolve)),
    });
    fireEvent.click(screen.getByText('Nemáš koupený Minecraft? Přidat offline účet'));
    const field = screen.getByPlaceholderText('Herní jméno (3–16 znaků)');
    fireEvent.change(field, { target: { value: 'Štěpán' } });
    expect(field.value).toBe('tpn');
    expect(screen.getByRole('status').textContent).toMatch(/^Tenhle znak jméno mít nesmí/);
    fireEvent.change(field, { target: { value: 'Steve_1' } });
    expect(screen.getByRole('status').textContent).toBe('Písmena A–Z bez diakritiky, číslice a podtržítko, 3–16 znaků.');
    fireEvent.keyDown(field, { key: 'Enter' });
    fireEvent.keyDown(field, { key: 'Enter' });
    fireEvent.click(screen.getByText('Přidat'));
    await act(async () => answer(null));
    await settle();
    expect(shell.called('add_offline_account')).toHaveLength(1);
    expect(toasts().filter(([kind]) => kind === 'success')).toEqual([['success', 'Offline účet Steve_1 přidán']]);
  });

  test('no GPU found is said; Modrinth categories read in the page language', () => {
    expect(gpuText([])).toBe('Žádná nenalezena');
    expect(gpuText(undefined)).toBe('Žádná nenalezena');
    expect(gpuText(['Intel UHD 620', 'GeForce MX150'])).toBe('Intel UHD 620, GeForce MX150');
    expect(categoryLabel('optimization')).toBe('Optimalizace');
    expect(categoryLabel('game-mechanics')).toBe('Herní mechaniky');
    expect(categoryLabel('some_new-tag')).toBe('Some new tag');
    setLang('en');
    expect(gpuText([])).toBe('None found');
    expect(categoryLabel('worldgen')).toBe('World generation');
  });

  test('a card of a played instance without a remembered place does not say "not played"', async () => {
    const props = { running: false, job: null, streamer: false, art: null, onOpen: () => {}, onPlay: () => {} };
    const played = instance('a', { lastPlayed: Math.floor(Date.now() / 1000) - 13 * 60 });
    const { view } = await renderPage(<InstanceCard instance={played} {...props} />);
    expect(screen.queryByText('Ještě nehráno')).toBeNull();
    expect(screen.getByText(/před 13 min/)).toBeTruthy();
    view.rerender(<InstanceCard instance={instance('b')} {...props} />);
    await settle();
    expect(screen.getByText('Ještě nehráno')).toBeTruthy();
  });

  test('the title bar shows the server logos at the height they are drawn at', async () => {
    await renderPage(<TitleBar />);
    const logos = [...document.querySelectorAll('.tb-server .srv-logo')];
    expect(logos.length).toBeGreaterThan(0);
    for (const img of logos) expect(img.style.height).toBe(`${TITLE_LOGO_HEIGHT}px`);
    expect(TITLE_LOGO_HEIGHT).toBe(32);
  });
});
