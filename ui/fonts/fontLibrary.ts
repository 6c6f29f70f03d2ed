// The font library and the community catalogue over the backend client: every read and
// write of `user_fonts`, `community_fonts` and their likes and downloads. Mutations answer
// with a result record carrying the backend's message; listings answer empty.
import type { SupabaseClient, User } from '@supabase/supabase-js';
import { clippedText } from '../brushes/brushRecords';
import { backend } from '../services/backend';
import {
  communityFontFromRow,
  countByFont,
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

export const NOT_AUTHENTICATED = 'Not authenticated';
export const NAME_REQUIRED = 'Font name is required.';
export const STYLE_REQUIRED = 'Choose whether this font is serif, sans serif, or decorative.';
export const NAME_WITH_MARKUP = 'Font names cannot contain < or >.';
const HEARTS = 'community_font_hearts';
const DOWNLOADS = 'community_font_downloads';
// Ids travel in the address of a request; the server reads at most 64 KiB of header.
const IDS_PER_REQUEST = 200;
// A file is up to 11 MB of text: fetch few at a time so one page of previews stays small.
const FILES_PER_REQUEST = 8;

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

/** A font's name as it may be stored, or the message saying why it may not. */
function checkedName(value: string): { name: string } | Failure {
  const name = clippedText(value, MAX_FONT_NAME);
  if (!name) return { error: NAME_REQUIRED };
  if (/[<>]/.test(name)) return { error: NAME_WITH_MARKUP };
  return { name };
}

async function countRows(client: SupabaseClient, table: string, ids: string[]): Promise<Map<string, number>> {
  const counts = new Map<string, number>();
  const answers = await Promise.all(
    chunks([...new Set(ids)], IDS_PER_REQUEST).map((part) => client.from(table).select('font_id').in('font_id', part)),
  );
  for (const { data, error } of answers) {
    if (error || !data) continue;
    for (const [key, n] of countByFont(data as Array<{ font_id: unknown }>)) counts.set(key, (counts.get(key) ?? 0) + n);
  }
  return counts;
}

async function countOne(client: SupabaseClient, table: string, fontId: string): Promise<number> {
  const { count } = await client.from(table).select('font_id', { count: 'exact', head: true }).eq('font_id', fontId);
  return count ?? 0;
}

export function notifyUserFontsUpdated(): void {
  window.dispatchEvent(new Event(USER_FONTS_UPDATED));
}

/** The user's fonts, newest change first, with the counts of the shared ones. */
export async function listUserFonts(client: SupabaseClient = backend): Promise<UserFont[]> {
  const user = await signedInUser(client);
  if (!user) return [];
  try {
    const { data, error } = await client.from('user_fonts').select('*').eq('user_id', user.id).order('updated_at', { ascending: false });
    if (error || !data) return [];
    const fonts = (data as Row[]).map(userFontFromRow);
    const published = fonts.flatMap((f) => (f.communityFontId ? [f.communityFontId] : []));
    const [hearts, downloads] = await Promise.all([countRows(client, HEARTS, published), countRows(client, DOWNLOADS, published)]);
    for (const font of fonts) {
      if (!font.communityFontId) continue;
      font.communityHeartsCount = hearts.get(font.communityFontId) ?? 0;
      font.communityDownloadsCount = downloads.get(font.communityFontId) ?? 0;
    }
    return fonts;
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

export async function deleteUserFont(id: string, client: SupabaseClient = backend): Promise<Partial<Failure>> {
  const user = await signedInUser(client);
  if (!user) return { error: NOT_AUTHENTICATED };
  const { error } = await client.from('user_fonts').delete().eq('id', id).eq('user_id', user.id);
  return error ? { error: error.message } : {};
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
  const { data: saved } = await client
    .from('user_fonts')
    .select('*')
    .eq('user_id', user.id)
    .eq('source_community_font_id', draft.communityFontId)
    .limit(1)
    .maybeSingle();
  if (saved) return { font: userFontFromRow(saved as Row), alreadySaved: true };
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
export async function listCommunityFonts(client: SupabaseClient = backend): Promise<CommunityFont[]> {
  const user = await signedInUser(client);
  if (!user) return [];
  try {
    const { data, error } = await client.from('community_fonts').select(COMMUNITY_COLUMNS).order('created_at', { ascending: false });
    if (error || !data) return [];
    const fonts = (data as unknown as Row[]).map(communityFontFromRow);
    // The stored counters are the database's own, recounted from the like and download
    // rows on every change under the font row's lock; counting the rows again here would
    // cost two requests per 200 fonts and find the same numbers.
    const [liked] = await Promise.all([client.from(HEARTS).select('font_id').eq('user_id', user.id), refreshAuthors(client, fonts)]);
    const mine = new Set(((liked.data ?? []) as Array<{ font_id: unknown }>).map((r) => String(r.font_id)));
    for (const font of fonts) font.hearted = mine.has(font.id);
    return fonts;
  } catch {
    return [];
  }
}

async function refreshAuthors(client: SupabaseClient, fonts: CommunityFont[]): Promise<void> {
  const authors = [...new Set(fonts.map((f) => f.userId))];
  const answers = await Promise.all(
    chunks(authors, IDS_PER_REQUEST).map((part) => client.from('users').select('id, display_name, avatar_url').in('id', part)),
  );
  const found = new Map<string, Row>();
  for (const { data } of answers) for (const row of (data ?? []) as Row[]) found.set(String(row.id), row);
  for (const font of fonts) {
    const author = found.get(font.userId);
    if (!author) continue;
    const shown = communityFontFromRow({ author_display_name: author.display_name, author_avatar_url: author.avatar_url });
    if (shown.authorDisplayName) font.authorDisplayName = shown.authorDisplayName;
    if (author.avatar_url !== null && shown.authorAvatarUrl) font.authorAvatarUrl = shown.authorAvatarUrl;
  }
}

/** The files of the given community fonts, by id (unusable ones left out). */
export async function loadCommunityFontFiles(ids: string[], client: SupabaseClient = backend): Promise<Map<string, string>> {
  const out = new Map<string, string>();
  const answers = await Promise.all(
    chunks([...new Set(ids)], FILES_PER_REQUEST).map((part) => client.from('community_fonts').select('id, file_url').in('id', part)),
  );
  for (const { data } of answers) {
    for (const row of (data ?? []) as Row[]) {
      const file = fontFileUrl(row.file_url);
      if (file) out.set(String(row.id), file);
    }
  }
  return out;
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
  const { data: existing } = await client
    .from('community_fonts')
    .select('id')
    .eq('user_id', user.id)
    .eq('local_font_id', draft.localFontId)
    .limit(1)
    .maybeSingle();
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
  let font: CommunityFont;
  if (existing) {
    const { data, error } = await client
      .from('community_fonts')
      .update(record)
      .eq('id', (existing as Row).id as string)
      .eq('user_id', user.id)
      .select(COMMUNITY_COLUMNS)
      .single();
    if (error || !data) return { error: error?.message || 'Failed to update font.' };
    font = communityFontFromRow(data as unknown as Row);
  } else {
    const { data, error } = await client
      .from('community_fonts')
      .insert({ ...record, user_id: user.id, local_font_id: draft.localFontId })
      .select(COMMUNITY_COLUMNS)
      .single();
    if (error || !data) return { error: error?.message || 'Failed to publish font.' };
    font = { ...communityFontFromRow(data as unknown as Row), heartsCount: 0, downloadsCount: 0 };
  }
  await client.from('user_fonts').update({ font_style: style, updated_at: at }).eq('id', draft.localFontId).eq('user_id', user.id);
  return { font: { ...font, hearted: false } };
}

export async function unpublishFont(communityFontId: string, client: SupabaseClient = backend): Promise<Partial<Failure>> {
  const user = await signedInUser(client);
  if (!user) return { error: NOT_AUTHENTICATED };
  const { error } = await client.from('community_fonts').delete().eq('id', communityFontId);
  if (error) return { error: error.message };
  await client
    .from('user_fonts')
    .update({ community_font_id: null, updated_at: now() })
    .eq('community_font_id', communityFontId)
    .eq('user_id', user.id);
  return {};
}

export async function recordFontDownload(
  communityFontId: string,
  client: SupabaseClient = backend,
): Promise<{ downloadsCount: number; alreadyRecorded?: boolean } | Failure> {
  const user = await signedInUser(client);
  if (!user) return { error: NOT_AUTHENTICATED };
  const { error } = await client.from(DOWNLOADS).insert({ font_id: communityFontId, user_id: user.id });
  const downloadsCount = await countOne(client, DOWNLOADS, communityFontId);
  // Only the author may write the row; the database keeps the column itself either way.
  await client.from('community_fonts').update({ downloads_count: downloadsCount }).eq('id', communityFontId);
  if (error?.code === '23505') return { downloadsCount, alreadyRecorded: true };
  if (error) return { error: error.message };
  return { downloadsCount };
}

export async function toggleFontHeart(
  communityFontId: string,
  client: SupabaseClient = backend,
): Promise<{ hearted: boolean; heartsCount: number; error?: string }> {
  const user = await signedInUser(client);
  if (!user) return { hearted: false, heartsCount: 0, error: NOT_AUTHENTICATED };
  const { data: like } = await client.from(HEARTS).select('font_id').eq('font_id', communityFontId).eq('user_id', user.id).maybeSingle();
  const settle = async (hearted: boolean, error?: string) => {
    const heartsCount = await countOne(client, HEARTS, communityFontId);
    if (!error) await client.from('community_fonts').update({ hearts_count: heartsCount }).eq('id', communityFontId);
    return error ? { hearted, heartsCount, error } : { hearted, heartsCount };
  };
  if (like) {
    const { error } = await client.from(HEARTS).delete().eq('font_id', communityFontId).eq('user_id', user.id);
    return error ? settle(true, error.message) : settle(false);
  }
  const { error } = await client.from(HEARTS).insert({ font_id: communityFontId, user_id: user.id });
  // A like that already exists (another window was quicker) is the state the user asked for.
  if (error?.code === '23505') return settle(true);
  return error ? settle(false, error.message) : settle(true);
}
