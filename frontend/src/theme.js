// Themes (accent and background style) and the interface options, applied to the root element.
import { configureSounds } from './sounds.js';
import { fileSrc } from './api.js';

export const ACCENT_PRESETS = [
  { cs: 'Corvane červená', en: 'Corvane red', hex: '#e11d38' },
  { cs: 'Modrá', en: 'Blue', hex: '#3b82f6' },
  { cs: 'Růžová', en: 'Pink', hex: '#ec4899' },
  { cs: 'Fialová', en: 'Purple', hex: '#8b5cf6' },
  { cs: 'Zelená', en: 'Green', hex: '#22c55e' },
  { cs: 'Oranžová', en: 'Orange', hex: '#f97316' },
  { cs: 'Tyrkysová', en: 'Cyan', hex: '#06b6d4' },
  { cs: 'Zlatá', en: 'Gold', hex: '#eab308' },
  { cs: 'Bílá', en: 'White', hex: '#e5e5e5' },
];

const style = (key, cs, en, c) => ({
  key,
  cs,
  en,
  colors: {
    '--bg': c[0],
    '--bg-2': c[1],
    '--panel': c[2],
    '--panel-2': c[3],
    '--panel-3': c[4],
    '--line': c[5],
    '--line-2': c[6],
  },
});

export const BG_STYLES = [
  style('oled', 'OLED černá', 'OLED black', ['#000000', '#050505', '#0b0b0c', '#111113', '#18181b', '#1a1a1e', '#26262b']),
  style('dark', 'Tmavá', 'Dark', ['#08080a', '#0d0d10', '#121215', '#17171b', '#1e1e23', '#222228', '#2e2e36']),
  style('graphite', 'Grafit', 'Graphite', ['#111317', '#15181d', '#1a1d23', '#20242b', '#282c34', '#2b2f37', '#383d47']),
  style('void', 'Corvane', 'Corvane', ['#050506', '#09090b', '#0e0e10', '#141417', '#1b1b1f', '#1c1c21', '#2a2a30']),
  style('midnight', 'Midnight', 'Midnight', ['#05070d', '#080b13', '#0d111b', '#121826', '#192030', '#1a2131', '#273046']),
  style('aurora', 'Aurora', 'Aurora', ['#04080a', '#070c0f', '#0b1215', '#10191d', '#172226', '#172327', '#233338']),
  style('sakura', 'Sakura', 'Sakura', ['#0a0508', '#0e080c', '#140c11', '#1b1117', '#24171f', '#26171f', '#36222d']),
  style('mono', 'Mono', 'Mono', ['#0b0b0c', '#0f0f10', '#141415', '#1a1a1b', '#222224', '#232325', '#313134']),
];

export const THEME_PRESETS = [
  { id: 'corvane', name: 'Corvane', bgStyle: 'void', accent: '#e11d38' },
  { id: 'midnight', name: 'Midnight', bgStyle: 'midnight', accent: '#3b82f6' },
  { id: 'aurora', name: 'Aurora', bgStyle: 'aurora', accent: '#14b8a6' },
  { id: 'sakura', name: 'Sakura', bgStyle: 'sakura', accent: '#ec4899' },
  { id: 'mono', name: 'Mono', bgStyle: 'mono', accent: '#e5e5e5' },
];

export const NAV_PAGES = ['home', 'instances', 'browse', 'recording', 'servers', 'friends', 'clips'];

export const UI_DEFAULTS = {
  radius: 'normal',
  scale: 1,
  font: 'inter',
  bgImage: '',
  bgDim: 0.55,
  bgBlur: 6,
  glass: true,
  navOrder: NAV_PAGES,
  navHidden: [],
  shortcuts: [],
  quickHidden: [],
  quickCustom: [],
  startPage: 'home',
  animations: true,
  sidebar: 'full',
  density: 'comfortable',
  sounds: true,
  clickSounds: true,
  soundVolume: 0.5,
  homeHidden: [],
  homeArt: true,
};

export const FONT_STACKS = {
  inter: '"Inter", "Segoe UI Variable Text", "Segoe UI", system-ui, sans-serif',
  system: 'system-ui, "Segoe UI", "Cantarell", "Noto Sans", sans-serif',
  rounded: '"Nunito", "Varela Round", "Segoe UI", system-ui, sans-serif',
  mono: '"JetBrains Mono", "Cascadia Mono", "Consolas", monospace',
};

export const parseHexColor = (text) => {
  if (typeof text !== 'string') return undefined;
  let s = text.trim();
  if (s.startsWith('#')) s = s.slice(1);
  if (s.length === 3) s = [...s].map((c) => c + c).join('');
  if (!/^[0-9a-fA-F]{6}$/.test(s)) return undefined;
  return '#' + s.toLowerCase();
};

const channels = (hex) => [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
const hex2 = (v) => Math.min(255, Math.max(0, Math.round(v))).toString(16).padStart(2, '0');

export const mix = (a, b, t) => {
  const x = channels(a);
  const y = channels(b);
  return '#' + x.map((c, i) => hex2(c * (1 - t) + y[i] * t)).join('');
};

export const luminance = (hex) => {
  const [r, g, b] = channels(hex).map((c) => {
    const v = c / 255;
    return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
};

// The token values of a theme, without touching the document.
export const themeTokens = (accent, bgStyle) => {
  const a = parseHexColor(accent) ?? '#e11d38';
  const s = BG_STYLES.find((x) => x.key === bgStyle) ?? BG_STYLES.find((x) => x.key === 'dark');
  const [R, G, B] = channels(a);
  const bg = s.colors['--bg'];
  const rgba = (alpha) => `rgba(${R}, ${G}, ${B}, ${alpha})`;
  return {
    ...s.colors,
    '--red': a,
    '--red-2': mix(a, '#000000', 0.12),
    '--red-dim': mix(a, bg, 0.8),
    '--red-tint': mix(a, bg, 0.9),
    '--red-border': mix(a, bg, 0.72),
    '--red-soft': mix(a, '#ffffff', 0.45),
    '--accent-2': mix(a, '#ffffff', 0.3),
    '--red-glow': rgba(0.16),
    '--red-hero': rgba(0.28),
    '--red-hero-2': rgba(0.06),
    '--accent-glow': rgba(0.35),
    '--accent-soft': rgba(0.14),
    '--hero-tint': `rgba(${Math.round(R * 0.5)}, ${Math.round(G * 0.5)}, ${Math.round(B * 0.5)}, 0.55)`,
    '--on-red': luminance(a) > 0.45 ? '#0b0b0b' : '#ffffff',
  };
};

export const applyTheme = (accent, bgStyle, root = document.documentElement) => {
  for (const [k, v] of Object.entries(themeTokens(accent, bgStyle))) root.style.setProperty(k, v);
};

const arr = (v) => (Array.isArray(v) ? v : []);
const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

export const normalizeUiOptions = (ui) => {
  const o = { ...UI_DEFAULTS, ...(isObj(ui) ? ui : {}) };
  const order = arr(o.navOrder).filter((id, i, a) => NAV_PAGES.includes(id) && a.indexOf(id) === i);
  o.navOrder = [...order, ...NAV_PAGES.filter((id) => !order.includes(id))];
  o.navHidden = arr(o.navHidden).filter((id) => NAV_PAGES.includes(id));
  o.shortcuts = arr(o.shortcuts);
  o.quickHidden = arr(o.quickHidden);
  o.homeHidden = arr(o.homeHidden);
  o.quickCustom = arr(o.quickCustom)
    .filter((q) => isObj(q) && typeof q.address === 'string' && q.address.trim() !== '')
    .slice(0, 3);
  const scale = typeof o.scale === 'number' && Number.isFinite(o.scale) && o.scale !== 0 ? o.scale : 1;
  o.scale = Math.min(1.25, Math.max(0.85, scale));
  const vol = typeof o.soundVolume === 'number' && Number.isFinite(o.soundVolume) ? o.soundVolume : 0.5;
  o.soundVolume = Math.min(1, Math.max(0, vol));
  return o;
};

// Low-effects mode of the platform: a Linux (not Android) user agent, or the `lowfx` query.
export const platformLowFx = () => {
  const ua = navigator.userAgent || '';
  return (ua.includes('Linux') && !ua.includes('Android')) || new URLSearchParams(location.search).has('lowfx');
};

export const radii = (radius) =>
  radius === 'sharp' ? ['3px', '4px'] : radius === 'round' ? ['14px', '20px'] : ['10px', '14px'];

export const applyUiOptions = (options, root = document.documentElement) => {
  const o = options;
  root.style.setProperty('--font', FONT_STACKS[o.font] ?? FONT_STACKS.inter);
  const [r1, r2] = radii(o.radius);
  root.style.setProperty('--radius', r1);
  root.style.setProperty('--radius-lg', r2);
  root.classList.toggle('ui-sharp', o.radius === 'sharp');
  root.classList.toggle('ui-round', o.radius === 'round');
  root.classList.toggle('ui-noanim', !o.animations);
  root.classList.toggle('ui-dense', o.density === 'compact');
  configureSounds(o.sounds, o.soundVolume, o.clickSounds);
  root.classList.toggle('lowfx', platformLowFx() || !o.animations);
  root.style.zoom = String(o.scale);
  const picture = typeof o.bgImage === 'string' && o.bgImage !== '';
  root.classList.toggle('ui-bgimage', picture);
  root.classList.toggle('ui-glass', picture && !!o.glass);
  root.style.setProperty('--bg-image', picture ? `url("${fileSrc(o.bgImage)}")` : 'none');
  root.style.setProperty('--bg-dim', String(o.bgDim));
  root.style.setProperty('--bg-blur', `${o.bgBlur}px`);
};
