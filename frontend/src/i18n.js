// Czech is the default; only the exact value "en" selects English. Texts are chosen when rendered.
let lang = 'cs';

const NAV_LABELS = {
  Domů: 'Home',
  Instance: 'Instances',
  Mody: 'Mods',
  Natáčení: 'Recording',
  Klipy: 'Clips',
  Servery: 'Servers',
  Přátelé: 'Friends',
  Nastavení: 'Settings',
};

export const setLang = (value) => {
  lang = value;
};
export const isEn = () => lang === 'en';
export const tr = (cs, en) => (lang === 'en' ? en : cs);
export const locale = () => (lang === 'en' ? 'en-GB' : 'cs-CZ');
export const t = (label) => (lang === 'en' && Object.hasOwn(NAV_LABELS, label) ? NAV_LABELS[label] : label);
