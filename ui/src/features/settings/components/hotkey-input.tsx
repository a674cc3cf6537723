import { useId, useMemo, useRef, useState } from 'react';

import { isMac } from '@/lib/helpers/platform';

import { hotkeyEventName, hotkeyKeys, isCompleteHotkey, parseHotkey, type HotkeyKey } from '@/features/settings/lib/extensions';

// Records a hotkey: focus empties it, keys pressed are added in order, a complete
// combination takes the focus away, and every blur reports the shell names joined with
// "+" (an incomplete recording first goes back to the value). `problem`: why the desktop
// did not register the hotkey, shown under the field.
export function HotkeyInput({
  value,
  placeholder,
  onChange,
  disabled = false,
  problem,
}: {
  value: string | null | undefined;
  placeholder: string;
  onChange: (hotkey: string) => void;
  disabled?: boolean;
  problem?: string;
}) {
  const table = useMemo(() => hotkeyKeys(isMac()), []);
  const [keys, setKeys] = useState<HotkeyKey[]>(() => parseHotkey(value, table));
  const [hovered, setHovered] = useState(false);
  const [focused, setFocused] = useState(false);
  const field = useRef<HTMLDivElement>(null);
  const problemId = useId();
  const recorded = useRef(keys);
  const set = (next: HotkeyKey[]) => {
    recorded.current = next;
    setKeys(next);
  };

  return (
    <div className="flex min-w-0 flex-col gap-0.5">
      <div
        ref={field}
        tabIndex={disabled ? -1 : 0}
        role="textbox"
        aria-label={placeholder}
        aria-invalid={problem ? true : undefined}
        aria-describedby={problem ? problemId : undefined}
        data-testid="hotkey-input"
        className={`relative flex h-8 min-w-28 items-center rounded-md border px-2 text-xs outline-none focus-visible:ring-2 focus-visible:ring-ring ${problem ? 'border-red-500' : 'border-input'}`}
        onMouseEnter={() => setHovered(true)}
        onMouseLeave={() => setHovered(false)}
        onClick={(e) => e.stopPropagation()}
        onFocus={() => {
          setFocused(true);
          set([]);
        }}
        onKeyDown={(e) => {
          e.preventDefault();
          e.stopPropagation();
          const name = hotkeyEventName(e);
          const key = table.find((k) => k.event === name);
          if (!key || recorded.current.includes(key)) return;
          const next = [...recorded.current, key];
          set(next);
          if (isCompleteHotkey(next)) field.current?.blur();
        }}
        onKeyUp={(e) => {
          const name = hotkeyEventName(e);
          set(recorded.current.filter((k) => k.event !== name));
        }}
        onBlur={() => {
          setFocused(false);
          const final = isCompleteHotkey(recorded.current) ? recorded.current : parseHotkey(value, table);
          set(final);
          onChange(final.map((k) => k.shell).join('+'));
        }}
      >
        {keys.length === 0 ? <span className="text-muted-foreground">{placeholder}</span> : keys.map((k) => k.symbol).join(' ')}
        {hovered && !focused && keys.length > 0 && !disabled && (
          <button
            type="button"
            aria-label="Clear"
            className="absolute right-1 text-muted-foreground"
            onMouseDown={(e) => e.preventDefault()}
            onClick={(e) => {
              e.stopPropagation();
              set([]);
              onChange('');
            }}
          >
            ×
          </button>
        )}
      </div>
      {problem && (
        <p id={problemId} data-testid="hotkey-problem" className="w-0 min-w-full break-words text-[11px] leading-tight text-red-600" title={problem}>
          {problem}
        </p>
      )}
    </div>
  );
}
