import { useEffect, useRef, useState, type ReactNode } from 'react';

import { SpriteIcon } from './sprite-icon';

export interface SelectOption<V extends string = string> {
  value: V;
  label: ReactNode;
}

interface SelectProps<V extends string> {
  value: V | undefined;
  options: readonly SelectOption<V>[];
  onChange: (value: V) => void;
  placeholder?: string;
  disabled?: boolean;
  className?: string;
  'aria-label'?: string;
  'data-testid'?: string;
}

// The shared drop-down: a box with the chosen option's label (the placeholder when no
// option matches); pressing it opens or closes the option list below it; choosing an
// option reports its value and closes the list; a press outside closes it. The chosen
// option is highlighted; an empty list shows the empty-state picture.
export function Select<V extends string>({ value, options, onChange, placeholder = 'Select', disabled = false, className = '', ...aria }: SelectProps<V>) {
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const chosen = options.find((o) => o.value === value);

  useEffect(() => {
    if (!open) return;
    const onPress = (e: PointerEvent) => {
      if (root.current && !root.current.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener('pointerdown', onPress);
    return () => document.removeEventListener('pointerdown', onPress);
  }, [open]);

  return (
    <div ref={root} className={`relative min-w-40 ${className}`}>
      <button
        type="button"
        disabled={disabled}
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-label={aria['aria-label']}
        data-testid={aria['data-testid']}
        onClick={() => setOpen((o) => !o)}
        className="flex h-9 w-full items-center justify-between gap-2 rounded-md border border-input bg-background px-3 text-left text-sm text-foreground disabled:cursor-not-allowed disabled:opacity-50"
      >
        <span className={`truncate ${chosen ? '' : 'text-muted-foreground'}`}>{chosen ? chosen.label : placeholder}</span>
        <span aria-hidden="true" className="text-xs opacity-60">▾</span>
      </button>
      {open && (
        <ul
          role="listbox"
          className="absolute left-0 z-50 mt-2 max-h-64 w-full min-w-40 overflow-auto rounded-md border border-border bg-popover p-1 text-sm text-popover-foreground shadow-lg"
        >
          {options.length === 0 ? (
            <li className="flex justify-center p-3 text-muted-foreground">
              <SpriteIcon name="font_empty" className="h-8 w-8" />
            </li>
          ) : (
            options.map((o) => (
              <li
                key={o.value}
                role="option"
                aria-selected={o.value === value}
                tabIndex={-1}
                onClick={() => {
                  onChange(o.value);
                  setOpen(false);
                }}
                onKeyDown={(e) => {
                  if (e.key !== 'Enter') return;
                  onChange(o.value);
                  setOpen(false);
                }}
                className={`cursor-pointer truncate rounded-sm px-2 py-1.5 hover:bg-accent focus:bg-accent ${o.value === value ? 'bg-accent font-medium text-primary' : ''}`}
              >
                {o.label}
              </li>
            ))
          )}
        </ul>
      )}
    </div>
  );
}
