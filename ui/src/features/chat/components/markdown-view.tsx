import 'katex/dist/katex.min.css';
import '@/features/chat/styles/chat.css';

import type { Element, ElementContent } from 'hast';
import { memo, useEffect, useMemo, useRef, type ReactNode } from 'react';
import Markdown, { type Components } from 'react-markdown';
import rehypeHighlight from 'rehype-highlight';
import rehypeKatex from 'rehype-katex';
import remarkBreaks from 'remark-breaks';
import remarkGfm from 'remark-gfm';
import remarkMath from 'remark-math';

import { SpriteIcon } from '@/components/ui/sprite-icon';
import { prepareMarkdown, splitBlocks } from '@/features/chat/lib/markdown-text';
import { kAudioUrl, kVideoUrl, safeUrl } from '@/features/chat/lib/safe-url';
import { copyToClipboard } from '@/lib/helpers/clipboard';
import { platformAdapter } from '@/lib/platform-adapter';

import { MermaidDiagram } from './mermaid-diagram';

export interface MarkdownViewProps {
  content: string;
  fontSize?: number;
  fontFamily?: string;
  onContextMenu?: (e: React.MouseEvent) => void;
  onDoubleClick?: (e: React.MouseEvent) => void;
}

const kWrapLanguages = new Set(['', 'md', 'markdown', 'text', 'txt', 'plaintext', 'tex', 'latex']);

const remarkPlugins = [remarkGfm, remarkMath, remarkBreaks];
// TeX is typeset without trusting commands that reach outside the formula; a formula
// that fails is shown as its source text.
const rehypePlugins = [
  [rehypeKatex, { trust: false, throwOnError: false, strict: 'ignore' }],
  [rehypeHighlight, { detect: false }],
] as NonNullable<React.ComponentProps<typeof Markdown>['rehypePlugins']>;

function hastText(node: ElementContent | Element): string {
  if (node.type === 'text') return node.value;
  if (node.type === 'element') return node.children.map(hastText).join('');
  return '';
}

function languageOf(node: Element | undefined): string {
  const code = node?.children.find((c): c is Element => c.type === 'element' && c.tagName === 'code');
  const classes = code?.properties?.className;
  const list = Array.isArray(classes) ? classes.map(String) : [];
  return list.find((c) => c.startsWith('language-'))?.slice('language-'.length).toLowerCase() ?? '';
}

function CodeBlock({ node, children }: { node?: Element; children?: ReactNode }) {
  const code = node ? hastText(node).replace(/\n$/, '') : '';
  const language = languageOf(node);
  const pre = useRef<HTMLPreElement>(null);
  // A growing block keeps its end in view.
  useEffect(() => {
    const el = pre.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, [code]);
  return (
    <div className="vimo-code-block relative">
      <button type="button" className="copy-code-button absolute right-2 top-2 opacity-60 hover:opacity-100" aria-label="copy" onClick={() => void copyToClipboard(code)}>
        <SpriteIcon name="font_copy" className="h-3.5 w-3.5" />
      </button>
      <pre ref={pre} data-language={language || undefined} className={kWrapLanguages.has(language) ? 'whitespace-pre-wrap break-words' : undefined}>
        {children}
      </pre>
      {language === 'mermaid' && <MermaidDiagram code={code} />}
    </div>
  );
}

function Link({ href, children, target }: { href?: string; children?: ReactNode; target?: string }) {
  const url = href ?? '';
  if (url && kAudioUrl.test(url)) return <audio controls src={url} />;
  if (url && kVideoUrl.test(url)) return <video controls src={url} style={{ width: '99.9%' }} />;
  const inPlace = url.startsWith('/#') || url.startsWith('#') || target !== undefined;
  const open = (e: React.MouseEvent) => {
    if (inPlace) return;
    e.preventDefault();
    if (url) void platformAdapter.openUrl(url).catch((error: unknown) => console.error('open link', error));
  };
  return (
    <a href={url || undefined} target={target} onClick={open} rel="noreferrer">
      {children}
    </a>
  );
}

const components: Components = {
  pre: ({ node, children }) => <CodeBlock node={node}>{children}</CodeBlock>,
  a: ({ href, children, target }) => (
    <Link href={href} target={target}>
      {children}
    </Link>
  ),
  p: ({ children }) => <p dir="auto">{children}</p>,
  li: ({ children, className }) => (
    <li dir="auto" className={className}>
      {children}
    </li>
  ),
};

// One block of the answer; a block whose text did not change is not rendered again.
const MarkdownBlock = memo(function MarkdownBlock({ text }: { text: string }) {
  return (
    <Markdown remarkPlugins={remarkPlugins} rehypePlugins={rehypePlugins} components={components} urlTransform={safeUrl} skipHtml>
      {text}
    </Markdown>
  );
});

// A reply's answer as rendered markdown. Raw HTML in the text is never rendered as
// markup; addresses pass `safeUrl`.
export const MarkdownView = memo(function MarkdownView({ content, fontSize = 14, fontFamily, onContextMenu, onDoubleClick }: MarkdownViewProps) {
  const blocks = useMemo(() => splitBlocks(prepareMarkdown(content)), [content]);
  return (
    <div className="vimo-chat" onContextMenu={onContextMenu} onDoubleClick={onDoubleClick}>
      <div className="markdown-body" style={{ fontSize, fontFamily }}>
        {blocks.map((block, i) => (
          <MarkdownBlock key={i} text={block} />
        ))}
      </div>
    </div>
  );
});

