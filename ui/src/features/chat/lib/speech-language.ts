// The language the page's own voice reads a text in: Chinese when the text has Han
// characters, else the interface's language.
export function speechLanguage(text: string, interfaceLanguage: string): string {
  if (/\p{Script=Han}/u.test(text)) return 'zh-CN';
  return interfaceLanguage.startsWith('zh') ? 'zh-CN' : 'en-US';
}
