// Voice input's pure parts: the recorder's format, the transcript's text, and the bounded
// wait for the microphone permission.

export const kRecordTypes = ['audio/webm', 'audio/wav', 'audio/mpeg', 'audio/mp4', 'audio/mp3'] as const;
export const kRecordSeconds = 30;
export const kAudioBitsPerSecond = 128000;
export const kPermissionPollMs = 500;
// How often the permission is tested after asking for it: ten seconds, then the user is
// told, instead of waiting for ever.
export const kPermissionPolls = 20;

// The first type the recorder supports, or none (the recorder's own choice).
export function recordType(supports: (type: string) => boolean): string | undefined {
  return kRecordTypes.find((t) => supports(t));
}

const kTag = /<\|[A-Za-z0-9_/]*\|>/g;

// Every transcript of every result, tags such as "<|en|>" removed, joined by single spaces.
export function transcriptText(reply: unknown): string {
  const results = (reply as { results?: unknown } | null)?.results;
  if (!Array.isArray(results)) return '';
  const texts: string[] = [];
  for (const result of results) {
    const transcripts = (result as { transcription?: { transcripts?: unknown } } | null)?.transcription?.transcripts;
    if (!Array.isArray(transcripts)) continue;
    for (const entry of transcripts) {
      const text = (entry as { text?: unknown } | null)?.text;
      if (typeof text === 'string') texts.push(text.replace(kTag, ''));
    }
  }
  return texts.join(' ');
}

// The Base64 text of a data address (what follows its first ",").
export function base64OfDataUrl(url: string): string {
  const comma = url.indexOf(',');
  return comma < 0 ? '' : url.slice(comma + 1);
}

export interface PermissionPort {
  check: () => Promise<boolean>;
  request: () => Promise<boolean>;
  wait: (ms: number) => Promise<void>;
}

// Whether the microphone may be used: asked for when it is not, then tested every 500 ms
// a bounded number of times.
export async function ensureMicrophone(port: PermissionPort, polls = kPermissionPolls): Promise<boolean> {
  const granted = await port.check().catch(() => false);
  if (granted) return true;
  if (await port.request().catch(() => false)) return true;
  for (let i = 0; i < polls; i++) {
    await port.wait(kPermissionPollMs);
    if (await port.check().catch(() => false)) return true;
  }
  return false;
}
