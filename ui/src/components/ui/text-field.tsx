import type { InputHTMLAttributes, Ref } from 'react';

export interface TextFieldProps extends InputHTMLAttributes<HTMLInputElement> {
  ref?: Ref<HTMLInputElement>;
}

// The shared one-line text field: full width, 40 pixels high, rounded and bordered, in
// the theme's colours, with a focus ring and a dimmed look when disabled.
export function TextField({ className = '', type = 'text', ref, ...rest }: TextFieldProps) {
  return (
    <input
      ref={ref}
      type={type}
      className={`h-10 w-full rounded-md border border-input bg-background px-3 text-sm text-foreground outline-none placeholder:text-muted-foreground focus-visible:ring-2 focus-visible:ring-ring disabled:cursor-not-allowed disabled:opacity-50 ${className}`}
      {...rest}
    />
  );
}
