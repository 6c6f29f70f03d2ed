// Font rows in application form; no backend access here. Community rows are
// written by other people's clients, so every field is read as if it could be
// anything: one odd row can neither break a list nor hand the page a file that
// is not an inline font.
import { avatarUrl, clippedText, countValue, sortArtists, tallyArtists } from '../brushes/brushRecords';

export const USER_FONTS_UPDATED = 'pennymoth:user-fonts-updated';

export type FontStyle = 'serif' | 'sans' | 'decorative';

export const FONT_STYLES: ReadonlyArray<{ id: FontStyle; label: string; short: string }> = [
  { id: 'serif', label: 'Serif', short: 'Serif' },
  { id: 'sans', label: 'Sans serif', short: 'Sans' },
  { id: 'decorative', label: 'Decorative', short: 'Decorative' },
];

export const MAX_FONT_NAME = 80;
export const MAX_FONT_DESCRIPTION = 500;
// 8 MB as base64 plus room for the data URL's header.
const MAX_FILE_URL_CHARS = Math.ceil(8388608 / 3) * 4 + 64;
const FONT_URL = /^data:(font\/[a-z0-9.+-]+|application\/[a-z0-9.+-]+);base64,[A-Za-z0-9+/]*={0,2}$/i;

export function isFontStyle(value: unknown): value is FontStyle {
  return value === 'serif' || value === 'sans' || value === 'decorative';
}

export function normalizeFontStyle(value: unknown): FontStyle {
  return isFontStyle(value) ? value : 'sans';
}

/** The style's label; an unknown value is shown as itself. */
export function fontStyleLabel(value: string): string {
  return FONT_STYLES.find((s) => s.id === value)?.label ?? value;
}

/** An inline font file fit to hand to the browser, else null. */
export function fontFileUrl(value: unknown): string | null {
  return typeof value === 'string' && value.length <= MAX_FILE_URL_CHARS && FONT_URL.test(value) ? value : null;
}

export interface UserFont {
  id: string;
  name: string;
  description: string;
  fontStyle: FontStyle;
  fileUrl: string | null;
  fileKey: string;
  fileName: string | null;
  communityFontId: string | null;
  sourceCommunityFontId: string | null;
  authorDisplayName: string | null;
  communityHeartsCount?: number;
  communityDownloadsCount?: number;
}

export interface CommunityFont {
  id: string;
  userId: string;
  localFontId: string | null;
  name: string;
  description: string;
  fontStyle: FontStyle;
  /** Null until the file is fetched: the list is read without the files. */
  fileUrl: string | null;
  fileKey: string;
  fileName: string | null;
  authorDisplayName: string;
  authorAvatarUrl: string | null;
  heartsCount: number;
  downloadsCount: number;
  hearted: boolean;
  createdAt: string;
  updatedAt: string;
}

export interface FontArtistRanking {
  userId: string;
  displayName: string;
  avatarUrl: string | null;
  totalHearts: number;
  totalDownloads: number;
  fontCount: number;
}

function text(value: unknown): string | null {
  return typeof value === 'string' ? value : null;
}

function id(value: unknown): string | null {
  return typeof value === 'string' && value !== '' ? value : null;
}

function timestamp(value: unknown): string {
  return typeof value === 'string' && !Number.isNaN(Date.parse(value)) ? value : new Date(0).toISOString();
}

export function userFontFromRow(row: Record<string, unknown>): UserFont {
  return {
    id: String(row.id),
    name: clippedText(row.name, MAX_FONT_NAME),
    description: clippedText(row.description, MAX_FONT_DESCRIPTION),
    fontStyle: normalizeFontStyle(row.font_style),
    fileUrl: fontFileUrl(row.file_url),
    fileKey: clippedText(row.file_key, 200),
    fileName: text(row.file_name) === null ? null : clippedText(row.file_name, 255),
    communityFontId: id(row.community_font_id),
    sourceCommunityFontId: id(row.source_community_font_id),
    authorDisplayName: text(row.author_display_name) === null ? null : clippedText(row.author_display_name, MAX_FONT_NAME),
  };
}

export function communityFontFromRow(row: Record<string, unknown>): CommunityFont {
  return {
    id: String(row.id),
    userId: String(row.user_id),
    localFontId: id(row.local_font_id),
    name: clippedText(row.name, MAX_FONT_NAME),
    description: clippedText(row.description, MAX_FONT_DESCRIPTION),
    fontStyle: normalizeFontStyle(row.font_style),
    fileUrl: fontFileUrl(row.file_url),
    fileKey: clippedText(row.file_key, 200),
    fileName: text(row.file_name) === null ? null : clippedText(row.file_name, 255),
    authorDisplayName: clippedText(row.author_display_name, MAX_FONT_NAME),
    authorAvatarUrl: avatarUrl(row.author_avatar_url),
    heartsCount: countValue(row.hearts_count),
    downloadsCount: countValue(row.downloads_count),
    hearted: false,
    createdAt: timestamp(row.created_at),
    updatedAt: timestamp(row.updated_at),
  };
}

/** How many rows name each font id (likes or downloads). */
export function countByFont(rows: Array<{ font_id: unknown }>): Map<string, number> {
  const counts = new Map<string, number>();
  for (const row of rows) {
    const key = String(row.font_id);
    counts.set(key, (counts.get(key) ?? 0) + 1);
  }
  return counts;
}

/** Artists of the given community fonts: most liked first, then most downloaded, then by name. */
export function rankFontArtists(items: CommunityFont[]): FontArtistRanking[] {
  return tallyArtists(items).map(({ count, ...artist }) => ({ ...artist, fontCount: count }));
}

export function sortFontArtists(artists: FontArtistRanking[], metric: 'likes' | 'downloads'): FontArtistRanking[] {
  return sortArtists(artists, metric);
}
