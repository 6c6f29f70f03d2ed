// The signed-in user's brush library (`user_brushes`) as far as the editor needs it:
// listing with community counts, and the change notification between screens.
import type { SupabaseClient } from '@supabase/supabase-js';
import { backend } from '../services/backend';
import { countByBrush, USER_BRUSHES_UPDATED, userBrushFromRow, type UserBrush } from './brushRecords';

export { USER_BRUSHES_UPDATED, type UserBrush } from './brushRecords';

const COLUMNS_WITHOUT_TEXTURES =
  'id, user_id, name, description, settings, preview_data_url, community_brush_id, source_community_brush_id, author_display_name, created_at, updated_at';

async function countRows(client: SupabaseClient, table: string, ids: string[]): Promise<Map<string, number>> {
  if (ids.length === 0) return new Map();
  const { data, error } = await client.from(table).select('brush_id').in('brush_id', ids);
  if (error || !data) return new Map();
  return countByBrush(data as Array<{ brush_id: unknown }>);
}

/** The user's brushes, newest change first; empty when signed out or on any failure. */
export async function listUserBrushes(includeImageTextures = true, client: SupabaseClient = backend): Promise<UserBrush[]> {
  try {
    const { data: auth } = await client.auth.getUser();
    const user = auth.user;
    if (!user) return [];
    const { data, error } = await client
      .from('user_brushes')
      .select(includeImageTextures ? '*' : COLUMNS_WITHOUT_TEXTURES)
      .eq('user_id', user.id)
      .order('updated_at', { ascending: false });
    if (error || !data) return [];
    const brushes = (data as unknown as Array<Record<string, unknown>>).map((row) => {
      const brush = userBrushFromRow(row);
      if (!includeImageTextures) brush.imageTextureDataUrl = null;
      return brush;
    });
    const published = brushes.flatMap((b) => (b.communityBrushId ? [b.communityBrushId] : []));
    const [hearts, downloads] = await Promise.all([
      countRows(client, 'community_brush_hearts', published),
      countRows(client, 'community_brush_downloads', published),
    ]);
    for (const brush of brushes) {
      if (!brush.communityBrushId) continue;
      brush.communityHeartsCount = hearts.get(brush.communityBrushId) ?? 0;
      brush.communityDownloadsCount = downloads.get(brush.communityBrushId) ?? 0;
    }
    return brushes;
  } catch {
    return [];
  }
}

export function notifyUserBrushesUpdated(): void {
  window.dispatchEvent(new Event(USER_BRUSHES_UPDATED));
}
