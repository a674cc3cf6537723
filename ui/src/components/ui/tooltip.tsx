import { useState, type ReactNode } from 'react';

type Position = 'top' | 'bottom' | 'left' | 'right';

// A hover tooltip: list content shows one line per item (an item's `error` when it has one).
export function Tooltip({ content, position = 'top', children }: { content: unknown; position?: Position; children: ReactNode }) {
  const [hovered, setHovered] = useState(false);
  const lines = Array.isArray(content)
    ? content.map((item: unknown, i) => (
        <div key={i}>{errorOf(item)}</div>
      ))
    : (content as ReactNode);
  return (
    <span className="tooltip-container" onMouseEnter={() => setHovered(true)} onMouseLeave={() => setHovered(false)}>
      {children}
      {hovered && <span className={`tooltip-box tooltip-${position}`}>{lines}</span>}
    </span>
  );
}

function errorOf(item: unknown): string {
  const value = typeof item === 'object' && item !== null && 'error' in item ? item.error : item;
  return typeof value === 'string' ? value : JSON.stringify(value);
}
