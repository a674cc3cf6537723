// Addresses a rendered reply may use: http, https and mailto, and in-page addresses
// ("/#..." and "#..."). Anything else (javascript:, data:, file:, other relative
// paths) is dropped.
export function safeUrl(value: string): string {
  const url = value.trim();
  if (url.startsWith('/#') || url.startsWith('#')) return url;
  const scheme = /^([a-zA-Z][a-zA-Z0-9+.-]*):/.exec(url);
  if (scheme && ['http', 'https', 'mailto'].includes((scheme[1] ?? '').toLowerCase())) return url;
  return '';
}

export const kAudioUrl = /\.(aac|mp3|opus|wav)$/i;
export const kVideoUrl = /\.(3gp|3g2|webm|ogv|mpeg|mp4|avi)$/i;
