// Which of the folders chosen in the dialog a folder list takes: a folder already listed
// and one inside a listed folder are refused (each with its reason); both tests compare
// against the list as it was before the choice.
export type Refusal = { path: string; reason: 'duplicate' } | { path: string; reason: 'inside'; folder: string };

const isSeparator = (c: string | undefined) => c === '/' || c === '\\';

export function folderHolding(path: string, list: readonly string[]): string | undefined {
  return list.find((folder) => path.startsWith(folder) && (isSeparator(folder.at(-1)) || isSeparator(path[folder.length])));
}

export function acceptFolders(chosen: readonly string[], list: readonly string[]): { accepted: string[]; refused: Refusal[] } {
  const accepted: string[] = [];
  const refused: Refusal[] = [];
  for (const path of chosen) {
    if (list.includes(path)) {
      refused.push({ path, reason: 'duplicate' });
      continue;
    }
    const folder = folderHolding(path, list);
    if (folder !== undefined) refused.push({ path, reason: 'inside', folder });
    else accepted.push(path);
  }
  return { accepted, refused };
}
