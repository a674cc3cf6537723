// The product's mark, drawn inline: the fallback picture of an assistant or a server
// without an icon of its own.
export function LogoMark({ className = 'h-4 w-4' }: { className?: string }) {
  return (
    <svg className={className} viewBox="0 0 24 24" aria-hidden="true" data-testid="logo-mark">
      <rect x="2" y="2" width="20" height="20" rx="6" fill="#0072FF" />
      <path d="M7 8l5 9 5-9" fill="none" stroke="#fff" strokeWidth="2.2" strokeLinecap="round" strokeLinejoin="round" />
    </svg>
  );
}
