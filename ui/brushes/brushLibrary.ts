// The brush library and the community catalogue over the backend client: every read and
// write of `user_brushes`, `community_brushes` and their likes and downloads. Mutations
// answer with a result record carrying the backend's message; listings answer empty.
import type { SupabaseClient } from '@supabase/supabase-js';
import { NOT_AUTHENTICATED, now, signedInUser, type Failure, type Row } from '../hub/catalogue';
import { backend } from '../services/backend';
import {
  artistFromRow,
  clippedText,
  communityBrushFromRow,
  duplicateName,
  MAX_BRUSH_DESCRIPTION,
  MAX_BRUSH_NAME,
  pictureUrl,
  sortArtists,
  userBrushFromRow,
  type ArtistRanking,
  type CommunityBrush,
  type LeaderboardMetric,
  type UserBrush,
} from './brushRecords';
import { brushCatalogue, DOWNLOADS, HEARTS } from './brushCatalogue';
import { listUserBrushes, notifyUserBrushesUpdated } from './userBrushes';

export { listUserBrushes, notifyUserBrushesUpdated, NOT_AUTHENTICATED };

const brushes = brushCatalogue;

/** Likes (or downloads) per brush id, counted from their rows; failures count nothing. */
export function countRowsByBrush(client: SupabaseClient, table: string, ids: string[]): Promise<Map<string, number>> {
  return brushes.countRows(client, table, ids);
}

export async function getUserBrush(id: string, client: SupabaseClient = backend): Promise<UserBrush | null> {
  const user = await signedInUser(client);
  if (!user) return null;
  try {
    const { data, error } = await client.from('user_brushes').select('*').eq('id', id).eq('user_id', user.id).maybeSingle();
    if (error || !data) return null;
    const [brush] = await brushes.withCommunityCounts(client, [userBrushFromRow(data as Row)], (b) => b.communityBrushId);
    return brush ?? null;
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

export function deleteUserBrush(id: string, client: SupabaseClient = backend): Promise<Partial<Failure>> {
  return brushes.deleteOwn(client, id);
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
  const saved = await brushes.findSaved(client, user, draft.communityBrushId);
  if (saved) return { brush: userBrushFromRow(saved), alreadySaved: true };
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
 * The community catalogue, newest first, with the user's likes and fresh counts; only the
 * `newest` few when asked (the first page).
 * Previews are left out unless asked for: a catalogue of thousands would otherwise carry
 * every picture before the first card shows; `loadCommunityPreviews` fills them in.
 */
export function listCommunityBrushes(
  options: { withPreviews?: boolean; newest?: number } = {},
  client: SupabaseClient = backend,
): Promise<CommunityBrush[]> {
  return brushes.listCommunity(client, options.withPreviews ? '*' : COMMUNITY_COLUMNS, options.newest);
}

/** The stored previews of the given community brushes, by id (unreadable ones left out). */
export function loadCommunityPreviews(ids: string[], client: SupabaseClient = backend): Promise<Map<string, string>> {
  return brushes.loadColumn(client, 'preview_data_url', ids, pictureUrl);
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
  const existing = await brushes.findShared(client, user, draft.localBrushId, 'id');
  if (existing) {
    const { data, error } = await client
      .from('community_brushes')
      .update({ ...fields, updated_at: now() })
      .eq('id', existing.id as string)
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

export function unpublishBrush(communityBrushId: string, client: SupabaseClient = backend): Promise<Partial<Failure>> {
  return brushes.unpublish(client, communityBrushId);
}

export function recordBrushDownload(
  communityBrushId: string,
  client: SupabaseClient = backend,
): Promise<{ downloadsCount: number; alreadyRecorded?: boolean } | Failure> {
  return brushes.recordDownload(client, communityBrushId);
}

export function toggleBrushHeart(
  communityBrushId: string,
  client: SupabaseClient = backend,
): Promise<{ hearted: boolean; heartsCount: number; error?: string }> {
  return brushes.toggleHeart(client, communityBrushId);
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
  const [hearts, downloads] = await Promise.all([brushes.countRows(client, HEARTS, ids), brushes.countRows(client, DOWNLOADS, ids)]);
  const sum = (m: Map<string, number>) => [...m.values()].reduce((a, b) => a + b, 0);
  return { totalHearts: sum(hearts), totalDownloads: sum(downloads) };
}
