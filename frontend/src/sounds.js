// Event sounds synthesised with Web Audio: short tone sequences with an exponential envelope.
const state = { enabled: true, volume: 0.5, clickSounds: true };
let ctx = null;
let ctxFailed = false;

export const soundState = () => ({ ...state });

export const configureSounds = (enabled, volume, clickSounds = true) => {
  state.enabled = !!enabled;
  state.volume = Number.isFinite(volume) ? Math.min(1, Math.max(0, volume)) : 0.5;
  state.clickSounds = clickSounds !== false;
};

export const audioContext = () => {
  if (ctx || ctxFailed) return ctx;
  try {
    const Ctor = window.AudioContext || window.webkitAudioContext;
    ctx = Ctor ? new Ctor() : null;
    if (!ctx) ctxFailed = true;
  } catch {
    ctxFailed = true;
    ctx = null;
  }
  return ctx;
};

// For tests: forget the context so a new fake can be installed.
export const resetAudioForTests = () => {
  ctx = null;
  ctxFailed = false;
};

// One tone: [wave, frequency, offset s, duration s, peak].
export const playTones = (tones) => {
  const ac = audioContext();
  if (!ac) return;
  try {
    if (ac.state === 'suspended' && ac.resume) ac.resume().catch(() => {});
    const now = ac.currentTime;
    for (const [wave, freq, offset, dur, peak] of tones) {
      const osc = ac.createOscillator();
      const gain = ac.createGain();
      osc.type = wave;
      osc.frequency.setValueAtTime(freq, now + offset);
      const g = gain.gain;
      g.setValueAtTime(0.0001, now + offset);
      g.exponentialRampToValueAtTime(Math.max(0.0002, peak * state.volume), now + offset + 0.012);
      g.exponentialRampToValueAtTime(0.0001, now + offset + dur);
      osc.connect(gain);
      gain.connect(ac.destination);
      osc.start(now + offset);
      osc.stop(now + offset + dur + 0.05);
    }
  } catch {
    // no audio device: silence
  }
};

const seq = (wave, freqs, step, dur, peak) => freqs.map((f, i) => [wave, f, i * step, dur, peak]);

export const EVENT_SOUNDS = {
  launch: seq('triangle', [523.25, 659.25, 783.99, 1046.5], 0.06, 0.45, 0.16),
  done: [
    ['sine', 880, 0, 0.18, 0.14],
    ['sine', 1318.5, 0.09, 0.32, 0.14],
  ],
  error: [
    ['triangle', 196, 0, 0.32, 0.18],
    ['triangle', 164.8, 0.12, 0.42, 0.16],
  ],
  notify: [
    ['sine', 1174.7, 0, 0.22, 0.1],
    ['sine', 1568, 0.07, 0.3, 0.08],
  ],
  achievement: seq('square', [784, 988, 1175, 1568], 0.09, 0.5, 0.13),
  open: [['sine', 1760, 0, 0.06, 0.05]],
};

export const playSound = (name, force = false) => {
  if (!state.enabled && !force) return;
  if (!(state.volume > 0)) return;
  const tones = EVENT_SOUNDS[name];
  if (!tones) return;
  playTones(tones);
};
