// What a view extension's page may ask of the program through window messages, and
// the checks every request passes: the API must exist, the extension must have
// declared it, and a file-system request must name a declared folder exactly, with
// every right it needs.

export interface ViewPermission {
  api?: string[] | null;
  fs?: { path?: string; access?: string[] }[] | null;
}

export interface ViewRequest {
  id?: unknown;
  command?: unknown;
  path?: unknown;
  [field: string]: unknown;
}

export interface ViewReply {
  id: unknown;
  payload: unknown;
  error: string | null;
}

export interface ViewBridgeDeps {
  // API name -> its category.
  apiCategories: ReadonlyMap<string, string>;
  permission: ViewPermission | null | undefined;
  pathAbsolute: (path: string) => Promise<string>;
  readDir: (path: string) => Promise<unknown>;
}

// The rights each file-system API needs on its `path`.
const kFsRights: Record<string, string[]> = { read_dir: ['read'] };

// The API table as the core gives it (category -> names), turned into name -> category.
export function invertApis(table: unknown): Map<string, string> {
  const out = new Map<string, string>();
  if (!table || typeof table !== 'object') return out;
  for (const [category, names] of Object.entries(table as Record<string, unknown>)) {
    if (Array.isArray(names)) for (const name of names) if (typeof name === 'string') out.set(name, category);
  }
  return out;
}

export async function answerViewRequest(request: ViewRequest, deps: ViewBridgeDeps): Promise<ViewReply> {
  const id = request.id;
  const fail = (error: string): ViewReply => ({ id, payload: null, error });
  const command = typeof request.command === 'string' ? request.command : String(request.command);
  const category = deps.apiCategories.get(command);
  if (category === undefined) return fail(`Error: Command '${command}' is not a valid API.`);
  if (!deps.permission?.api?.includes(`${category}:${command}`)) return fail(`Error: permission denied, API ${command} is unavailable`);

  // A file-system request is served on the absolute form that was checked.
  let checkedPath: string | undefined;
  const rights = kFsRights[command];
  if (rights) {
    const fs = deps.permission.fs;
    if (!Array.isArray(fs)) return fail('Error: permission denied');
    if (typeof request.path !== 'string') return fail('Error: permission denied');
    let absolute: string;
    try {
      absolute = await deps.pathAbsolute(request.path);
    } catch {
      return fail('Error: permission denied');
    }
    const allowed = fs.some((entry) => entry.path === absolute && rights.every((r) => entry.access?.includes(r)));
    if (!allowed) return fail('Error: permission denied');
    checkedPath = absolute;
  }

  if (command === 'read_dir' && checkedPath !== undefined) {
    try {
      return { id, payload: await deps.readDir(checkedPath), error: null };
    } catch (error) {
      return fail(typeof error === 'string' ? error : error instanceof Error ? error.message : JSON.stringify(error));
    }
  }
  return fail(`Error: API ${command} is not supported by this program`);
}

export interface ViewSettings {
  search_bar?: boolean;
  filter_bar?: boolean;
  footer?: boolean;
  width?: unknown;
  height?: unknown;
  resizable?: boolean;
}

// The page's size (1200 by 900 when not numbers) and the scale that fits it into the
// window, never below 0.1.
export function viewSize(settings: ViewSettings | null | undefined): { width: number; height: number } {
  const num = (v: unknown, fallback: number) => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : fallback);
  return { width: num(settings?.width, 1200), height: num(settings?.height, 900) };
}

export function viewScale(window: { width: number; height: number }, page: { width: number; height: number }): number {
  return Math.max(0.1, Math.min(window.width / page.width, window.height / page.height));
}
