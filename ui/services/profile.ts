// What the library header shows about the signed-in user: the profile row
// and the totals of the user's published brushes.
import { backend, requireUser } from './backend';

export interface Profile {
  displayName: string | null;
  avatarUrl: string | null;
  email: string | null;
}

export interface CommunityTotals {
  hearts: number;
  downloads: number;
}

export async function loadProfile(): Promise<Profile> {
  const user = await requireUser();
  const { data, error } = await backend.from('users').select('display_name, avatar_url').eq('id', user.id).maybeSingle();
  if (error) throw new Error(error.message);
  const row = data as { display_name: string | null; avatar_url: string | null } | null;
  return { displayName: row?.display_name ?? null, avatarUrl: row?.avatar_url ?? null, email: user.email ?? null };
}

export async function loadCommunityTotals(): Promise<CommunityTotals> {
  const user = await requireUser();
  const { data, error } = await backend
    .from('community_brushes')
    .select('hearts_count, downloads_count')
    .eq('user_id', user.id);
  if (error) throw new Error(error.message);
  const rows = (data ?? []) as Array<{ hearts_count: number | null; downloads_count: number | null }>;
  return rows.reduce(
    (totals, row) => ({
      hearts: totals.hearts + (row.hearts_count ?? 0),
      downloads: totals.downloads + (row.downloads_count ?? 0),
    }),
    { hearts: 0, downloads: 0 },
  );
}
