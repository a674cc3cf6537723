import { useTranslation } from 'react-i18next';

import { ShortcutHint } from '@/components/ui/shortcut-hint';
import { SpriteIcon } from '@/components/ui/sprite-icon';
import { useChatState } from '@/lib/stores/chat-state';
import { useConnectStore } from '@/lib/stores/connect-store';
import { useExtensionsStore } from '@/lib/stores/extensions-store';
import { useSearchStore } from '@/lib/stores/search-store';
import { useShortcutsStore } from '@/lib/stores/shortcuts-store';

import type { ChatTools } from './input-box';
import { ScopePicker, type ScopeConfig } from './scope-picker';
import { UploadMenu } from './upload-menu';

// The send button while no reply is being written, else the stop button.
export function SendButton({ ready, onSend, onStop }: { ready: boolean; onSend: () => void; onStop: () => void }) {
  const ended = useChatState((s) => s.curChatEnd);
  if (!ended) {
    return (
      <button type="button" aria-label="Stop message" data-testid="stop-button" onClick={onStop} className="flex h-7 w-7 shrink-0 items-center justify-center rounded-full bg-foreground text-background">
        <span className="h-2.5 w-2.5 rounded-[2px] bg-current" />
      </button>
    );
  }
  return (
    <ShortcutHint shortcut="enter">
      <button type="button" aria-label="send" data-testid="send-button" onClick={onSend} className={`flex h-7 w-7 shrink-0 items-center justify-center rounded-full ${ready ? 'bg-[var(--vimo-primary-color)] text-white' : 'bg-muted text-muted-foreground'}`}>
        <SpriteIcon name="font_arrow-right" className="h-4 w-4 -rotate-90" />
      </button>
    </ShortcutHint>
  );
}

interface AssistantSource {
  type?: string;
  config?: { visible?: boolean };
  datasource?: ScopeConfig;
  mcp_servers?: ScopeConfig;
  upload?: { enabled?: boolean };
}

// The chat message's tools: deep thinking and the two scopes, as the current assistant
// offers them; "Powered by" when it offers none.
export function ChatToolBar({ tools }: { tools: ChatTools }) {
  const { t } = useTranslation();
  const source = (useConnectStore((s) => s.currentAssistant)?._source ?? {}) as AssistantSource;
  const deepThinkKey = useShortcutsStore((s) => s.deepThinking);
  const deepThink = source.type === 'deep_think' && source.config?.visible === true;
  const scopes = (c: ScopeConfig | undefined) => Boolean(c?.enabled && c.visible);
  const upload = source.upload?.enabled === true;
  if (!upload && !deepThink && !scopes(source.datasource) && !scopes(source.mcp_servers)) {
    return (
      <span className="flex items-center gap-1" data-testid="powered-by">
        Powered by
        <SpriteIcon name="font_a-AIOverview" className="h-3.5 w-3.5 text-[var(--vimo-primary-color)]" />
        Vimo
      </span>
    );
  }
  return (
    <span className="flex items-center gap-2">
      {upload && <UploadMenu />}
      {deepThink && (
        <ShortcutHint shortcut={deepThinkKey} onKeyPress={tools.toggleDeepThink}>
          <button type="button" data-testid="deep-think-switch" aria-pressed={tools.isDeepThinkActive} onClick={tools.toggleDeepThink} className={`flex items-center gap-1 rounded-full border px-2 py-0.5 ${tools.isDeepThinkActive ? 'border-[var(--vimo-primary-color)] text-[var(--vimo-primary-color)]' : 'border-border'}`}>
            <SpriteIcon name="font_a-AIOverview" className="h-3.5 w-3.5" />
            {tools.isDeepThinkActive && <span>{t('search.input.deepThink')}</span>}
          </button>
        </ShortcutHint>
      )}
      <ScopePicker kind="datasource" config={source.datasource} active={tools.isSearchActive} onToggle={tools.toggleSearch} />
      <ScopePicker kind="mcp" config={source.mcp_servers} active={tools.isMCPActive} onToggle={tools.toggleMCP} />
    </span>
  );
}

// The AI overview's switch of search mode, offered once its server and assistant are set.
export function AiOverviewToggle() {
  const on = useSearchStore((s) => s.enabledAiOverview);
  const storeShown = useSearchStore((s) => s.visibleExtensionStore);
  const key = useShortcutsStore((s) => s.aiOverview);
  const offered = useExtensionsStore((s) => Boolean(s.aiOverviewServer && s.aiOverviewAssistant) && !s.disabledExtensions.includes('AIOverview'));
  if (!offered || storeShown) return null;
  const toggle = () => useSearchStore.getState().setEnabledAiOverview(!useSearchStore.getState().enabledAiOverview);
  return (
    <ShortcutHint shortcut={key} onKeyPress={toggle}>
      <button type="button" data-testid="ai-overview-switch" aria-pressed={on} onClick={toggle} className={`flex items-center gap-1 rounded-full border px-2 py-0.5 ${on ? 'border-[#881c94] text-[#881c94]' : 'border-border'}`}>
        <SpriteIcon name="font_a-AIOverview" className="h-3.5 w-3.5" />
        {on && <span>AI Overview</span>}
      </button>
    </ShortcutHint>
  );
}
