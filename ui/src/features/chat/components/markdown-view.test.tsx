import { fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { installTransport } from '@/lib/bridge/bridge';
import { FakeTransport } from '@/testing/fake-transport';

import { MarkdownView } from './markdown-view';
import { MessageActions } from './message-actions';

describe('a rendered answer', () => {
  let fake: FakeTransport;
  beforeEach(() => {
    fake = new FakeTransport().on('shell_open_url', () => null);
    installTransport(fake);
  });
  afterEach(() => installTransport(null));

  const show = (content: string) => render(<MarkdownView content={content} />).container;

  it('renders the extensions: tables, task lists, strikethrough, TeX and highlighted code', () => {
    const body = show('| a | b |\n|---|---|\n| 1 | 2 |\n\n- [x] done\n\n~~old~~ and \\(x^2\\)\n\n```js\nconst x = 1;\n```\n\n```unknownlang\nplain\n```');
    expect(body.querySelector('.vimo-chat .markdown-body table td')?.textContent).toBe('1');
    expect(body.querySelector('input[type="checkbox"]')).not.toBeNull();
    expect(body.querySelector('del')?.textContent).toBe('old');
    expect(body.querySelector('.katex')).not.toBeNull();
    expect(body.querySelector('pre code.hljs .hljs-keyword')?.textContent).toBe('const');
    // A language the highlighter lacks stays plain, and is never guessed.
    expect(body.querySelector('pre[data-language="unknownlang"] span')).toBeNull();
    expect(body.querySelectorAll('.copy-code-button')).toHaveLength(2);
  });

  it('never renders raw HTML from the reply', () => {
    const body = show('hello <img src=x onerror="alert(1)"> <script>alert(2)</script>\n\n<!DOCTYPE html><html><body><b>page</b></body></html>');
    expect(body.querySelector('img, script, b')).toBeNull();
    expect(body.querySelector('pre[data-language="html"]')?.textContent).toContain('<b>page</b>');
  });

  it('opens only http, https and mailto through the opener; media links play; "/#" links stay in place', () => {
    const body = show('[web](https://example.com) [bad](javascript:alert(1)) [song](https://x.test/a.mp3) [clip](https://x.test/v.mp4) [here](/#/x)');
    fireEvent.click(screen.getByText('web'));
    expect(fake.calls('shell_open_url').map((c) => c.args.url)).toEqual(['https://example.com']);
    fireEvent.click(screen.getByText('bad'));
    expect(screen.getByText('bad').getAttribute('href')).toBeNull();
    expect(fake.calls('shell_open_url')).toHaveLength(1);
    expect(body.querySelector('audio')?.getAttribute('src')).toBe('https://x.test/a.mp3');
    expect(body.querySelector('video')?.getAttribute('src')).toBe('https://x.test/v.mp4');
    expect(screen.getByText('here').getAttribute('href')).toBe('/#/x');
  });
});

describe('the action row', () => {
  it('like and dislike exclude each other; notices offer only resend', () => {
    const resend = vi.fn();
    const { unmount } = render(<MessageActions id="r1" content="answer" question="q" onResend={resend} />);
    fireEvent.click(screen.getByTestId('like'));
    fireEvent.click(screen.getByTestId('dislike'));
    expect(screen.getByTestId('like').getAttribute('aria-pressed')).toBe('false');
    expect(screen.getByTestId('dislike').getAttribute('aria-pressed')).toBe('true');
    unmount();

    render(<MessageActions id="timedout" content="late" question="q" onResend={resend} />);
    expect(screen.queryByTestId('like')).toBeNull();
    fireEvent.click(screen.getByTestId('resend'));
    expect(resend).toHaveBeenCalledWith('q');
  });
});
