// One way to tell the user about a failure: a short sentence in the page's language that says
// what failed and what to do, with the technical chain kept apart for a "details" toggle and the
// log. Texts the native side made for people (already in the page's language) are shown as they
// are; only technical chains (addresses, system errors, HTTP statuses) are put into words.
import { tr } from '../i18n.js';
import { errText } from '../format.js';
import { hideable, isHideable } from '../streamer.js';

// What failed, per place that reports failures; a caller may also pass { what } of its own.
const CONTEXTS = {
  launch: () => tr('Hru se nepodařilo spustit', "Couldn't start the game"),
  versions: () => tr('Seznam verzí se nepodařilo načíst', "Couldn't load the version list"),
  search: () => tr('Vyhledávání selhalo', 'The search failed'),
  details: () => tr('Podrobnosti se nepodařilo načíst', "Couldn't load the details"),
  update: () => tr('Kontrola aktualizací selhala', 'Update check failed'),
  'update-install': () => tr('Aktualizace selhala', 'Update failed'),
  settings: () => tr('Nastavení se nepodařilo uložit', 'Settings could not be saved'),
};

// Places whose own text leads a person-made message too ("Update failed: …").
const LEADS_MESSAGES = new Set(['update', 'update-install', 'settings']);

// The service behind an address, in the two forms the sentences need.
const SERVICES = [
  [/mojang|minecraft\.net|version_manifest|piston-|launchermeta/i, () => tr('s herními servery', "the game's servers")],
  [/modrinth/i, () => tr('s Modrinthem', 'Modrinth')],
  [/curseforge|forgecdn/i, () => tr('s CurseForge', 'CurseForge')],
  [/fabricmc|quiltmc|neoforged|minecraftforge/i, () => tr('se servery modloaderu', "the mod loader's servers")],
  [/microsoft|live\.com|xboxlive|minecraftservices/i, () => tr('se servery Microsoftu', "Microsoft's servers")],
  [/latest\.json|\/releases?\b|update/i, () => tr('se serverem aktualizací', 'the update server')],
];
const anyServer = () => tr('se serverem', 'the server');

const NETWORK =
  /Could not resolve|Couldn't resolve|Resolving timed out|Could not connect|Couldn't connect|Connection refused|Failed to connect|Connection timed out|Timeout was reached|Operation timed out|timed out after|Network is unreachable|No route to host|SSL connect error|Connection reset|Recv failure|Send failure|Empty reply from server|transfer stalled|Server returned nothing/i;
const HTTP_STATUS = /(?:->|\bHTTP)\s*(\d{3})\b[^:\n]*/;
const OS_ERROR = /\(os error (\d+)\)/;
// Marks of a text made for programs rather than people.
const TECHNICAL =
  /https?:\/\/|\(os error \d+\)|\b(?:GET|POST|PUT|PATCH|DELETE) \S|invalid args|error decoding|\b(?:parse|syntax) error\b|\b[A-Z]\w*(?:Error|Exception)\b|(?:^|: )\/[^\s:]+: |^Command \S+ not found|desktop shell not available/;

const serviceOf = (raw) => {
  const url = raw.match(/https?:\/\/\S+/)?.[0] ?? raw.match(/resolve host:?\s*(\S+)/i)?.[1] ?? '';
  const hit = url && SERVICES.find(([re]) => re.test(url));
  return hit ? hit[1]() : anyServer();
};

const httpReason = (code, status) => {
  if (code === 429) return tr('Příliš mnoho požadavků — chvíli počkej a zkus to znovu', 'Too many requests — wait a minute and try again');
  if (code >= 500) return tr(`Server má potíže (${status}) — zkus to později`, `The server is having trouble (${status}) — try again later`);
  if (code === 401 || code === 403) return tr(`Server odmítl přístup (${status})`, `The server refused access (${status})`);
  return tr(`Server odpověděl ${status} — zkus to později`, `The server answered ${status} — try again later`);
};

// The launch starts Java itself: a bare system error from it, or one that names Java, is about
// the Java program.
const javaFailure = (raw, context) => {
  const os = raw.match(OS_ERROR);
  if (!os || context !== 'launch') return false;
  return /\bjava\b/i.test(raw) || !raw.slice(0, os.index).includes(': ');
};

// { kind, text, details, retryable } for an error value (a command's error text, an Error, or
// anything thrown) and the place it happened: a key of CONTEXTS or { what, lead } (lead: `what`
// also leads a person-made message, "what: message"; a text lead is the separator to use).
export function describeError(err, context) {
  // A page's own text with hidden pieces (a world's name) is one made for people, kept hideable.
  const own = isHideable(err) ? err : null;
  const raw = own ? String(own) : errText(err).trim();
  const whatOf = typeof context === 'string' ? CONTEXTS[context] : null;
  const what = whatOf ? whatOf() : typeof context === 'object' && context ? context.what : undefined;
  // `what` may hold hidden pieces too: the sentences keep them (see streamer.js).
  const made = (kind, reason, retryable = false) => ({
    kind,
    text: what ? hideable`${what}. ${reason}` : reason,
    details: raw,
    retryable,
  });
  // A JavaScript exception is the page's own fault, never a text for people.
  const thrown = err instanceof Error;

  if (own) {
    const lead = LEADS_MESSAGES.has(context) || (typeof context === 'object' && context?.lead);
    return { kind: 'message', text: what && lead ? hideable`${what}${typeof lead === 'string' ? lead : ': '}${own}` : own, details: null, retryable: false };
  }
  if (!thrown && javaFailure(raw, context))
    return made('java', tr('Javu se nepodařilo spustit — zkontroluj cestu k Javě v nastavení instance', "Java couldn't be started — check the Java path in the instance settings"));
  if (NETWORK.test(raw)) {
    const service = serviceOf(raw);
    return made('network', tr(`Nelze se spojit ${service} — zkontroluj připojení`, `Can't reach ${service} — check the connection`), true);
  }
  const http = raw.match(HTTP_STATUS);
  if (http) return made('http', httpReason(Number(http[1]), http[0].replace(/^(->|HTTP)\s*/, '').trim()), true);
  const os = raw.match(OS_ERROR);
  if (os) {
    const code = Number(os[1]);
    if (code === 28 || code === 122) return made('disk', tr('Disk je plný — uvolni místo', 'The disk is full — free some space'));
    if (code === 13 || code === 1)
      return made('denied', tr('Přístup odepřen — zkontroluj oprávnění souboru nebo složky', 'Access denied — check the permissions of the file or folder'));
    if (code === 2)
      return made('missing', tr('Soubor nebo složka chybí — zkontroluj, že ještě existuje', 'A file or folder is missing — check that it still exists'));
  }
  if (thrown || TECHNICAL.test(raw) || !raw)
    return what
      ? { kind: 'technical', text: what, details: raw, retryable: true }
      : made('technical', tr('Něco se nepovedlo', 'Something went wrong'), true);
  // A text made for people: shown as it is.
  const lead = LEADS_MESSAGES.has(context) || (typeof context === 'object' && context?.lead);
  const text = what && lead ? hideable`${what}${typeof lead === 'string' ? lead : ': '}${raw}` : raw;
  return { kind: 'message', text, details: null, retryable: false };
}

// The same as one line of text with the chain below it, for a tooltip.
export const errorTip = (err, context) => {
  const d = describeError(err, context);
  return d.details ? `${d.text}\n\n${d.details}` : d.text;
};
