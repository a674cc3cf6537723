import { useState } from 'react';

import { TextField } from '@/components/ui/text-field';

import { numberOnBlur, numberOnChange, type NumberRule } from '@/features/settings/lib/advanced';

// A number field that stores at every change by its row's rule and brings the value
// within the limits when it is left. It keeps the text as typed, so an emptied field
// stays empty until it is left, and follows a value stored from elsewhere.
export function NumberField({ value, rule, onStore, className = 'w-28', testId, label }: { value: number | undefined; rule: NumberRule; onStore: (value: number) => void; className?: string; testId?: string; label?: string }) {
  const [text, setText] = useState(value === undefined ? '' : String(value));
  // A value changed elsewhere (another window) is shown at once; the text being typed
  // stays as it is while it means the same number.
  const [shown, setShown] = useState(value);
  if (value !== shown) {
    setShown(value);
    if (value !== undefined && Number(text) !== value) setText(String(value));
  }
  return (
    <TextField
      type="number"
      className={`h-8 ${className}`}
      value={text}
      min={rule.min}
      max={rule.max}
      aria-label={label}
      data-testid={testId}
      onChange={(e) => {
        setText(e.target.value);
        const stored = numberOnChange(e.target.value, rule);
        if (stored !== undefined) onStore(stored);
      }}
      onBlur={() => {
        const clamped = numberOnBlur(text, rule);
        if (clamped === undefined) return;
        setText(String(clamped));
        onStore(clamped);
      }}
    />
  );
}
