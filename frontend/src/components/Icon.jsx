import { FILLED_ICONS, LINE_ICONS } from './icons.js';
import { pixelRects } from './pixels.js';

export function Icon({ name, size = 20, stroke = 2, className, style }) {
  const key = Object.hasOwn(LINE_ICONS, name) ? name : 'box';
  return (
    <svg
      className={className ? `icon ${className}` : 'icon'}
      style={style}
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill={FILLED_ICONS.has(key) ? 'currentColor' : 'none'}
      stroke="currentColor"
      strokeWidth={stroke}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      data-icon={key}
    >
      <path d={LINE_ICONS[key]} />
    </svg>
  );
}

export function PixelIcon({ name, size = 20, grey = false, className }) {
  return (
    <svg
      className={className ? `mc-icon ${className}` : 'mc-icon'}
      width={size}
      height={size}
      viewBox="0 0 16 16"
      shapeRendering="crispEdges"
      aria-hidden="true"
    >
      {pixelRects(name, grey).map((r, i) => (
        <rect key={i} x={r.x} y={r.y} width={r.w} height={1} fill={r.fill} />
      ))}
    </svg>
  );
}
