// The two real stores behind the sketch library: the backend's `sketches`
// table and the desktop host's sketch commands.
import type { SupabaseClient } from '@supabase/supabase-js';
import { backend, requireUser } from './backend';
import { invoke, isDesktopHost } from './bridge';
import {
  createSketchLibrary,
  type CloudSketchForCopy,
  type CloudSketchRow,
  type LocalSketchFile,
  type LocalSketchHost,
  type LocalSketchSummary,
  type SketchTable,
} from './sketches';

const LIST_COLUMNS = 'id, title, width, height, updated_at, size_bytes, thumbnail, canvas_url, canvas_ut_key';
const COPY_COLUMNS = 'id, title, canvas_data, canvas_url, width, height, size_bytes, thumbnail';

function fail(error: { message: string } | null): void {
  if (error) throw new Error(error.message);
}

export function supabaseSketchTable(client: SupabaseClient): SketchTable {
  const sketches = () => client.from('sketches');
  return {
    async listForUser(userId) {
      const { data, error } = await sketches()
        .select(LIST_COLUMNS)
        .eq('user_id', userId)
        .order('updated_at', { ascending: false });
      fail(error);
      return (data ?? []) as CloudSketchRow[];
    },
    async canvasData(id) {
      const { data, error } = await sketches().select('canvas_data').eq('id', id).limit(1).maybeSingle();
      fail(error);
      return (data as { canvas_data: string | null } | null)?.canvas_data ?? null;
    },
    async rename(userId, id, title, updatedAt) {
      const { error } = await sketches().update({ title, updated_at: updatedAt }).eq('id', id).eq('user_id', userId);
      fail(error);
    },
    async deleteForUser(userId, ids) {
      const { error } = await sketches().delete().eq('user_id', userId).in('id', ids);
      fail(error);
    },
    async rowsForCopy(userId, ids) {
      const { data, error } = await sketches().select(COPY_COLUMNS).eq('user_id', userId).in('id', ids);
      fail(error);
      return (data ?? []) as CloudSketchForCopy[];
    },
    async insert(row) {
      const { data, error } = await sketches().insert(row).select('id').maybeSingle();
      fail(error);
      return (data as { id: string } | null)?.id ?? null;
    },
    async update(userId, id, fields) {
      const { error } = await sketches().update(fields).eq('id', id).eq('user_id', userId);
      fail(error);
    },
  };
}

export const hostSketchStore: LocalSketchHost = {
  available: isDesktopHost,
  list: () => invoke<LocalSketchSummary[]>('list_local_sketches'),
  read: (id) => invoke<LocalSketchFile>('read_local_sketch', { id }),
  write: (sketch) => invoke<string>('write_local_sketch', { sketch }),
  rename: async (id, title, updatedAt) => {
    await invoke('rename_local_sketch', { id, title, updatedAt });
  },
  remove: (ids) => invoke<number>('delete_local_sketches', { ids }),
};

export const sketchLibrary = createSketchLibrary({
  table: supabaseSketchTable(backend),
  host: hostSketchStore,
  userId: async () => (await requireUser()).id,
});

export const { listLibrarySketches, loadSketchCanvasData, renameSketch, deleteSketches, duplicateSketches, saveSketch } =
  sketchLibrary;
