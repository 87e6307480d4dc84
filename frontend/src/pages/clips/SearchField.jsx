// The search field of the clip library and of the feed; Enter runs `onEnter` when given.
export const SearchField = ({ placeholder, value, onChange, onEnter }) => (
  <input
    className="input clips-search"
    placeholder={placeholder}
    aria-label={placeholder}
    value={value}
    onChange={(e) => onChange(e.target.value)}
    onKeyDown={(e) => onEnter && e.key === 'Enter' && onEnter()}
  />
);
