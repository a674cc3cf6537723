import type { SuggestedQuestionsProps } from './types';

// Stand-in until the chat frame is built.
export function SuggestedQuestions(props: SuggestedQuestionsProps) {
  void props;
  return null;
}
