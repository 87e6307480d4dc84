// Small interface effects and the hidden secrets: a tiny synthesiser, confetti, notes, ripples
// and the registry of found secrets kept in local storage.
import { tr } from '../i18n.js';
import { playSound, soundState } from '../sounds.js';
import { pixelMarkup } from '../components/pixels.js';

export const SECRETS = [
  { id: 'logo', name: ['Tajný zvuk při startu', 'Secret startup sound'], hint: ['Logo vydrží hodně klikání…', 'The logo can take a lot of clicks…'] },
  { id: 'konami', name: ['Creeper za zády', 'Creeper behind you'], hint: ['Staré herní kódy pořád fungují. ↑↑…', 'Old cheat codes still work. ↑↑…'] },
  { id: 'rainbow', name: ['Duhová ovce', 'Rainbow sheep'], hint: ['Jedna ovce v Minecraftu má hodně barev.', 'One sheep in Minecraft has many colours.'] },
  { id: 'flip', name: ['Vzhůru nohama', 'Upside down'], hint: ['Někteří moby chodí vzhůru nohama.', 'Some mobs walk upside down.'] },
  { id: 'herobrine', name: ['Herobrine', 'Herobrine'], hint: ['Prý byl odstraněn. Zkus napsat jeho jméno.', 'Supposedly removed. Try typing his name.'] },
  { id: 'disco', name: ['Disko', 'Disco'], hint: ['Obal písničky má rád rytmus.', 'The song cover likes a beat.'] },
  { id: 'diamonds', name: ['Diamantový déšť', 'Diamond rain'], hint: ['Hledej ty nejcennější rudy.', 'Search for the most precious ore.'] },
  { id: 'speedrun', name: ['Speedrunner', 'Speedrunner'], hint: ['Speedrunneři drží Shift.', 'Speedrunners hold Shift.'] },
];

export const KONAMI = ['arrowup', 'arrowup', 'arrowdown', 'arrowdown', 'arrowleft', 'arrowright', 'arrowleft', 'arrowright', 'b', 'a'];
export const RAINBOW_WORD = 'jeb_';
export const FLIP_WORD = 'dinnerbone';
export const DIAMOND_WORDS = ['diamond', 'diamonds', 'diamant', 'diamanty'];

// The shell keeps these current so effects can toast and read the settings.
export const hooks = { toast: () => {}, settings: null };

const read = (key) => {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
};
const write = (key, value) => {
  try {
    localStorage.setItem(key, value);
  } catch {
    // storage refused: the value lives while the page runs
  }
};

const loadFound = () => {
  try {
    const v = JSON.parse(read('cv.secrets') ?? '[]');
    return Array.isArray(v) ? v.filter((x) => typeof x === 'string') : [];
  } catch {
    return [];
  }
};
let found = loadFound();
const subscribers = new Set();
export const foundSecrets = () => found;
export const subscribeSecrets = (fn) => {
  subscribers.add(fn);
  return () => subscribers.delete(fn);
};
export const resetSecretsForTests = () => {
  found = loadFound();
};

export const registerSecret = (id) => {
  if (found.includes(id)) return false;
  found = [...found, id];
  write('cv.secrets', JSON.stringify(found));
  subscribers.forEach((fn) => fn(found));
  const s = SECRETS.find((x) => x.id === id);
  const count = found.length;
  setTimeout(() => {
    playSound('achievement');
    hooks.toast(
      tr('Tajemství nalezeno', 'Secret found') + ` (${count}/${SECRETS.length}): ` + (s ? tr(s.name[0], s.name[1]) : id),
      'success',
      'trophy',
    );
  }, 600);
  return true;
};

// Cheat-code position: advance on the expected key, else restart (at 1 for ArrowUp).
export const konamiStep = (pos, key) => {
  const k = key.toLowerCase();
  if (k === KONAMI[pos]) return pos + 1;
  return k === KONAMI[0] ? 1 : 0;
};

export const isDiamondWord = (text) => DIAMOND_WORDS.includes(String(text).trim().toLowerCase());

// --- synthesiser -------------------------------------------------------------------------------
let fxCtx = null;
export const fxAudio = () => {
  if (fxCtx) return fxCtx;
  try {
    const Ctor = window.AudioContext || window.webkitAudioContext;
    fxCtx = Ctor ? new Ctor() : null;
  } catch {
    fxCtx = null;
  }
  return fxCtx;
};
const audible = () => {
  const s = soundState();
  return s.enabled && s.volume > 0;
};

export const tone = (type, f1, f2, dur, vol, delay = 0) => {
  const ac = fxAudio();
  if (!ac || !audible()) return;
  try {
    const t = ac.currentTime + delay;
    const o = ac.createOscillator();
    const g = ac.createGain();
    o.type = type;
    o.frequency.setValueAtTime(f1, t);
    o.frequency.exponentialRampToValueAtTime(Math.max(1, f2), t + dur);
    g.gain.setValueAtTime(0.0001, t);
    g.gain.exponentialRampToValueAtTime(Math.max(0.0002, vol), t + 0.02);
    g.gain.exponentialRampToValueAtTime(0.0001, t + dur);
    o.connect(g).connect(ac.destination);
    o.start(t);
    o.stop(t + dur + 0.05);
  } catch {
    // silent
  }
};

export const noise = (dur, filterType, freq, vol, delay = 0) => {
  const ac = fxAudio();
  if (!ac || !audible()) return;
  try {
    const t = ac.currentTime + delay;
    const len = Math.max(1, Math.floor(ac.sampleRate * dur));
    const buf = ac.createBuffer(1, len, ac.sampleRate);
    const data = buf.getChannelData(0);
    for (let i = 0; i < len; i++) data[i] = Math.random() * 2 - 1;
    const src = ac.createBufferSource();
    src.buffer = buf;
    const f = ac.createBiquadFilter();
    f.type = filterType;
    f.frequency.value = freq;
    const g = ac.createGain();
    g.gain.setValueAtTime(Math.max(0.0002, vol), t);
    g.gain.exponentialRampToValueAtTime(0.0001, t + dur);
    src.connect(f).connect(g).connect(ac.destination);
    src.start(t);
    src.stop(t + dur);
  } catch {
    // silent
  }
};

export const jingle = () => {
  const ac = fxAudio();
  if (!ac || !audible()) return;
  try {
    const t = ac.currentTime;
    const o = ac.createOscillator();
    const lfo = ac.createOscillator();
    const depth = ac.createGain();
    const g = ac.createGain();
    o.type = 'triangle';
    o.frequency.setValueAtTime(140, t);
    o.frequency.exponentialRampToValueAtTime(620, t + 0.12);
    o.frequency.exponentialRampToValueAtTime(90, t + 0.7);
    lfo.frequency.value = 22;
    depth.gain.value = 45;
    lfo.connect(depth).connect(o.frequency);
    g.gain.setValueAtTime(0.0001, t);
    g.gain.exponentialRampToValueAtTime(0.5, t + 0.02);
    g.gain.exponentialRampToValueAtTime(0.0001, t + 0.75);
    o.connect(g).connect(ac.destination);
    o.start(t);
    lfo.start(t);
    o.stop(t + 0.8);
    lfo.stop(t + 0.8);
  } catch {
    return;
  }
  [523, 659, 784, 1047].forEach((f, i) => tone('square', f, f, i === 3 ? 0.45 : 0.12, 0.12, 0.75 + i * 0.1));
};

export const sadTune = () => {
  tone('sawtooth', 392, 392, 0.35, 0.18, 0);
  tone('sawtooth', 370, 370, 0.35, 0.18, 0.38);
  tone('sawtooth', 349, 349, 0.35, 0.18, 0.76);
  tone('sawtooth', 330, 312, 1, 0.18, 1.14);
};

// --- visual bursts -----------------------------------------------------------------------------
const cssVar = (name, fallback) =>
  getComputedStyle(document.documentElement).getPropertyValue(name).trim() || fallback;

export const confetti = (x, y, count = 18) => {
  const colours = [cssVar('--red', '#e11d38'), '#ffffff', cssVar('--accent-2', '#ff6b80')];
  for (let i = 0; i < count; i++) {
    const el = document.createElement('i');
    el.className = 'fx-conf';
    const angle = Math.random() * Math.PI * 2;
    const dist = 60 + Math.random() * 90;
    el.style.left = `${x}px`;
    el.style.top = `${y}px`;
    el.style.background = colours[i % 3];
    el.style.setProperty('--dx', `${Math.cos(angle) * dist}px`);
    el.style.setProperty('--dy', `${Math.sin(angle) * dist - 40}px`);
    el.style.setProperty('--rot', `${Math.random() * 720 - 360}deg`);
    document.body.appendChild(el);
    setTimeout(() => el.remove(), 1000);
  }
};

export const confettiFrom = (element, count = 18) => {
  const r = element.getBoundingClientRect();
  confetti(r.left + r.width / 2, r.top + r.height / 2, count);
};

export const notesBurst = (element) => {
  const r = element.getBoundingClientRect();
  [-34, 0, 34].forEach((dx, i) => {
    const el = document.createElement('i');
    el.className = 'fx-note';
    el.innerHTML = pixelMarkup('note', 18);
    el.style.left = `${r.left + r.width / 2}px`;
    el.style.top = `${r.top}px`;
    el.style.setProperty('--dx', `${dx}px`);
    el.style.setProperty('--rot', `${[-25, 0, 25][i]}deg`);
    el.style.animationDelay = `${i * 0.08}s`;
    document.body.appendChild(el);
    setTimeout(() => el.remove(), 1400);
  });
};

export const RIPPLE_TARGETS = '.btn, .navbtn, .mp-tabs button, .mp-ctrl, .seg button, .chip';

export const ripple = (e) => {
  const el = e.target && e.target.closest ? e.target.closest(RIPPLE_TARGETS) : null;
  if (!el) return;
  const r = el.getBoundingClientRect();
  const d = 2.2 * Math.max(r.width, r.height);
  const rip = document.createElement('span');
  rip.className = 'v2-rip';
  rip.style.width = rip.style.height = `${d}px`;
  rip.style.left = `${e.clientX - r.left - d / 2}px`;
  rip.style.top = `${e.clientY - r.top - d / 2}px`;
  el.appendChild(rip);
  setTimeout(() => rip.remove(), 650);
};

// --- the secrets' effects --------------------------------------------------------------------
const shell = () => document.querySelector('.shell') ?? document.body;

export const creeper = () => {
  const el = document.createElement('div');
  el.className = 'fx-creeper';
  document.body.appendChild(el);
  shell().classList.add('fx-fuse');
  noise(1.5, 'bandpass', 3200, 0.25);
  setTimeout(() => {
    shell().classList.remove('fx-fuse');
    el.classList.add('blow');
    noise(1.4, 'lowpass', 600, 0.9);
    tone('sine', 120, 30, 0.9, 0.6);
    document.body.classList.add('fx-flash');
    confettiFrom(el, 70);
    setTimeout(() => {
      document.body.classList.remove('fx-flash');
      el.remove();
      registerSecret('konami');
    }, 900);
  }, 1500);
};

let rainbowTimer = null;
export const toggleRainbow = (applyThemeFromSettings) => {
  const root = document.documentElement;
  if (rainbowTimer) {
    clearInterval(rainbowTimer);
    rainbowTimer = null;
    applyThemeFromSettings();
    hooks.toast(tr('Duhová ovce odešla.', 'The rainbow sheep left.'), 'info', 'sheep');
    return false;
  }
  let hue = 0;
  rainbowTimer = setInterval(() => {
    hue = (hue + 4) % 360;
    root.style.setProperty('--red', `hsl(${hue} 90% 55%)`);
    root.style.setProperty('--red-2', `hsl(${hue} 90% 48%)`);
    root.style.setProperty('--accent-2', `hsl(${hue} 95% 70%)`);
    root.style.setProperty('--accent-glow', `hsl(${hue} 90% 55% / .35)`);
    root.style.setProperty('--accent-soft', `hsl(${hue} 90% 55% / .14)`);
  }, 80);
  tone('square', 400, 900, 0.25, 0.08);
  tone('square', 600, 1200, 0.25, 0.08, 0.12);
  hooks.toast(tr('Duhová ovce je tu!', 'The rainbow sheep is here!'), 'info', 'sheep');
  registerSecret('rainbow');
  return true;
};

export const flip = () => {
  const s = shell();
  if (s.classList.contains('fx-flip')) return;
  s.classList.add('fx-flip');
  tone('triangle', 300, 150, 0.6, 0.15);
  registerSecret('flip');
  setTimeout(() => {
    s.classList.remove('fx-flip');
    tone('triangle', 150, 300, 0.6, 0.15);
  }, 4000);
};

export const herobrine = () => {
  const el = document.createElement('div');
  el.className = 'fx-herobrine';
  const eyes = document.createElement('div');
  eyes.className = 'eyes';
  eyes.append(document.createElement('i'), document.createElement('i'));
  const msg = document.createElement('p');
  msg.textContent = tr('Herobrine byl odstraněn.', 'Removed Herobrine.');
  el.append(eyes, msg);
  document.body.appendChild(el);
  tone('sawtooth', 55, 50, 3.5, 0.18);
  tone('sine', 82, 78, 3.5, 0.12);
  noise(3, 'lowpass', 300, 0.15);
  setTimeout(() => el.classList.add('out'), 3200);
  setTimeout(() => el.remove(), 3900);
  registerSecret('herobrine');
};

let discoClicks = [];
let discoRunning = false;
export const discoClick = (now = Date.now()) => {
  discoClicks = [...discoClicks.filter((t) => now - t <= 1500), now];
  if (discoClicks.length < 5 || discoRunning) return false;
  discoClicks = [];
  discoRunning = true;
  document.body.classList.add('fx-disco');
  let beat = 0;
  const timer = setInterval(() => {
    beat++;
    tone('sine', 150, 45, 0.18, 0.5);
    if (beat % 2 === 0) noise(0.06, 'highpass', 7000, 0.18);
    document.body.style.setProperty('--disco', `${(beat * 47) % 360}deg`);
  }, 250);
  setTimeout(() => {
    clearInterval(timer);
    document.body.classList.remove('fx-disco');
    discoRunning = false;
  }, 10000);
  hooks.toast(tr('Disko!', 'Disco!'), 'info', 'disc');
  registerSecret('disco');
  return true;
};
export const resetDiscoForTests = () => {
  discoClicks = [];
  discoRunning = false;
};

export const diamondRain = () => {
  for (let i = 0; i < 60; i++) {
    const el = document.createElement('i');
    el.className = 'fx-diamond';
    const size = 16 + Math.random() * 22;
    el.innerHTML = pixelMarkup('diamond', Math.round(size));
    el.style.left = `${Math.random() * 100}vw`;
    el.style.animationDuration = `${1.6 + Math.random() * 1.8}s`;
    el.style.animationDelay = `${Math.random() * 1.2}s`;
    el.style.setProperty('--rot', `${Math.random() * 720 - 360}deg`);
    document.body.appendChild(el);
    setTimeout(() => el.remove(), 4800);
    if (i % 6 === 0) {
      const f1 = 1400 + Math.random() * 900;
      tone('sine', f1, f1 + 400, 0.15, 0.05, Math.random() * 1.8);
    }
  }
  hooks.toast(tr('Našel jsi diamanty!', 'You found diamonds!'), 'success', 'diamond');
  registerSecret('diamonds');
};

// The palette's Enter: true when the words fired the rain.
export const diamondWords = (text) => {
  if (!isDiamondWord(text)) return false;
  diamondRain();
  return true;
};

const pad = (n, w) => String(n).padStart(w, '0');
export const speedrunText = (ms) =>
  `${pad(Math.floor(ms / 60000), 2)}:${pad(Math.floor(ms / 1000) % 60, 2)}.${pad(Math.floor(ms % 1000), 3)}`;

let speedrunEl = null;
let speedrunFrame = 0;
export const speedrun = (label) => {
  if (speedrunEl) {
    cancelAnimationFrame(speedrunFrame);
    const el = speedrunEl;
    speedrunEl = null;
    el.classList.add('stop');
    tone('square', 880, 880, 0.15, 0.1, 0.08);
    tone('square', 1320, 1320, 0.3, 0.1, 0.23);
    setTimeout(() => el.remove(), 2500);
    return false;
  }
  const el = document.createElement('div');
  el.className = 'fx-speedrun';
  document.body.appendChild(el);
  speedrunEl = el;
  [0, 0.5, 1].forEach((d) => tone('square', 440, 440, 0.12, 0.08, d));
  tone('square', 880, 880, 0.3, 0.1, 1.5);
  const start = performance.now() + 1500;
  const draw = () => {
    const ms = Math.max(0, performance.now() - start);
    el.textContent = '';
    const b = document.createElement('b');
    b.textContent = speedrunText(ms);
    const small = document.createElement('small');
    small.textContent = 'Any% · ' + label;
    el.append('⏱ ', b, ' ', small);
    if (speedrunEl === el) speedrunFrame = requestAnimationFrame(draw);
  };
  draw();
  registerSecret('speedrun');
  return true;
};
