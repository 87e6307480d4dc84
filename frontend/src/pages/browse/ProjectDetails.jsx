// One project's details (gallery, description, fitting versions) and the list of files that must
// be downloaded by hand.
import { useEffect, useState } from 'react';
import { api, opener } from '../../api.js';
import { tr } from '../../i18n.js';
import { fmtAgo, fmtNum, LOADER_LABEL } from '../../store.jsx';
import { ErrorNotice } from '../../components/ErrorNotice.jsx';
import { Icon } from '../../components/Icon.jsx';
import { Spinner } from '../../components/Basics.jsx';
import { Markdown, renderMarkdown, sanitize } from '../../components/Markdown.jsx';
import { Modal } from '../../components/Modal.jsx';

export const DETAILS_VERSIONS = 20;

// An ISO time as fmtAgo shows Unix seconds.
export const agoOfIso = (iso) => {
  const ms = Date.parse(String(iso ?? ''));
  return Number.isFinite(ms) ? fmtAgo(Math.floor(ms / 1000)) : '';
};

const kindBadge = (kind) => (kind === 'beta' ? 'badge amber' : 'badge red');

export function ProjectDetails({ hit, kind, target, installed, installing, onInstall, onClose }) {
  const [details, setDetails] = useState(null);
  const [error, setError] = useState(null);
  const [attempt, setAttempt] = useState(0);
  useEffect(() => {
    let live = true;
    setError(null);
    api.projectDetails(hit.source, hit.id, kind, target.id).then(
      (d) => live && setDetails(d),
      (e) => live && setError({ error: e }),
    );
    return () => {
      live = false;
    };
  }, [hit.source, hit.id, kind, target.id, attempt]);

  const modpack = kind === 'modpack';
  const card = details?.hit ?? hit;
  const versions = Array.isArray(details?.versions) ? details.versions : [];
  const busy = installing.size > 0;
  const body = details?.body ?? '';
  const rendered = body ? (hit.source === 'curseforge' ? sanitize(body) : renderMarkdown(body)) : '';
  const hasBody = rendered.replace(/<[^>]*>/g, '').trim() !== '' || /<img/i.test(rendered);

  const title = (
    <div className="row">
      {card.iconUrl && <img src={card.iconUrl} width={36} height={36} alt="" style={{ borderRadius: 8 }} />}
      <div>
        <div>{card.title}</div>
        <div className="muted small">
          {tr('od', 'by')} {card.author} · {fmtNum(card.downloads ?? 0)} {tr('stažení', 'downloads')}
        </div>
      </div>
    </div>
  );
  const footer = (
    <>
      <button className="btn" onClick={() => opener.openUrl(card.url).catch(() => {})}>
        <Icon name="external" size={14} />
        {hit.source === 'curseforge' ? 'CurseForge' : 'Modrinth'}
      </button>
      <div className="grow" />
      <button className="btn primary" disabled={busy || (details && versions.length === 0)} onClick={() => onInstall(null)}>
        {installing.has(hit.id) ? <Spinner /> : <Icon name={modpack ? 'plus' : 'download'} size={14} />}
        {modpack
          ? tr('Vytvořit instanci', 'Create instance')
          : installed
            ? tr('Přeinstalovat nejnovější', 'Reinstall latest')
            : tr('Nainstalovat', 'Install')}
      </button>
    </>
  );

  return (
    <Modal title={title} onClose={onClose} footer={footer} wide>
      {error ? (
        <ErrorNotice callout error={error.error} context="details" onRetry={() => setAttempt((n) => n + 1)} />
      ) : !details ? (
        <div className="muted">{tr('Načítám…', 'Loading…')}</div>
      ) : (
        <div className="cb-details">
          <div>
            {details.gallery?.length > 0 && (
              <div className="cb-gallery">
                {details.gallery.map((url) => (
                  <img key={url} src={url} alt="" loading="lazy" />
                ))}
              </div>
            )}
            {hasBody ? (
              hit.source === 'curseforge' ? (
                <Markdown html={body} />
              ) : (
                <Markdown text={body} />
              )
            ) : (
              <p>{card.description}</p>
            )}
          </div>
          <div>
            <div className="cb-section">
              {modpack
                ? tr('Verze modpacku', 'Modpack versions')
                : `${tr('Verze pro', 'Versions for')} ${LOADER_LABEL[target.loader] ?? target.loader} ${target.mcVersion}`}
            </div>
            {versions.length === 0 ? (
              <div className="callout red">
                {tr('Pro tuhle verzi/loader neexistuje žádná verze.', 'There is no version for this game version / loader.')}
              </div>
            ) : (
              <div className="cb-versions">
                {versions.slice(0, DETAILS_VERSIONS).map((v) => (
                  <div key={v.id} className="cb-version">
                    <div className="grow">
                      <b title={v.name}>{v.versionNumber || v.name}</b>
                      <div className="muted small">
                        {modpack && v.gameVersions?.length > 0
                          ? `${[...(v.loaders ?? []), v.gameVersions[v.gameVersions.length - 1]].join(' ')} · `
                          : ''}
                        {agoOfIso(v.date)}
                      </div>
                    </div>
                    {v.kind !== 'release' && <span className={kindBadge(v.kind)}>{v.kind}</span>}
                    <button
                      className="btn icon sm"
                      disabled={busy}
                      title={tr('Nainstalovat tuhle verzi', 'Install this version')}
                      aria-label={tr('Nainstalovat tuhle verzi', 'Install this version')}
                      onClick={() => onInstall(v.id)}
                    >
                      {installing.has(v.id) ? <Spinner /> : <Icon name="download" size={14} />}
                    </button>
                  </div>
                ))}
              </div>
            )}
          </div>
        </div>
      )}
    </Modal>
  );
}

export function ManualDownloads({ pairs, onClose }) {
  return (
    <Modal
      title={tr('Ruční stažení', 'Manual download')}
      onClose={onClose}
      footer={
        <button className="btn" onClick={onClose}>
          {tr('Zavřít', 'Close')}
        </button>
      }
    >
      <p className="muted">
        {tr(
          'Autoři těchto modů zakázali stahování mimo CurseForge. Stáhni je v prohlížeči a pak je přetáhni do instance.',
          'The authors of these mods disallow downloads outside CurseForge. Download them in your browser and drag them into the instance.',
        )}
      </p>
      {pairs.map(([name, url], i) => (
        <div key={`${url}-${i}`} className="cb-manual">
          <b className="grow">{name}</b>
          <button className="btn sm" onClick={() => opener.openUrl(url).catch(() => {})}>
            <Icon name="external" size={14} />
            {tr('Otevřít', 'Open')}
          </button>
        </div>
      ))}
    </Modal>
  );
}
