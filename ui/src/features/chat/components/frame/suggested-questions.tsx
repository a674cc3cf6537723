import { useConnectStore } from '@/lib/stores/connect-store';

import type { SuggestedQuestionsProps } from './types';

interface ChatSettings {
  suggested?: { enabled?: boolean; questions?: unknown };
}

// The current assistant's suggested questions, when it offers them: a click sends one.
export function SuggestedQuestions({ send }: SuggestedQuestionsProps) {
  const settings = useConnectStore((s) => s.currentAssistant?._source?.chat_settings) as ChatSettings | undefined;
  const questions = settings?.suggested?.enabled === true && Array.isArray(settings.suggested.questions) ? settings.suggested.questions.filter((q): q is string => typeof q === 'string') : [];
  if (questions.length === 0) return null;
  return (
    <div className="flex flex-col items-start gap-2" data-testid="suggested-questions">
      {questions.map((question, i) => (
        <button type="button" key={i} onClick={() => send(question)} className="rounded-lg border border-border bg-background px-3 py-1.5 text-left text-sm hover:bg-accent">
          {question}
        </button>
      ))}
    </div>
  );
}
