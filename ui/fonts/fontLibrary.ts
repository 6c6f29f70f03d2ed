// The font library and the community catalogue over the backend client: every read and
// write of `user_fonts`, `community_fonts` and their likes and downloads. Mutations answer
// with a result record carrying the backend's message; listings answer empty.
import type { SupabaseClient } from '@supabase/supabase-js';
import { clippedText } from '../brushes/brushRecords';
import { Catalogue, NOT_AUTHENTICATED, now, sessionUser, signedInUser, type Failure, type Row } from '../hub/catalogue';
import { backend } from '../services/backend';
import {
  communityFontFromRow,
  fontFileUrl,
  isFontStyle,
  MAX_FONT_DESCRIPTION,
  MAX_FONT_NAME,
  normalizeFontStyle,
  USER_FONTS_UPDATED,
  userFontFromRow,
  type CommunityFont,
  type FontStyle,
  type UserFont,
} from './fontRecords';

export { NOT_AUTHENTICATED };
export const NAME_REQUIRED = 'Font name is required.';
export const STYLE_REQUIRED = 'Choose whether this font is serif, sans serif, or decorative.';
export const NAME_WITH_MARKUP = 'Font names cannot contain < or >.';
// A file is up to 11 MB of text: fetch few at a time so one page of previews stays small.
const FILES_PER_REQUEST = 8;

const fonts = new Catalogue(
  {
    user: 'user_fonts',
    community: 'community_fonts',
    hearts: 'community_font_hearts',
    downloads: 'community_font_downloads',
    item: 'font_id',
    link: 'community_font_id',
    source: 'source_community_font_id',
    local: 'local_font_id',
  },
  communityFontFromRow,
);

/** A font's name as it may be stored, or the message saying why it may not. */
function checkedName(value: string): { name: string } | Failure {
  const name = clippedText(value, MAX_FONT_NAME);
  if (!name) return { error: NAME_REQUIRED };
  if (/[<>]/.test(name)) return { error: NAME_WITH_MARKUP };
  return { name };
}

export function notifyUserFontsUpdated(): void {
  window.dispatchEvent(new Event(USER_FONTS_UPDATED));
}

/** The user's fonts, newest change first, with the counts of the shared ones. */
export async function listUserFonts(client: SupabaseClient = backend): Promise<UserFont[]> {
  const user = await sessionUser(client);
  if (!user) return [];
  try {
    const { data, error } = await client.from('user_fonts').select('*').eq('user_id', user.id).order('updated_at', { ascending: false });
    if (error || !data) return [];
    return await fonts.withCommunityCounts(client, (data as Row[]).map(userFontFromRow), (f) => f.communityFontId);
  } catch {
    return [];
  }
}

export interface FontDraft {
  name: string;
  description: string;
  fontStyle: string | null;
  fileUrl: string;
  fileKey: string;
  fileName: string | null;
}

export async function saveUserFont(draft: FontDraft, client: SupabaseClient = backend): Promise<{ font: UserFont } | Failure> {
  const user = await signedInUser(client);
  if (!user) return { error: NOT_AUTHENTICATED };
  const named = checkedName(draft.name);
  if ('error' in named) return named;
  if (!isFontStyle(draft.fontStyle)) return { error: STYLE_REQUIRED };
  if (!draft.fileUrl.trim() || !draft.fileKey.trim()) return { error: 'Font file is required.' };
  const { data, error } = await client
    .from('user_fonts')
    .insert({
      user_id: user.id,
      name: named.name,
      description: clippedText(draft.description, MAX_FONT_DESCRIPTION),
      font_style: draft.fontStyle,
      file_url: draft.fileUrl,
      file_key: draft.fileKey,
      file_name: draft.fileName,
      updated_at: now(),
    })
    .select()
    .single();
  if (error || !data) return { error: error?.message || 'Failed to save font.' };
  return { font: userFontFromRow(data as Row) };
}

export function deleteUserFont(id: string, client: SupabaseClient = backend): Promise<Partial<Failure>> {
  return fonts.deleteOwn(client, id);
}

export async function linkCommunityFont(userFontId: string, communityFontId: string, client: SupabaseClient = backend): Promise<Partial<Failure>> {
  const user = await signedInUser(client);
  if (!user) return { error: NOT_AUTHENTICATED };
  const { data: local } = await client.from('user_fonts').select('font_style').eq('id', userFontId).eq('user_id', user.id).maybeSingle();
  if (!local) return { error: 'Font not found.' };
  const at = now();
  const { error } = await client
    .from('user_fonts')
    .update({ community_font_id: communityFontId, updated_at: at })
    .eq('id', userFontId)
    .eq('user_id', user.id);
  if (error) return { error: error.message };
  // The shared copy follows the style the author keeps on their own font.
  await client
    .from('community_fonts')
    .update({ font_style: normalizeFontStyle((local as Row).font_style), updated_at: at })
    .eq('id', communityFontId)
    .eq('user_id', user.id);
  return {};
}

export interface CommunityFontDraft {
  communityFontId: string;
  name: string;
  description: string;
  fontStyle: string | null;
  fileUrl: string;
  fileKey: string;
  fileName: string | null;
  authorDisplayName: string;
}

export async function addCommunityFont(
  draft: CommunityFontDraft,
  client: SupabaseClient = backend,
): Promise<{ font: UserFont; alreadySaved?: boolean } | Failure> {
  const user = await signedInUser(client);
  if (!user) return { error: NOT_AUTHENTICATED };
  const { data: source } = await client.from('community_fonts').select('user_id, font_style').eq('id', draft.communityFontId).maybeSingle();
  if (source && (source as Row).user_id === user.id) return { error: "You can't add your own font from the community tab." };
  const style = normalizeFontStyle(source ? (source as Row).font_style : draft.fontStyle);
  const saved = await fonts.findSaved(client, user, draft.communityFontId);
  if (saved) return { font: userFontFromRow(saved), alreadySaved: true };
  const { data, error } = await client
    .from('user_fonts')
    .insert({
      user_id: user.id,
      name: clippedText(draft.name, MAX_FONT_NAME),
      description: clippedText(draft.description, MAX_FONT_DESCRIPTION),
      font_style: style,
      file_url: draft.fileUrl,
      file_key: draft.fileKey,
      file_name: draft.fileName,
      source_community_font_id: draft.communityFontId,
      author_display_name: clippedText(draft.authorDisplayName, MAX_FONT_NAME) || 'Community',
    })
    .select()
    .single();
  if (error || !data) return { error: error?.message || 'Failed to save font.' };
  return { font: userFontFromRow(data as Row) };
}

// Everything the community list shows but the files, which previews fetch as they scroll in.
const COMMUNITY_COLUMNS =
  'id, user_id, local_font_id, name, description, font_style, file_key, file_name, author_display_name, author_avatar_url, hearts_count, downloads_count, created_at, updated_at';

/**
 * The community catalogue, newest first, with the user's likes and fresh counts. The
 * files are left out: each is up to 11 MB of text, so a list of hundreds would carry
 * gigabytes before the first card shows; `loadCommunityFontFiles` fetches them.
 */
export function listCommunityFonts(client: SupabaseClient = backend): Promise<CommunityFont[]> {
  return fonts.listCommunity(client, COMMUNITY_COLUMNS);
}

/** The newest `count` community fonts, as `listCommunityFonts` reads them: the first page. */
export function listNewestCommunityFonts(count: number, client: SupabaseClient = backend): Promise<CommunityFont[]> {
  return fonts.listCommunity(client, COMMUNITY_COLUMNS, count);
}

/** The files of the given community fonts, by id (unusable ones left out). */
export function loadCommunityFontFiles(ids: string[], client: SupabaseClient = backend): Promise<Map<string, string>> {
  return fonts.loadColumn(client, 'file_url', ids, fontFileUrl, FILES_PER_REQUEST);
}

export interface PublishFontDraft {
  localFontId: string;
  name: string;
  description: string;
  fontStyle?: string | null;
  fileUrl: string;
  fileKey: string;
  fileName: string | null;
  authorDisplayName: string;
  authorAvatarUrl: string | null;
}

export async function publishFont(draft: PublishFontDraft, client: SupabaseClient = backend): Promise<{ font: CommunityFont } | Failure> {
  const user = await signedInUser(client);
  if (!user) return { error: NOT_AUTHENTICATED };
  const named = checkedName(draft.name);
  if ('error' in named) return named;
  const { data: local } = await client.from('user_fonts').select('font_style').eq('id', draft.localFontId).eq('user_id', user.id).maybeSingle();
  if (!local) return { error: 'Font not found.' };
  // The stored style wins over whatever the caller passes: it is what the author chose.
  const style: FontStyle = normalizeFontStyle((local as Row).font_style);
  const existing = await fonts.findShared(client, user, draft.localFontId, 'id');
  const at = now();
  const record = {
    name: named.name,
    description: clippedText(draft.description, MAX_FONT_DESCRIPTION),
    font_style: style,
    file_url: draft.fileUrl,
    file_key: draft.fileKey,
    file_name: draft.fileName,
    author_display_name: clippedText(draft.authorDisplayName, MAX_FONT_NAME) || 'Artist',
    author_avatar_url: draft.authorAvatarUrl ?? null,
    updated_at: at,
  };
  let shared: CommunityFont;
  if (existing) {
    const { data, error } = await client
      .from('community_fonts')
      .update(record)
      .eq('id', existing.id as string)
      .eq('user_id', user.id)
      .select(COMMUNITY_COLUMNS)
      .single();
    if (error || !data) return { error: error?.message || 'Failed to update font.' };
    shared = communityFontFromRow(data as unknown as Row);
  } else {
    const { data, error } = await client
      .from('community_fonts')
      .insert({ ...record, user_id: user.id, local_font_id: draft.localFontId })
      .select(COMMUNITY_COLUMNS)
      .single();
    if (error || !data) return { error: error?.message || 'Failed to publish font.' };
    shared = { ...communityFontFromRow(data as unknown as Row), heartsCount: 0, downloadsCount: 0 };
  }
  await client.from('user_fonts').update({ font_style: style, updated_at: at }).eq('id', draft.localFontId).eq('user_id', user.id);
  return { font: { ...shared, hearted: false } };
}

export function unpublishFont(communityFontId: string, client: SupabaseClient = backend): Promise<Partial<Failure>> {
  return fonts.unpublish(client, communityFontId);
}

export function recordFontDownload(
  communityFontId: string,
  client: SupabaseClient = backend,
): Promise<{ downloadsCount: number; alreadyRecorded?: boolean } | Failure> {
  return fonts.recordDownload(client, communityFontId);
}

export function toggleFontHeart(
  communityFontId: string,
  client: SupabaseClient = backend,
): Promise<{ hearted: boolean; heartsCount: number; error?: string }> {
  return fonts.toggleHeart(client, communityFontId);
}
