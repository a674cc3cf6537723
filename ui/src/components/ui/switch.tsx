// The shared on/off switch. `danger` draws the off state in red (a server switched off).
export function Switch({ checked, onChange, disabled = false, danger = false, ...aria }: { checked: boolean; onChange: (checked: boolean) => void; disabled?: boolean; danger?: boolean; 'aria-label'?: string; 'data-testid'?: string; title?: string }) {
  const track = checked ? 'bg-primary' : danger ? 'bg-red-500' : 'bg-gray-300 dark:bg-gray-600';
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      disabled={disabled}
      onClick={(e) => {
        e.stopPropagation();
        onChange(!checked);
      }}
      className={`relative inline-flex h-5 w-9 shrink-0 items-center rounded-full transition-colors disabled:cursor-not-allowed disabled:opacity-50 ${track}`}
      {...aria}
    >
      <span className={`inline-block h-4 w-4 rounded-full bg-white shadow transition-transform ${checked ? 'translate-x-4' : 'translate-x-0.5'}`} />
    </button>
  );
}
