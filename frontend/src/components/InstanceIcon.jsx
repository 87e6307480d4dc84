import { fileSrc } from '../api.js';
import { Icon, PixelIcon } from './Icon.jsx';
import { INSTANCE_ICONS } from './icons.js';

// "mc:<pixel>", "img:<path>" or a line icon name; all but a picture may end in "@#rrggbb".
export const parseIconText = (text) => {
  const s = typeof text === 'string' ? text : '';
  if (s.startsWith('img:')) return { base: s, tint: null };
  const at = s.lastIndexOf('@#');
  if (at > 0) return { base: s.slice(0, at), tint: s.slice(at + 1) };
  return { base: s, tint: null };
};

export const lineIconFor = (name, template) => {
  if (INSTANCE_ICONS.includes(name)) return name;
  if (name === 'share' || name === 'modpack') return 'layers';
  return { cinematic: 'film', pvp: 'sword', smp: 'trees', fps: 'zap' }[template] ?? 'box';
};

export function InstanceGlyph({ icon, template, size = 20 }) {
  const { base } = parseIconText(icon);
  if (base.startsWith('img:')) {
    return <img className="custom" src={fileSrc(base.slice(4))} width={size} height={size} alt="" draggable={false} />;
  }
  if (base.startsWith('mc:')) return <PixelIcon name={base.slice(3)} size={Math.round(size * 1.15)} />;
  return <Icon name={lineIconFor(base, template)} size={size} />;
}

export function InstanceTile({ instance, size = 42, glyph }) {
  const icon = instance?.icon ?? '';
  const { base, tint } = parseIconText(icon);
  const picture = base.startsWith('img:');
  const style = { width: size, height: size };
  if (picture) style.padding = 0;
  if (tint && !picture) {
    style.background = `linear-gradient(135deg, ${tint}, color-mix(in srgb, ${tint} 55%, #000 45%))`;
    style.color = '#fff';
  }
  return (
    <div className={tint && !picture ? 'ico tinted' : 'ico'} style={style}>
      <InstanceGlyph icon={icon} template={instance?.template} size={glyph ?? Math.round(size * 0.5)} />
    </div>
  );
}
