import type { HistoryPanelProps } from './types';

// Stand-in until the chat frame is built.
export function HistoryPanel(props: HistoryPanelProps) {
  void props;
  return null;
}
