import { describe, expect, it } from 'vitest';

import { prepareMarkdown, splitBlocks } from './markdown-text';
import { safeUrl } from './safe-url';
import { speechLanguage } from './speech-language';
import { readDeepRead, readFetchSource, readPickSource, readQueryIntent } from './step-data';

describe('preparing an answer for markdown', () => {
  it.each([
    ['inline TeX in backslash parentheses', 'area \\(a^2\\) here', 'area $a^2$ here'],
    ['display TeX in backslash brackets', 'so \\[x+1\\] ok', 'so \n$$\nx+1\n$$\n ok'],
    ['display TeX on a line of its own', 'a\n$$x$$\nb', 'a\n$$\nx\n$$\nb'],
    ['TeX inside inline code stays literal', 'write `\\(a\\)` to get \\(a\\)', 'write `\\(a\\)` to get $a$'],
    ['TeX inside a fence stays literal', '```tex\n\\(a\\)\n```\n\\(b\\)', '```tex\n\\(a\\)\n```\n$b$'],
    ['a whole HTML page becomes an html block', 'see\n<!DOCTYPE html><html><body>x</body></html>\nend', 'see\n\n```html\n<!DOCTYPE html><html><body>x</body></html>\n```\nend'],
    ['an HTML page already fenced is left alone', '```\n<!DOCTYPE html><html></html>\n```\n', '```\n<!DOCTYPE html><html></html>\n```\n'],
    ['an unclosed fence stays code to the end', '```\n\\(a\\)', '```\n\\(a\\)'],
  ])('%s', (_name, input, output) => {
    expect(prepareMarkdown(input)).toBe(output);
  });
});

describe('splitting an answer into blocks that render alike apart', () => {
  it.each([
    ['paragraphs split at blank lines', 'a\nb\n\nc', ['a\nb\n', 'c']],
    ['a blank line inside a fence does not split', '```\nx\n\ny\n```\n\nz', ['```\nx\n\ny\n```\n', 'z']],
    ['a blank line inside display math does not split', '$$\nx\n\ny\n$$\n\nz', ['$$\nx\n\ny\n$$\n', 'z']],
    ['list items and indented continuations stay with their list', '- a\n\n- b\n\n  more\n\n1. c', ['- a\n\n- b\n\n  more\n\n1. c']],
    ['quotations stay together', '> a\n\n> b', ['> a\n\n> b']],
    ['footnotes keep the text whole', 'a[^1]\n\n[^1]: note', ['a[^1]\n\n[^1]: note']],
    ['link references keep the text whole', '[x][r]\n\n[r]: https://e.com', ['[x][r]\n\n[r]: https://e.com']],
  ])('%s', (_name, input, output) => {
    expect(splitBlocks(input)).toEqual(output);
    expect(splitBlocks(input).join('\n')).toBe(input);
  });
});

describe('addresses a reply may open', () => {
  it.each([
    ['https://example.com/a', 'https://example.com/a'],
    ['HTTP://EXAMPLE.COM', 'HTTP://EXAMPLE.COM'],
    ['mailto:a@b.c', 'mailto:a@b.c'],
    ['/#/settings', '/#/settings'],
    ['javascript:alert(1)', ''],
    ['  JavaScript:alert(1)', ''],
    ['data:text/html,<b>x</b>', ''],
    ['file:///etc/passwd', ''],
    ['vimo://open', ''],
    ['../local', ''],
  ])('%s', (input, output) => {
    expect(safeUrl(input)).toBe(output);
  });
});

describe('reading step texts', () => {
  it('query intent: the last <JSON> part between quotes', () => {
    const text = '"<JSON>{"keyword":["a"]}</JSON> then <JSON>{"keyword":["b","c"],"suggestion":["s1"]}</JSON>"';
    expect(readQueryIntent(text)).toEqual({ keyword: ['b', 'c'], suggestion: ['s1'] });
    expect(() => readQueryIntent('no parts')).toThrow();
  });

  it('fetch source: the announced total wins over the list length', () => {
    const text = '<Payload total=3>[{"title":"a"},{"title":"b"}]</Payload>';
    expect(readFetchSource(text)).toEqual({ total: 3, list: [{ title: 'a' }, { title: 'b' }] });
    expect(() => readFetchSource('<Payload total=1>[{"title":]')).toThrow();
  });

  it('pick source: falls back to the last part whose every entry has id, title and explain', () => {
    const good = '[{"id":1,"title":"t","explain":"e"}]';
    const lacking = '[{"id":2,"title":"u"}]';
    expect(readPickSource(`<JSON>${good}</JSON><JSON><think>${lacking}</think></JSON><JSON>{bad</JSON>`)).toEqual([{ id: 1, title: 't', explain: 'e' }]);
    expect(readPickSource(`<JSON>${lacking}</JSON>`)).toBeUndefined();
  });

  it('deep read: pieces at "&", empty ones dropped', () => {
    expect(readDeepRead('x&&y&')).toEqual(['x', 'y']);
    expect(readDeepRead('whole')).toEqual(['whole']);
  });
});

describe('the voice of read aloud', () => {
  it.each([
    ['你好', 'en', 'zh-CN'],
    ['hello', 'en', 'en-US'],
    ['hello', 'zh', 'zh-CN'],
  ])('%s with interface %s reads in %s', (text, language, expected) => {
    expect(speechLanguage(text, language)).toBe(expected);
  });
});
