// The toolbar's line symbols on a 24-unit grid, drawn with the current colour.
const kPaths: Record<string, string> = {
  Search: 'M10.5 4a6.5 6.5 0 104.6 11.1L20 20M15.1 15.1A6.5 6.5 0 0010.5 4',
  Languages: 'M4 5h8M8 3v2M6 5c1 4 3 6 6 7M10 5c-1 4-3 6-6 7M13 21l4-9 4 9M14.5 18h5',
  FileText: 'M6 3h8l4 4v14H6zM14 3v4h4M9 12h6M9 16h6',
  Copy: 'M8 8h11v12H8zM5 16V4h11',
  Volume2: 'M4 9h4l5-4v14l-5-4H4zM16 9a4 4 0 010 6M18.5 6.5a8 8 0 010 11',
  BotMessageSquare: 'M4 5h16v11H9l-5 4zM9 9v2M15 9v2',
  Square: 'M6 6h12v12H6z',
  Logo: 'M12 3l8 4.5v9L12 21l-8-4.5v-9zM12 12l8-4.5M12 12v9M12 12L4 7.5',
};

export const kToolbarSymbols: ReadonlySet<string> = new Set(Object.keys(kPaths));

export function ToolbarSymbol({ name, colour, className = 'h-4 w-4' }: { name: string; colour?: string; className?: string }) {
  return (
    <svg
      viewBox="0 0 24 24"
      className={className}
      fill="none"
      stroke={colour ?? 'currentColor'}
      strokeWidth={2}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      data-symbol={name}
    >
      <path d={kPaths[name] ?? kPaths.Search} />
    </svg>
  );
}
