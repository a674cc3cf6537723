import type { StartPageProps } from './types';

// Stand-in until the chat frame is built.
export function StartPage(props: StartPageProps) {
  void props;
  return null;
}
