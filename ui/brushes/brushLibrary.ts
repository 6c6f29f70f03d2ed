// The brush library and the community catalogue over the backend client: every read and
// write of `user_brushes`, `community_brushes` and their likes and downloads. Mutations
// answer with a result record carrying the backend's message; listings answer empty.
import type { SupabaseClient, User } from '@supabase/supabase-js';
import { backend } from '../services/backend';
import {
  artistFromRow,
  clippedText,
  communityBrushFromRow,
  countByBrush,
  duplicateName,
  MAX_BRUSH_DESCRIPTION,
  MAX_BRUSH_NAME,
  sortArtists,
  userBrushFromRow,
  type ArtistRanking,
  type CommunityBrush,
  type LeaderboardMetric,
  type UserBrush,
} from './brushRecords';
import { listUserBrushes, notifyUserBrushesUpdated } from './userBrushes';

export { listUserBrushes, notifyUserBrushesUpdated };

export const NOT_AUTHENTICATED = 'Not authenticated';
const HEARTS = 'community_brush_hearts';
const DOWNLOADS = 'community_brush_downloads';
// Ids travel in the address of a request; the server reads at most 64 KiB of header.
const IDS_PER_REQUEST = 200;

type Row = Record<string, unknown>;
type Failure = { error: string };

async function signedInUser(client: SupabaseClient): Promise<User | null> {
  try {
    const { data } = await client.auth.getUser();
    return data.user ?? null;
  } catch {
    return null;
  }
}

const now = () => new Date().toISOString();

function chunks<T>(items: T[], size: number): T[][] {
  const out: T[][] = [];
  for (let i = 0; i < items.length; i += size) out.push(items.slice(i, i + size));
  return out;
}

/** Likes (or downloads) per brush id, counted from their rows; failures count nothing. */
export async function countRowsByBrush(client: SupabaseClient, table: string, ids: string[]): Promise<Map<string, number>> {
  const counts = new Map<string, number>();
  const answers = await Promise.all(
    chunks([...new Set(ids)], IDS_PER_REQUEST).map((part) => client.from(table).select('brush_id').in('brush_id', part)),
  );
  for (const { data, error } of answers) {
    if (error || !data) continue;
    for (const [id, n] of countByBrush(data as Array<{ brush_id: unknown }>)) counts.set(id, (counts.get(id) ?? 0) + n);
  }
  return counts;
}

async function countOne(client: SupabaseClient, table: string, brushId: string): Promise<number> {
  const { count } = await client.from(table).select('brush_id', { count: 'exact', head: true }).eq('brush_id', brushId);
  return count ?? 0;
}

async function withCounts(client: SupabaseClient, brush: UserBrush): Promise<UserBrush> {
  if (!brush.communityBrushId) return brush;
  const [hearts, downloads] = await Promise.all([
    countOne(client, HEARTS, brush.communityBrushId),
    countOne(client, DOWNLOADS, brush.communityBrushId),
  ]);
  return { ...brush, communityHeartsCount: hearts, communityDownloadsCount: downloads };
}

export async function getUserBrush(id: string, client: SupabaseClient = backend): Promise<UserBrush | null> {
  const user = await signedInUser(client);
  if (!user) return null;
  try {
    const { data, error } = await client.from('user_brushes').select('*').eq('id', id).eq('user_id', user.id).maybeSingle();
    if (error || !data) return null;
    return await withCounts(client, userBrushFromRow(data as Row));
  } catch {
    return null;
  }
}

export interface BrushDraft {
  id?: string | null;
  name: string;
  description: string;
  settings: Record<string, unknown>;
  previewDataUrl: string | null;
  imageTextureDataUrl: string | null;
}

export async function saveUserBrush(
  draft: BrushDraft,
  client: SupabaseClient = backend,
): Promise<{ brush: UserBrush } | Failure> {
  const user = await signedInUser(client);
  if (!user) return { error: NOT_AUTHENTICATED };
  const name = clippedText(draft.name, MAX_BRUSH_NAME);
  if (!name) return { error: 'Brush name is required.' };
  const record = {
    name,
    description: clippedText(draft.description, MAX_BRUSH_DESCRIPTION),
    settings: draft.settings,
    preview_data_url: draft.previewDataUrl,
    image_texture_data_url: draft.imageTextureDataUrl ?? null,
    updated_at: now(),
  };
  if (draft.id) {
    // A brush saved from the community stays as its author made it.
    const { data, error } = await client
      .from('user_brushes')
      .update(record)
      .eq('id', draft.id)
      .eq('user_id', user.id)
      .is('source_community_brush_id', null)
      .select()
      .single();
    if (error || !data) return { error: error?.message || 'Failed to update brush.' };
    return { brush: userBrushFromRow(data as Row) };
  }
  const { data, error } = await client
    .from('user_brushes')
    .insert({ ...record, user_id: user.id })
    .select()
    .single();
  if (error || !data) return { error: error?.message || 'Failed to save brush.' };
  return { brush: userBrushFromRow(data as Row) };
}

export async function deleteUserBrush(id: string, client: SupabaseClient = backend): Promise<Partial<Failure>> {
  const user = await signedInUser(client);
  if (!user) return { error: NOT_AUTHENTICATED };
  const { error } = await client.from('user_brushes').delete().eq('id', id).eq('user_id', user.id);
  return error ? { error: error.message } : {};
}

export async function linkCommunityBrush(
  userBrushId: string,
  communityBrushId: string,
  client: SupabaseClient = backend,
): Promise<Partial<Failure>> {
  const user = await signedInUser(client);
  if (!user) return { error: NOT_AUTHENTICATED };
  const { error } = await client
    .from('user_brushes')
    .update({ community_brush_id: communityBrushId, updated_at: now() })
    .eq('id', userBrushId)
    .eq('user_id', user.id);
  return error ? { error: error.message } : {};
}

export interface CommunityDraft {
  communityBrushId: string;
  name: string;
  description: string;
  settings: Record<string, unknown>;
  previewDataUrl: string | null;
  authorDisplayName: string;
}

export async function addCommunityBrush(
  draft: CommunityDraft,
  client: SupabaseClient = backend,
): Promise<{ brush: UserBrush; alreadySaved?: boolean } | Failure> {
  const user = await signedInUser(client);
  if (!user) return { error: NOT_AUTHENTICATED };
  const { data: source } = await client
    .from('community_brushes')
    .select('user_id')
    .eq('id', draft.communityBrushId)
    .maybeSingle();
  if (source && (source as Row).user_id === user.id) return { error: "You can't add your own brush from the community tab." };
  const { data: saved } = await client
    .from('user_brushes')
    .select('*')
    .eq('user_id', user.id)
    .eq('source_community_brush_id', draft.communityBrushId)
    .limit(1)
    .maybeSingle();
  if (saved) return { brush: userBrushFromRow(saved as Row), alreadySaved: true };
  const { data, error } = await client
    .from('user_brushes')
    .insert({
      user_id: user.id,
      name: clippedText(draft.name, MAX_BRUSH_NAME),
      description: clippedText(draft.description, MAX_BRUSH_DESCRIPTION),
      settings: draft.settings,
      preview_data_url: draft.previewDataUrl,
      source_community_brush_id: draft.communityBrushId,
      author_display_name: clippedText(draft.authorDisplayName, MAX_BRUSH_NAME) || 'Community',
    })
    .select()
    .single();
  if (error || !data) return { error: error?.message || 'Failed to save brush.' };
  return { brush: userBrushFromRow(data as Row) };
}

export async function duplicateUserBrush(
  id: string,
  client: SupabaseClient = backend,
): Promise<{ brush: UserBrush } | Failure> {
  const user = await signedInUser(client);
  if (!user) return { error: NOT_AUTHENTICATED };
  const { data: row, error: readError } = await client
    .from('user_brushes')
    .select('*')
    .eq('id', id)
    .eq('user_id', user.id)
    .maybeSingle();
  if (readError) return { error: readError.message };
  if (!row) return { error: 'Brush not found.' };
  const original = userBrushFromRow(row as Row);
  const { data, error } = await client
    .from('user_brushes')
    .insert({
      user_id: user.id,
      name: clippedText(duplicateName(original.name), MAX_BRUSH_NAME),
      description: original.description,
      settings: original.settings,
      preview_data_url: original.previewDataUrl,
      image_texture_data_url: original.imageTextureDataUrl,
    })
    .select()
    .single();
  if (error || !data) return { error: error?.message || 'Failed to duplicate brush.' };
  return { brush: userBrushFromRow(data as Row) };
}

// Everything the community list needs but the previews, which are fetched page by page.
const COMMUNITY_COLUMNS =
  'id, user_id, local_brush_id, name, description, settings, author_display_name, author_avatar_url, hearts_count, downloads_count, created_at, updated_at';

/**
 * The community catalogue, newest first, with the user's likes and fresh counts.
 * Previews are left out unless asked for: a catalogue of thousands would otherwise carry
 * every picture before the first card shows; `loadCommunityPreviews` fills them in.
 */
export async function listCommunityBrushes(
  options: { withPreviews?: boolean } = {},
  client: SupabaseClient = backend,
): Promise<CommunityBrush[]> {
  const user = await signedInUser(client);
  if (!user) return [];
  try {
    const { data, error } = await client
      .from('community_brushes')
      .select(options.withPreviews ? '*' : COMMUNITY_COLUMNS)
      .order('created_at', { ascending: false });
    if (error || !data) return [];
    const brushes = (data as unknown as Row[]).map(communityBrushFromRow);
    // The stored counters are the server's own, recounted from the like and download
    // rows on every change under the brush row's lock; counting the rows again here
    // would cost two requests per 200 brushes and find the same numbers.
    const [liked] = await Promise.all([
      client.from(HEARTS).select('brush_id').eq('user_id', user.id),
      refreshAuthors(client, brushes),
    ]);
    const mine = new Set(((liked.data ?? []) as Array<{ brush_id: unknown }>).map((r) => String(r.brush_id)));
    for (const brush of brushes) brush.hearted = mine.has(brush.id);
    return brushes;
  } catch {
    return [];
  }
}

async function refreshAuthors(client: SupabaseClient, brushes: CommunityBrush[]): Promise<void> {
  const authors = [...new Set(brushes.map((b) => b.userId))];
  const answers = await Promise.all(
    chunks(authors, IDS_PER_REQUEST).map((part) => client.from('users').select('id, display_name, avatar_url').in('id', part)),
  );
  const found = new Map<string, Row>();
  for (const { data } of answers) for (const row of (data ?? []) as Row[]) found.set(String(row.id), row);
  for (const brush of brushes) {
    const author = found.get(brush.userId);
    if (!author) continue;
    const shown = communityBrushFromRow({ author_display_name: author.display_name, author_avatar_url: author.avatar_url });
    if (shown.authorDisplayName) brush.authorDisplayName = shown.authorDisplayName;
    if (author.avatar_url !== null && shown.authorAvatarUrl) brush.authorAvatarUrl = shown.authorAvatarUrl;
  }
}

/** The stored previews of the given community brushes, by id (unreadable ones left out). */
export async function loadCommunityPreviews(ids: string[], client: SupabaseClient = backend): Promise<Map<string, string>> {
  const out = new Map<string, string>();
  if (ids.length === 0) return out;
  const answers = await Promise.all(
    chunks(ids, IDS_PER_REQUEST).map((part) => client.from('community_brushes').select('id, preview_data_url').in('id', part)),
  );
  for (const { data } of answers) {
    for (const row of (data ?? []) as Row[]) {
      const brush = communityBrushFromRow(row);
      if (brush.previewDataUrl) out.set(brush.id, brush.previewDataUrl);
    }
  }
  return out;
}

export interface PublishDraft {
  localBrushId: string;
  name: string;
  description: string;
  settings: Record<string, unknown>;
  previewDataUrl: string | null;
  authorDisplayName: string;
  authorAvatarUrl: string | null;
}

export async function publishBrush(
  draft: PublishDraft,
  client: SupabaseClient = backend,
): Promise<{ brush: CommunityBrush } | Failure> {
  const user = await signedInUser(client);
  if (!user) return { error: NOT_AUTHENTICATED };
  const name = clippedText(draft.name, MAX_BRUSH_NAME);
  if (!name) return { error: 'Brush name is required.' };
  const fields = {
    name,
    description: clippedText(draft.description, MAX_BRUSH_DESCRIPTION),
    settings: draft.settings,
    preview_data_url: draft.previewDataUrl,
    author_display_name: clippedText(draft.authorDisplayName, MAX_BRUSH_NAME) || 'Artist',
    author_avatar_url: draft.authorAvatarUrl ?? null,
  };
  const { data: existing } = await client
    .from('community_brushes')
    .select('*')
    .eq('user_id', user.id)
    .eq('local_brush_id', draft.localBrushId)
    .limit(1)
    .maybeSingle();
  if (existing) {
    const { data, error } = await client
      .from('community_brushes')
      .update({ ...fields, updated_at: now() })
      .eq('id', (existing as Row).id as string)
      .eq('user_id', user.id)
      .select()
      .single();
    if (error || !data) return { error: error?.message || 'Failed to update brush.' };
    return { brush: { ...communityBrushFromRow(data as Row), hearted: false } };
  }
  const { data, error } = await client
    .from('community_brushes')
    .insert({ ...fields, user_id: user.id, local_brush_id: draft.localBrushId })
    .select()
    .single();
  if (error || !data) return { error: error?.message || 'Failed to publish brush.' };
  return { brush: { ...communityBrushFromRow(data as Row), heartsCount: 0, downloadsCount: 0 } };
}

export async function unpublishBrush(communityBrushId: string, client: SupabaseClient = backend): Promise<Partial<Failure>> {
  const user = await signedInUser(client);
  if (!user) return { error: NOT_AUTHENTICATED };
  const { error } = await client.from('community_brushes').delete().eq('id', communityBrushId);
  if (error) return { error: error.message };
  await client
    .from('user_brushes')
    .update({ community_brush_id: null, updated_at: now() })
    .eq('community_brush_id', communityBrushId)
    .eq('user_id', user.id);
  return {};
}

export async function recordBrushDownload(
  communityBrushId: string,
  client: SupabaseClient = backend,
): Promise<{ downloadsCount: number; alreadyRecorded?: boolean } | Failure> {
  const user = await signedInUser(client);
  if (!user) return { error: NOT_AUTHENTICATED };
  const { error } = await client.from(DOWNLOADS).insert({ brush_id: communityBrushId, user_id: user.id });
  const downloadsCount = await countOne(client, DOWNLOADS, communityBrushId);
  // Only the author may write the row; the server keeps the column itself either way.
  await client.from('community_brushes').update({ downloads_count: downloadsCount }).eq('id', communityBrushId);
  if (error?.code === '23505') return { downloadsCount, alreadyRecorded: true };
  if (error) return { error: error.message };
  return { downloadsCount };
}

export async function toggleBrushHeart(
  communityBrushId: string,
  client: SupabaseClient = backend,
): Promise<{ hearted: boolean; heartsCount: number; error?: string }> {
  const user = await signedInUser(client);
  if (!user) return { hearted: false, heartsCount: 0, error: NOT_AUTHENTICATED };
  const { data: like } = await client
    .from(HEARTS)
    .select('brush_id')
    .eq('brush_id', communityBrushId)
    .eq('user_id', user.id)
    .maybeSingle();
  const settle = async (hearted: boolean, error?: string) => {
    const heartsCount = await countOne(client, HEARTS, communityBrushId);
    if (!error) await client.from('community_brushes').update({ hearts_count: heartsCount }).eq('id', communityBrushId);
    return error ? { hearted, heartsCount, error } : { hearted, heartsCount };
  };
  if (like) {
    const { error } = await client.from(HEARTS).delete().eq('brush_id', communityBrushId).eq('user_id', user.id);
    return error ? settle(true, error.message) : settle(false);
  }
  const { error } = await client.from(HEARTS).insert({ brush_id: communityBrushId, user_id: user.id });
  // A like that already exists (another window was quicker) is the state the user asked for.
  if (error?.code === '23505') return settle(true);
  return error ? settle(false, error.message) : settle(true);
}

/** The leaderboard: artists ranked on the server from the like and download rows. */
export async function listArtistRankings(
  metric: LeaderboardMetric = 'likes',
  client: SupabaseClient = backend,
): Promise<ArtistRanking[]> {
  const user = await signedInUser(client);
  if (!user) return [];
  const [first, second] = metric === 'likes' ? ['total_hearts', 'total_downloads'] : ['total_downloads', 'total_hearts'];
  const { data, error } = await client
    .from('community_brush_artists')
    .select('*')
    .order(first, { ascending: false })
    .order(second, { ascending: false })
    .order('display_name', { ascending: true })
    .limit(500);
  if (error || !data) return [];
  // Names compare in the user's locale order, which the database does not know.
  return sortArtists((data as Row[]).map(artistFromRow), metric);
}

/** Likes and downloads of all the user's shared brushes. */
export async function myCommunityTotals(
  client: SupabaseClient = backend,
): Promise<{ totalHearts: number; totalDownloads: number }> {
  const zero = { totalHearts: 0, totalDownloads: 0 };
  const user = await signedInUser(client);
  if (!user) return zero;
  const { data, error } = await client.from('community_brushes').select('id').eq('user_id', user.id);
  if (error || !data || data.length === 0) return zero;
  const ids = (data as Row[]).map((r) => String(r.id));
  const [hearts, downloads] = await Promise.all([countRowsByBrush(client, HEARTS, ids), countRowsByBrush(client, DOWNLOADS, ids)]);
  const sum = (m: Map<string, number>) => [...m.values()].reduce((a, b) => a + b, 0);
  return { totalHearts: sum(hearts), totalDownloads: sum(downloads) };
}
