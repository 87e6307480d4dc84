import { useEffect, useState } from 'react';
import { api, fileSrc } from '../../api.js';
import { t, tr } from '../../i18n.js';
import { NAV_PAGES, useStore } from '../../store.jsx';
import { playSound } from '../../sounds.js';
import { NAV } from '../../shell/nav.js';
import { Icon } from '../../components/Icon.jsx';
import { InstanceTile } from '../../components/InstanceIcon.jsx';
import { Select } from '../../components/Select.jsx';
import { Switch } from '../../components/Basics.jsx';
import { PICK, openFileDialog } from '../../components/files.js';
import { ReleaseSlider, Segments, SetRow, usePending, useUiWriter } from './parts.jsx';
import { serverTitle } from '../../streamer.js';

const HOME_CHIPS = [
  ['versions', 'Verze Minecraftu', 'Minecraft versions'],
  ['instances', 'Moje instance', 'My instances'],
  ['friends', 'Kamarádi', 'Friends'],
  ['news', 'Novinky', 'News'],
];

export const toggled = (list, key) => (list.includes(key) ? list.filter((k) => k !== key) : [...list, key]);
export const swapped = (list, i, j) => {
  const out = [...list];
  [out[i], out[j]] = [out[j], out[i]];
  return out;
};

// Shortcut candidates: instances not yet there, or saved servers with an instance not yet there.
export const shortcutCandidates = (kind, shortcuts, instances, servers, streamer = false) => {
  const taken = new Set(shortcuts.filter((s) => s.kind === kind).map((s) => s.id));
  if (kind === 'instance') return instances.filter((i) => !taken.has(i.id)).map((i) => ({ id: i.id, name: i.name }));
  return servers.filter((s) => s.instance && !taken.has(s.id)).map((s) => ({ id: s.id, name: serverTitle(s, streamer) }));
};

function LookCard() {
  const { ui, writeUi } = useUiWriter();
  const [pending, setPending] = usePending(ui);
  const picture = ui.bgImage !== '';
  const pick = async () => {
    const path = await openFileDialog(PICK.background, {
      filters: [{ name: tr('Obrázek', 'Picture'), extensions: ['png', 'jpg', 'jpeg', 'webp', 'gif'] }],
    }).catch(() => null);
    if (path) writeUi({ bgImage: path });
  };
  const scale = pending.scale ?? ui.scale;
  return (
    <div className="card pad">
      <SetRow
        title={tr('Obrázek na pozadí', 'Background picture')}
        note={tr(
          'Vlastní tapeta za celým launcherem, třeba screenshot z tvého světa.',
          'Your own wallpaper behind the whole launcher, e.g. a screenshot of your world.',
        )}
      >
        <div className="row">
          <span className="bg-thumb" style={picture ? { backgroundImage: `url("${fileSrc(ui.bgImage)}")` } : undefined}>
            {!picture && <Icon name="image" size={18} />}
          </span>
          <button className="btn sm" onClick={pick}>
            {tr('Vybrat obrázek', 'Choose picture')}
          </button>
          {picture && (
            <button className="btn sm ghost" onClick={() => writeUi({ bgImage: '' })}>
              {tr('Odebrat', 'Remove')}
            </button>
          )}
        </div>
      </SetRow>
      {picture && (
        <>
          <SetRow title={tr('Ztmavení', 'Darkening')}>
            <ReleaseSlider name="bgDim" min={0} max={0.9} step={0.05} value={ui.bgDim} label={tr('Ztmavení', 'Darkening')} pending={pending} setPending={setPending} onRelease={(v) => writeUi({ bgDim: v })} />
          </SetRow>
          <SetRow title={tr('Rozmazání', 'Blur')}>
            <ReleaseSlider name="bgBlur" min={0} max={30} step={1} value={ui.bgBlur} label={tr('Rozmazání', 'Blur')} pending={pending} setPending={setPending} onRelease={(v) => writeUi({ bgBlur: v })} />
          </SetRow>
          <SetRow
            title={tr('Průhledné panely', 'Glass panels')}
            note={tr('Karty a menu jsou poloprůhledné a pozadí přes ně prosvítá.', 'Cards and menus are translucent and the background shows through.')}
          >
            <Switch checked={ui.glass} onChange={(v) => writeUi({ glass: v })} />
          </SetRow>
        </>
      )}
      <SetRow title={tr('Zaoblení', 'Corners')}>
        <Segments
          value={ui.radius}
          onChange={(v) => writeUi({ radius: v })}
          options={[
            ['sharp', tr('Ostré', 'Sharp')],
            ['normal', tr('Normální', 'Normal')],
            ['round', tr('Kulaté', 'Round')],
          ]}
        />
      </SetRow>
      <SetRow title={`${tr('Velikost rozhraní', 'Interface size')} ${Math.round(scale * 100)} %`}>
        <ReleaseSlider name="scale" min={0.85} max={1.25} step={0.05} value={ui.scale} label={tr('Velikost rozhraní', 'Interface size')} pending={pending} setPending={setPending} onRelease={(v) => writeUi({ scale: v })} />
      </SetRow>
      <SetRow title={tr('Písmo', 'Font')}>
        <Segments
          value={ui.font}
          onChange={(v) => writeUi({ font: v })}
          options={[
            ['inter', 'Inter'],
            ['system', tr('Systémové', 'System')],
            ['rounded', tr('Oblé', 'Rounded')],
            ['mono', 'Mono'],
          ]}
        />
      </SetRow>
      <SetRow title={tr('Animace', 'Animations')} note={tr('Vypni na slabších PC nebo když tě ruší.', 'Turn off on slower PCs or if they bother you.')}>
        <Switch checked={ui.animations} onChange={(v) => writeUi({ animations: v })} />
      </SetRow>
      <SetRow
        title={tr('Postranní panel', 'Sidebar')}
        note={tr(
          'Široký se sekcemi, nebo jen ikony. V úzkém okně se ikony zapnou samy.',
          'Wide with sections, or icons only. Narrow windows switch to icons by themselves.',
        )}
      >
        <Segments
          value={ui.sidebar}
          onChange={(v) => writeUi({ sidebar: v })}
          options={[
            ['full', tr('Široký', 'Wide')],
            ['compact', tr('Jen ikony', 'Icons')],
          ]}
        />
      </SetRow>
      <SetRow title={tr('Hustota', 'Density')} note={tr('Kompaktní vejde víc věcí na obrazovku.', 'Compact fits more on screen.')}>
        <Segments
          value={ui.density}
          onChange={(v) => writeUi({ density: v })}
          options={[
            ['comfortable', tr('Pohodlná', 'Comfortable')],
            ['compact', tr('Kompaktní', 'Compact')],
          ]}
        />
      </SetRow>
      <SetRow
        title={tr('Zvuky rozhraní', 'Interface sounds')}
        note={tr(
          'Krátký zvuk při spuštění hry, dokončení, pádu hry, zprávě od kamaráda a achievementu.',
          'A short sound when the game starts, something finishes, the game crashes, a friend writes or you earn an achievement.',
        )}
      >
        <Switch checked={ui.sounds} onChange={(v) => writeUi({ sounds: v })} />
      </SetRow>
      {ui.sounds && (
        <>
          <SetRow title={tr('Hlasitost', 'Volume')}>
            <div className="row">
              <ReleaseSlider
                name="soundVolume"
                min={0}
                max={1}
                step={0.05}
                value={ui.soundVolume}
                label={tr('Hlasitost', 'Volume')}
                pending={pending}
                setPending={setPending}
                onRelease={(v) => {
                  writeUi({ soundVolume: v });
                  playSound('done');
                }}
              />
              <button className="btn sm" onClick={() => playSound('launch')}>
                {tr('Vyzkoušet', 'Try')}
              </button>
            </div>
          </SetRow>
          <SetRow
            title={tr('Zvuky kliknutí', 'Click sounds')}
            note={tr('Jemné cvaknutí na tlačítkách a přepínačích — satisfying odezva rozhraní.', 'A soft tick on buttons and toggles — satisfying interface feedback.')}
          >
            <Switch checked={ui.clickSounds} onChange={(v) => writeUi({ clickSounds: v })} />
          </SetRow>
        </>
      )}
      <SetRow title={tr('Domovská stránka', 'Home')} note={tr('Co na ní chceš vidět.', 'What you want to see there.')}>
        <div className="row">
          {HOME_CHIPS.map(([key, cs, en]) => (
            <button key={key} className={ui.homeHidden.includes(key) ? 'chip' : 'chip on'} onClick={() => writeUi({ homeHidden: toggled(ui.homeHidden, key) })}>
              {tr(cs, en)}
            </button>
          ))}
        </div>
      </SetRow>
      <SetRow
        title={tr('Obrázek updatu na pozadí', 'Update art in the background')}
        note={tr('Obrázek aktuální verze pokryje na domovské stránce celé okno.', "The current version's art covers the whole window on the home page.")}
      >
        <Switch checked={ui.homeArt} onChange={(v) => writeUi({ homeArt: v })} />
      </SetRow>
      <SetRow title={tr('Úvodní stránka', 'Start page')}>
        <Select value={ui.startPage} onChange={(e) => writeUi({ startPage: e.target.value })}>
          {NAV_PAGES.map((p) => (
            <option key={p} value={p}>
              {t(NAV[p].label)}
            </option>
          ))}
        </Select>
      </SetRow>
    </div>
  );
}

function SidebarCard() {
  const { instances, settings } = useStore();
  const streamer = !!settings?.streamerMode;
  const { ui, writeUi } = useUiWriter();
  const [servers, setServers] = useState([]);
  const [kind, setKind] = useState('instance');
  useEffect(() => {
    api.listServers().then(
      (l) => Array.isArray(l) && setServers(l),
      () => {},
    );
  }, []);
  const order = ui.navOrder;
  const candidates = shortcutCandidates(kind, ui.shortcuts, instances, servers, streamer);
  const shortcutLabel = (s) => {
    if (s.kind === 'instance') return instances.find((i) => i.id === s.id)?.name ?? s.id;
    const srv = servers.find((x) => x.id === s.id);
    return srv ? serverTitle(srv, streamer) : s.id;
  };
  return (
    <div className="card pad">
      <SetRow column title={tr('Levý panel', 'Sidebar')} note={tr('Přeskládej šipkami, okem schováš, co nepoužíváš.', "Reorder with the arrows, hide what you don't use with the eye.")}>
        <div className="nav-edit">
          {order.map((p, i) => {
            const hidden = ui.navHidden.includes(p);
            return (
              <div key={p} className="nav-edit-row" style={hidden ? { opacity: 0.5 } : undefined}>
                <Icon name={NAV[p].icon} size={17} />
                <span className="grow">{t(NAV[p].label)}</span>
                <button className="btn icon sm ghost" aria-label={tr('Nahoru', 'Up')} title={tr('Nahoru', 'Up')} disabled={i === 0} onClick={() => writeUi({ navOrder: swapped(order, i, i - 1) })}>
                  <Icon name="down" size={15} className="flip-y" />
                </button>
                <button className="btn icon sm ghost" aria-label={tr('Dolů', 'Down')} title={tr('Dolů', 'Down')} disabled={i === order.length - 1} onClick={() => writeUi({ navOrder: swapped(order, i, i + 1) })}>
                  <Icon name="down" size={15} />
                </button>
                <button
                  className="btn icon sm ghost"
                  aria-label={hidden ? tr('Zobrazit', 'Show') : tr('Skrýt', 'Hide')}
                  title={hidden ? tr('Zobrazit', 'Show') : tr('Skrýt', 'Hide')}
                  onClick={() => writeUi({ navHidden: toggled(ui.navHidden, p) })}
                >
                  <Icon name={hidden ? 'eyeoff' : 'eye'} size={15} />
                </button>
              </div>
            );
          })}
        </div>
      </SetRow>
      <SetRow
        column
        title={tr('Zkratky v panelu', 'Sidebar shortcuts')}
        note={tr('Instance (klik = otevřít, dvojklik = hrát) nebo server (klik = připojit).', 'Instances (click = open, double-click = play) or servers (click = join).')}
      >
        <div className="nav-edit">
          {ui.shortcuts.map((s) => {
            const inst = s.kind === 'instance' ? instances.find((i) => i.id === s.id) : null;
            return (
              <div key={s.kind + s.id} className="nav-edit-row">
                {inst ? <InstanceTile instance={inst} size={22} /> : <Icon name={s.kind === 'server' ? 'server' : 'box'} size={17} />}
                <span className="grow">{shortcutLabel(s)}</span>
                <button
                  className="btn icon sm ghost"
                  aria-label={tr('Odebrat', 'Remove')}
                  title={tr('Odebrat', 'Remove')}
                  onClick={() => writeUi({ shortcuts: ui.shortcuts.filter((x) => !(x.kind === s.kind && x.id === s.id)) })}
                >
                  <Icon name="x" size={15} />
                </button>
              </div>
            );
          })}
          <div className="row">
            <Segments
              value={kind}
              onChange={setKind}
              options={[
                ['instance', t('Instance')],
                ['server', tr('Server', 'Server')],
              ]}
            />
            <Select value="" onChange={(e) => e.target.value && writeUi({ shortcuts: [...ui.shortcuts, { kind, id: e.target.value }] })}>
              <option value="">{candidates.length ? tr('+ Přidat…', '+ Add…') : tr('Není co přidat', 'Nothing to add')}</option>
              {candidates.map((c) => (
                <option key={c.id} value={c.id}>
                  {c.name}
                </option>
              ))}
            </Select>
          </div>
        </div>
      </SetRow>
    </div>
  );
}

function ModCard() {
  const { settings, saveSettings } = useStore();
  return (
    <div className="card pad">
      <SetRow
        title={tr('Corvane Mod (menu ve hře)', 'Corvane Mod (in-game menu)')}
        note={tr(
          'Pravý Shift ve hře: PvP HUD, zoom, freelook, natáčení. Když ho vypneš, launcher ho do žádné instance nedá. Témata menu a HUD layouty najdeš přímo ve hře.',
          "Right Shift in-game: PvP HUD, zoom, freelook, recording tools. Turn it off and the launcher won't add it to any instance. Menu themes and HUD layouts are in-game.",
        )}
      >
        <Switch checked={settings.corvaneMod} onChange={(v) => saveSettings({ corvaneMod: v }).catch(() => {})} />
      </SetRow>
    </div>
  );
}

export function Layout() {
  return (
    <>
      <LookCard />
      <SidebarCard />
      <ModCard />
    </>
  );
}
