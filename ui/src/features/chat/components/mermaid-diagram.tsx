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

// Puts a drawing into `host`. The page's security policy refuses inline style elements
// and attributes, so the drawing's styles are applied through the style object model:
// its style sheet is adopted by the document (its rules are scoped to the drawing's own
// id) and each element's inline style is set on its style object. Returns the undo.
function mountSvg(host: HTMLElement, svg: string): () => void {
  const parsed = new DOMParser().parseFromString(svg, 'image/svg+xml');
  const root = parsed.documentElement;
  if (root.nodeName !== 'svg') return () => {};
  const sheets: CSSStyleSheet[] = [];
  for (const style of Array.from(root.querySelectorAll('style'))) {
    const sheet = new CSSStyleSheet();
    sheet.replaceSync(style.textContent ?? '');
    sheets.push(sheet);
    style.remove();
  }
  const inline: string[] = [];
  for (const el of [root, ...Array.from(root.querySelectorAll('[style]'))]) {
    const value = el.getAttribute('style');
    if (value === null) continue;
    el.removeAttribute('style');
    el.setAttribute('data-inline-style', String(inline.length));
    inline.push(value);
  }
  const node = document.importNode(root, true) as unknown as SVGSVGElement;
  host.replaceChildren(node);
  for (const el of [node, ...Array.from(node.querySelectorAll<SVGElement>('[data-inline-style]'))]) {
    const index = el.getAttribute('data-inline-style');
    if (index === null) continue;
    el.style.cssText = inline[Number(index)] ?? '';
    el.removeAttribute('data-inline-style');
  }
  document.adoptedStyleSheets = [...document.adoptedStyleSheets, ...sheets];
  return () => {
    document.adoptedStyleSheets = document.adoptedStyleSheets.filter((s) => !sheets.includes(s));
    host.replaceChildren();
  };
}

// A diagram drawn from the block's code text as it stands 600 ms after the block is
// first shown. A text that cannot be drawn leaves no diagram.
export function MermaidDiagram({ code }: { code: string }) {
  const text = useRef(code);
  useEffect(() => {
    text.current = code;
  }, [code]);
  const [svg, setSvg] = useState<string | undefined>(undefined);
  const host = useRef<HTMLDivElement>(null);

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

  useEffect(() => (svg && host.current ? mountSvg(host.current, svg) : undefined), [svg]);

  if (!svg) return null;
  return <div ref={host} data-testid="mermaid-diagram" className="no-dark mermaid overflow-auto" />;
}
