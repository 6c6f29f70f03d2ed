// The sketch library's operations over its two stores: rows of the account's
// `sketches` table and the files the desktop host keeps on this computer.
// The stores come in as small interfaces so the rules here can be exercised
// without a server or a host.

export type SketchStorage = 'account' | 'computer';

export interface SketchSummary {
  id: string;
  title: string;
  width: number;
  height: number;
  updated_at: string;
  size_bytes: number | null;
  thumbnail: string | null;
  canvas_url: string | null;
  canvas_ut_key: string | null;
  local: boolean;
}

/** One sketch on the computer, as the host stores it. */
export interface LocalSketchFile {
  id: string;
  title: string;
  width: number;
  height: number;
  updated_at: string;
  size_bytes: number;
  thumbnail: string | null;
  canvas_data: string | null;
}

export type LocalSketchSummary = Omit<LocalSketchFile, 'canvas_data'>;

export type CloudSketchRow = Omit<SketchSummary, 'local'>;

export interface CloudSketchForCopy {
  id: string;
  title: string;
  canvas_data: string | null;
  canvas_url: string | null;
  width: number;
  height: number;
  size_bytes: number | null;
  thumbnail: string | null;
}

export interface NewCloudSketch {
  user_id: string;
  title: string;
  width: number;
  height: number;
  canvas_data: string | null;
  canvas_url: null;
  canvas_ut_key: null;
  thumbnail: string | null;
  size_bytes: number | null;
  updated_at?: string;
}

export type CloudSketchFields = Omit<NewCloudSketch, 'user_id'>;

/** The account's `sketches` table. Every method throws the backend's message. */
export interface SketchTable {
  listForUser(userId: string): Promise<CloudSketchRow[]>;
  canvasData(id: string): Promise<string | null>;
  rename(userId: string, id: string, title: string, updatedAt: string): Promise<void>;
  deleteForUser(userId: string, ids: string[]): Promise<void>;
  rowsForCopy(userId: string, ids: string[]): Promise<CloudSketchForCopy[]>;
  insert(row: NewCloudSketch): Promise<string | null>;
  update(userId: string, id: string, fields: CloudSketchFields): Promise<void>;
}

/** The host's local sketch store; `available` is false in a plain browser. */
export interface LocalSketchHost {
  available(): boolean;
  list(): Promise<LocalSketchSummary[]>;
  read(id: string): Promise<LocalSketchFile>;
  write(sketch: LocalSketchFile): Promise<string>;
  rename(id: string, title: string, updatedAt: string): Promise<void>;
  remove(ids: string[]): Promise<number>;
}

export interface SketchSaveRequest {
  sketchId: string | null;
  title: string;
  width: number;
  height: number;
  canvasJson: string;
  thumbnail: string;
  sizeBytes: number;
  storage: SketchStorage;
}

export interface SketchLibraryDeps {
  table: SketchTable;
  host: LocalSketchHost;
  /** The signed-in user's id; throws "Not signed in" without one. */
  userId: () => Promise<string>;
  fetch?: typeof fetch;
  now?: () => string;
  uuid?: () => string;
  log?: (message: string, detail: unknown) => void;
}

export const UNTITLED = 'Untitled sketch';
export const LOCAL_ONLY_IN_DESKTOP = 'Sketches on this computer are only available in the desktop app.';
const LOCAL_STILL = 'local-still:';

export function isLocalSketchId(id: string): boolean {
  return id.startsWith('local-');
}

export function isComputerSketch(sketch: Pick<SketchSummary, 'id' | 'local'>): boolean {
  return sketch.local || isLocalSketchId(sketch.id);
}

export function copyTitle(title: string): string {
  return `Copy of ${title}`;
}

export function cleanTitle(title: string): string {
  return title.trim() || UNTITLED;
}

/** Published stills of computer sketches share the table but are not sketches. */
export function isPublishedStill(row: Pick<CloudSketchRow, 'canvas_url' | 'canvas_ut_key'>): boolean {
  return Boolean(row.canvas_url?.startsWith(LOCAL_STILL) || row.canvas_ut_key?.startsWith(LOCAL_STILL));
}

function timeOf(text: string): number {
  const time = Date.parse(text);
  return Number.isNaN(time) ? 0 : time;
}

/** Cloud rows, then local entries, newest first; ties keep cloud before local. */
export function mergeListing(cloud: CloudSketchRow[], local: LocalSketchSummary[]): SketchSummary[] {
  const entries: SketchSummary[] = [
    ...cloud.filter((row) => !isPublishedStill(row)).map((row) => ({ ...row, local: false })),
    ...local.map((sketch) => ({
      id: sketch.id,
      title: sketch.title,
      width: sketch.width,
      height: sketch.height,
      updated_at: sketch.updated_at,
      size_bytes: sketch.size_bytes ?? null,
      thumbnail: sketch.thumbnail ?? null,
      canvas_url: null,
      canvas_ut_key: null,
      local: true,
    })),
  ];
  return entries.sort((a, b) => timeOf(b.updated_at) - timeOf(a.updated_at));
}

/** Non-empty ids, each once, split by store. */
export function splitIds(ids: string[]): { computer: string[]; account: string[] } {
  const unique = [...new Set(ids.filter((id) => id !== ''))];
  return {
    computer: unique.filter(isLocalSketchId),
    account: unique.filter((id) => !isLocalSketchId(id)),
  };
}

export function utf8Length(text: string): number {
  return new TextEncoder().encode(text).length;
}

export interface SketchLibrary {
  listLibrarySketches(): Promise<SketchSummary[]>;
  loadSketchCanvasData(sketch: SketchSummary): Promise<string | null>;
  renameSketch(id: string, title: string): Promise<void>;
  deleteSketches(ids: string[]): Promise<{ deleted: number }>;
  duplicateSketches(ids: string[]): Promise<{ duplicated: number; error?: string }>;
  saveSketch(request: SketchSaveRequest): Promise<{ id: string }>;
}

export function createSketchLibrary(deps: SketchLibraryDeps): SketchLibrary {
  const { table, host } = deps;
  const send = deps.fetch ?? ((input, init) => globalThis.fetch(input, init));
  const now = deps.now ?? (() => new Date().toISOString());
  const uuid = deps.uuid ?? (() => crypto.randomUUID());
  const log = deps.log ?? ((message, detail) => console.error(message, detail));

  const listComputer = async (): Promise<LocalSketchSummary[]> => {
    if (!host.available()) return [];
    try {
      return await host.list();
    } catch (error) {
      log('Failed to list sketches on this computer', error);
      return [];
    }
  };

  const download = async (url: string): Promise<string | null> => {
    try {
      const response = await send(url);
      if (!response.ok) throw new Error(`HTTP ${response.status}`);
      const text = await response.text();
      return text === '' ? null : text;
    } catch (error) {
      log('Failed to download sketch file', error);
      return null;
    }
  };

  const cloudDocument = async (id: string, canvasUrl: string | null): Promise<string | null> => {
    if (canvasUrl) {
      const downloaded = await download(canvasUrl);
      if (downloaded !== null) return downloaded;
    }
    return table.canvasData(id);
  };

  return {
    async listLibrarySketches() {
      const userId = await deps.userId();
      const [cloud, local] = await Promise.all([table.listForUser(userId), listComputer()]);
      return mergeListing(cloud, local);
    },

    async loadSketchCanvasData(sketch) {
      if (isComputerSketch(sketch)) {
        if (!host.available()) return null;
        return (await host.read(sketch.id)).canvas_data ?? null;
      }
      return cloudDocument(sketch.id, sketch.canvas_url);
    },

    async renameSketch(id, title) {
      const clean = cleanTitle(title);
      if (isLocalSketchId(id)) {
        if (host.available()) await host.rename(id, clean, now());
        return;
      }
      await table.rename(await deps.userId(), id, clean, now());
    },

    async deleteSketches(ids) {
      const { computer, account } = splitIds(ids);
      let deleted = 0;
      if (computer.length > 0 && host.available()) deleted += await host.remove(computer);
      if (account.length > 0) {
        await table.deleteForUser(await deps.userId(), account);
        deleted += account.length;
      }
      return { deleted };
    },

    async duplicateSketches(ids) {
      const { computer, account } = splitIds(ids);
      if (computer.length === 0 && account.length === 0) return { duplicated: 0 };
      let duplicated = 0;
      if (host.available()) {
        for (const id of computer) {
          try {
            const original = await host.read(id);
            await host.write({ ...original, id: `local-${uuid()}`, title: copyTitle(original.title), updated_at: now() });
            duplicated += 1;
          } catch (error) {
            log('Failed to duplicate sketch', error);
          }
        }
      }
      if (account.length > 0) {
        const userId = await deps.userId();
        const rows = await table.rowsForCopy(userId, account);
        for (const row of rows) {
          let document: string | null = null;
          try {
            document = await cloudDocument(row.id, row.canvas_url);
          } catch {
            // the row's own copy below
          }
          document ??= row.canvas_data;
          try {
            await table.insert({
              user_id: userId,
              title: copyTitle(row.title),
              canvas_data: document,
              canvas_url: null,
              canvas_ut_key: null,
              width: row.width,
              height: row.height,
              thumbnail: row.thumbnail,
              size_bytes: document !== null ? utf8Length(document) : row.size_bytes,
            });
            duplicated += 1;
          } catch (error) {
            log('Failed to duplicate sketch', error);
          }
        }
      }
      return duplicated === 0 ? { duplicated, error: 'unknown' } : { duplicated };
    },

    async saveSketch(request) {
      const title = cleanTitle(request.title);
      const updatedAt = now();
      if (request.storage === 'computer' || (request.sketchId !== null && isLocalSketchId(request.sketchId))) {
        if (!host.available()) throw new Error(LOCAL_ONLY_IN_DESKTOP);
        const id = request.sketchId ?? `local-${uuid()}`;
        await host.write({
          id,
          title,
          width: request.width,
          height: request.height,
          updated_at: updatedAt,
          size_bytes: request.sizeBytes,
          thumbnail: request.thumbnail,
          canvas_data: request.canvasJson,
        });
        return { id };
      }
      const userId = await deps.userId();
      const fields: CloudSketchFields = {
        title,
        width: request.width,
        height: request.height,
        canvas_data: request.canvasJson,
        canvas_url: null,
        canvas_ut_key: null,
        thumbnail: request.thumbnail,
        size_bytes: request.sizeBytes,
        updated_at: updatedAt,
      };
      if (request.sketchId !== null) {
        await table.update(userId, request.sketchId, fields);
        return { id: request.sketchId };
      }
      const id = await table.insert({ ...fields, user_id: userId });
      if (!id) throw new Error('Failed to create sketch');
      return { id };
    },
  };
}
