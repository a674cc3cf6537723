import type mermaidApi from 'mermaid';
import { useEffect, useRef, useState } from 'react';

let counter = 0;
let ready: Promise<typeof mermaidApi> | undefined;

// The diagram library is large: it is loaded the first time a diagram is drawn, and set
// up in its strict security mode (no scripts, no raw HTML labels, no click handlers).
function loadMermaid() {
  ready ??= import('mermaid').then(({ default: mermaid }) => {
    mermaid.initialize({ startOnLoad: false, securityLevel: 'strict', theme: 'default' });
    return mermaid;
  });
  return ready;
}

const kDrawDelayMs = 600;

// A diagram drawn from the block's code text as it stands 600 ms after the block is
// first shown. A text that cannot be drawn leaves no diagram.
export function MermaidDiagram({ code }: { code: string }) {
  const text = useRef(code);
  useEffect(() => {
    text.current = code;
  }, [code]);
  const [svg, setSvg] = useState<string | undefined>(undefined);

  useEffect(() => {
    let alive = true;
    const timer = setTimeout(() => {
      const id = `vimo-mermaid-${++counter}`;
      loadMermaid()
        .then((mermaid) => mermaid.render(id, text.current))
        .then((result) => {
          if (alive) setSvg(result.svg);
        })
        .catch((error: unknown) => {
          document.getElementById(id)?.remove();
          document.getElementById(`d${id}`)?.remove();
          console.error('[Mermaid] ', error instanceof Error ? error.message : String(error));
        });
    }, kDrawDelayMs);
    return () => {
      alive = false;
      clearTimeout(timer);
    };
  }, []);

  if (!svg) return null;
  // The library's strict mode sanitises the drawing it returns.
  return <div data-testid="mermaid-diagram" className="no-dark mermaid overflow-auto" dangerouslySetInnerHTML={{ __html: svg }} />;
}
