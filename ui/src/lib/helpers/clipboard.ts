import { clipboardWriteText } from '@/lib/commands/shell/clipboard-write-text';
import { useAppStore } from '@/lib/stores/app-store';

// Copies text to the system clipboard: through the web page's clipboard, else the
// shell, else the page's copy command on a hidden text area. Shows "Copy Success"
// unless silent; a copy that failed every way is only written to the console.
export async function copyToClipboard(text: string, silent = false): Promise<boolean> {
  const ok = (await viaPage(text)) || (await viaShell(text)) || viaTextArea(text);
  if (!ok) {
    console.error('Copy Failed');
    return false;
  }
  if (!silent) {
    const { language, addError } = useAppStore.getState();
    addError(language === 'zh' ? '复制成功' : 'Copy Success', 'info');
  }
  return true;
}

async function viaPage(text: string): Promise<boolean> {
  try {
    if (!navigator.clipboard?.writeText) return false;
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}

async function viaShell(text: string): Promise<boolean> {
  try {
    await clipboardWriteText(text);
    return true;
  } catch {
    return false;
  }
}

function viaTextArea(text: string): boolean {
  const area = document.createElement('textarea');
  area.value = text;
  area.setAttribute('readonly', '');
  area.style.position = 'fixed';
  area.style.opacity = '0';
  document.body.appendChild(area);
  try {
    area.select();
    return typeof document.execCommand === 'function' && document.execCommand('copy');
  } catch {
    return false;
  } finally {
    area.remove();
  }
}
