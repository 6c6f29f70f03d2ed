// The signed-in user's brush library (`user_brushes`) as far as the editor needs it:
// listing with community counts, and the change notification between screens.
import type { SupabaseClient } from '@supabase/supabase-js';
import { signedInUser } from '../hub/catalogue';
import { backend } from '../services/backend';
import { brushCatalogue } from './brushCatalogue';
import { USER_BRUSHES_UPDATED, userBrushFromRow, type UserBrush } from './brushRecords';

export { USER_BRUSHES_UPDATED, type UserBrush } from './brushRecords';

const COLUMNS_WITHOUT_TEXTURES =
  'id, user_id, name, description, settings, preview_data_url, community_brush_id, source_community_brush_id, author_display_name, created_at, updated_at';

/** The user's brushes, newest change first; empty when signed out or on any failure. */
export async function listUserBrushes(includeImageTextures = true, client: SupabaseClient = backend): Promise<UserBrush[]> {
  try {
    const user = await signedInUser(client);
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
    return await brushCatalogue.withCommunityCounts(client, brushes, (b) => b.communityBrushId);
  } catch {
    return [];
  }
}

export function notifyUserBrushesUpdated(): void {
  window.dispatchEvent(new Event(USER_BRUSHES_UPDATED));
}
