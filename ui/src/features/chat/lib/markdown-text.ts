// The answer text made ready for the markdown renderer: TeX between backslash brackets
// or parentheses becomes dollar-delimited mathematics (never inside code), and a whole
// HTML document that is not inside a code fence is shown as an `html` code block.

const kFence = /^( {0,3})(`{3,}|~{3,})/;

// Splits text into code (fenced blocks and inline code spans) and prose, in order.
function segments(text: string): { code: boolean; text: string }[] {
  const out: { code: boolean; text: string }[] = [];
  const lines = text.split(/(?<=\n)/);
  let prose = '';
  let fence: string | undefined;
  let block = '';
  for (const line of lines) {
    const open = kFence.exec(line);
    if (fence === undefined) {
      if (open?.[2]) {
        fence = open[2];
        if (prose) out.push({ code: false, text: prose });
        prose = '';
        block = line;
      } else {
        prose += line;
      }
    } else {
      block += line;
      const marker = kFence.exec(line)?.[2] ?? '';
      if (marker !== '' && marker.startsWith(fence.charAt(0)) && marker.length >= fence.length && line.trim() === marker) {
        out.push({ code: true, text: block });
        fence = undefined;
        block = '';
      }
    }
  }
  if (fence !== undefined) out.push({ code: true, text: block });
  if (prose) out.push({ code: false, text: prose });
  // Inline code spans inside prose.
  return out.flatMap((s) => {
    if (s.code) return [s];
    return s.text.split(/(`+[^`]*?`+)/).filter((p) => p !== '').map((p) => ({ code: p.startsWith('`') && p.endsWith('`') && p.length > 1, text: p }));
  });
}

// Display mathematics stands on lines of its own, so the renderer shows it as a block.
function rewriteMath(text: string): string {
  return text
    .replace(/\\\[([\s\S]*?)\\\]/g, (_m, body: string) => `\n$$\n${body.trim()}\n$$\n`)
    .replace(/^[ \t]*\$\$([^\n]+?)\$\$[ \t]*$/gm, (_m, body: string) => `$$\n${body.trim()}\n$$`)
    .replace(/\\\(([\s\S]*?)\\\)/g, (_m, body: string) => `$${body}$`);
}

const kHtmlPage = /<!DOCTYPE html>[\s\S]*?<\/html>\n*/gi;

export function prepareMarkdown(text: string): string {
  const math = segments(text)
    .map((s) => (s.code ? s.text : rewriteMath(s.text)))
    .join('');
  return segments(math)
    .map((s) => (s.code ? s.text : s.text.replace(kHtmlPage, (page) => `\n\`\`\`html\n${page.replace(/\n+$/, '')}\n\`\`\`\n`)))
    .join('');
}

// Splits prepared markdown into top-level blocks that render the same apart as together,
// so a streaming answer re-renders only its last block. A split is made at a blank line
// outside code fences and display mathematics, and only before a line that starts a
// new block on its own (not indented, not a list item or quotation, which may continue
// the block above). Text with footnotes or link reference definitions, which reach
// across blocks, stays whole.
const kNoSplit = /^\s{0,3}\[[^\]]+\]:|\[\^/m;
const kContinues = /^(\s|[-*+>]|\d+[.)])/;

export function splitBlocks(text: string): string[] {
  if (kNoSplit.test(text)) return [text];
  const lines = text.split('\n');
  const blocks: string[] = [];
  let current: string[] = [];
  let fence: string | undefined;
  let math = false;
  let blank = false;
  for (const line of lines) {
    if (fence === undefined && !math && blank && line.trim() !== '' && !kContinues.test(line) && current.length > 0) {
      blocks.push(current.join('\n'));
      current = [];
    }
    current.push(line);
    const marker = kFence.exec(line)?.[2];
    if (fence === undefined && !math) {
      if (marker) fence = marker;
      else if (line.trim() === '$$') math = true;
    } else if (fence !== undefined) {
      if (marker && marker.startsWith(fence.charAt(0)) && marker.length >= fence.length && line.trim() === marker) fence = undefined;
    } else if (line.trim() === '$$') {
      math = false;
    }
    blank = line.trim() === '';
  }
  if (current.length > 0) blocks.push(current.join('\n'));
  return blocks;
}
