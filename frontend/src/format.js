// Small formatters every page uses.
import { locale, tr } from './i18n.js';

export const errText = (e) => {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  try {
    return JSON.stringify(e);
  } catch {
    return String(e);
  }
};

const round = (x, decimals) => {
  const f = 10 ** decimals;
  return (Math.round(x * f) / f).toFixed(decimals);
};

export const fmtSize = (n) => {
  if (n < 1024) return `${n} B`;
  if (n < 1024 ** 2) return `${round(n / 1024, 0)} KB`;
  if (n < 1024 ** 3) return `${round(n / 1024 ** 2, 1)} MB`;
  return `${round(n / 1024 ** 3, 2)} GB`;
};

export const fmtNum = (n) => {
  if (n >= 1e6) return `${round(n / 1e6, 1)}M`;
  if (n >= 1e4) return `${round(n / 1000, 0)}k`;
  if (n >= 1000) return `${round(n / 1000, 1)}k`;
  return String(n);
};

export const fmtDuration = (s) => {
  if (s < 60) return `${s} s`;
  const m = Math.floor(s / 60);
  if (m < 60) return `${m} min`;
  return `${Math.floor(m / 60)} h ${m % 60} min`;
};

export const fmtAgo = (t, now = Date.now()) => {
  if (!t) return tr('nikdy', 'never');
  const d = Math.floor(now / 1000) - t;
  if (d < 60) return tr('právě teď', 'just now');
  if (d < 3600) {
    const m = Math.floor(d / 60);
    return tr(`před ${m} min`, `${m} min ago`);
  }
  if (d < 86400) {
    const h = Math.floor(d / 3600);
    return tr(`před ${h} h`, `${h} h ago`);
  }
  const n = Math.floor(d / 86400);
  if (n === 1) return tr('včera', 'yesterday');
  if (n < 30) return tr(`před ${n} dny`, `${n} days ago`);
  return new Date(t * 1000).toLocaleDateString(locale());
};

export const LOADER_LABEL = {
  vanilla: 'Vanilla',
  fabric: 'Fabric',
  quilt: 'Quilt',
  forge: 'Forge',
  neoforge: 'NeoForge',
};
