// The product logo: a rounded square in the accent colour with a cut "C" mark.
export function Logo({ size = 32, className }) {
  return (
    <svg className={className ? `logo ${className}` : 'logo'} width={size} height={size} viewBox="0 0 1024 1024" aria-hidden="true">
      <rect x="32" y="32" width="960" height="960" rx="240" fill="var(--red, #e11d38)" />
      <path
        d="M688 332a248 248 0 1 0 0 360"
        fill="none"
        stroke="var(--on-red, #fff)"
        strokeWidth="120"
        strokeLinecap="round"
      />
      <rect x="600" y="462" width="180" height="100" rx="50" fill="var(--on-red, #fff)" />
    </svg>
  );
}
