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

// A count with its words in the page's language. Czech takes one form for 1, one for 2–4, one for
// a decimal (the genitive singular: "1,5 vlákna") and one for the rest (0 and 5 and more); English
// one for 1 and one for the rest. Forms are [one, few, many, decimal] and [one, other]; a missing
// decimal form reads as many. `{n}` in a form stands for the count.
const CS_RULES = new Intl.PluralRules('cs-CZ');
export const plural = (n, cs, en) => {
  const written = Number.isInteger(n) ? String(n) : n.toLocaleString(locale());
  let form;
  if (lang === 'en') form = n === 1 ? en[0] : en[1];
  else {
    const kind = CS_RULES.select(n);
    form = kind === 'one' ? cs[0] : kind === 'few' ? cs[1] : kind === 'many' ? (cs[3] ?? cs[2]) : cs[2];
  }
  return form.replaceAll('{n}', written);
};
