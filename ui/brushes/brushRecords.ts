// Brush rows of the user's library in application form; no backend access here.

export const USER_BRUSHES_UPDATED = 'pennymoth:user-brushes-updated';

export interface UserBrush {
  id: string;
  name: string;
  description: string;
  settings: Record<string, unknown>;
  previewDataUrl: string | null;
  imageTextureDataUrl: string | null;
  communityBrushId: string | null;
  sourceCommunityBrushId: string | null;
  authorDisplayName: string | null;
  communityHeartsCount?: number;
  communityDownloadsCount?: number;
}

// Size, hardness, opacity, colour and taper input belong to each use of a brush, never to
// the stored brush: a record that carries them must not override the toolbar.
const PER_USE_KEYS = ['size', 'hardness', 'opacity', 'color', 'taperInput'];

/**
 * A stored brush record as the brush's definition. The core normalises the rest when the
 * brush is used, and keys it does not know survive untouched.
 */
export function readStoredBrushSettings(raw: unknown): Record<string, unknown> {
  let value = raw;
  if (typeof value === 'string') {
    try {
      value = JSON.parse(value);
    } catch {
      value = {};
    }
  }
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return {};
  const rest: Record<string, unknown> = { ...(value as Record<string, unknown>) };
  for (const key of PER_USE_KEYS) delete rest[key];
  return rest;
}

function text(value: unknown): string | null {
  return typeof value === 'string' ? value : null;
}

export function userBrushFromRow(row: Record<string, unknown>): UserBrush {
  return {
    id: String(row.id),
    name: text(row.name) ?? '',
    description: text(row.description) ?? '',
    settings: readStoredBrushSettings(row.settings),
    previewDataUrl: text(row.preview_data_url),
    imageTextureDataUrl: text(row.image_texture_data_url),
    communityBrushId: text(row.community_brush_id),
    sourceCommunityBrushId: text(row.source_community_brush_id),
    authorDisplayName: text(row.author_display_name),
  };
}

// Community rows are written by other people's clients: every field is read as if it
// could be anything, so one odd row can neither break the list nor pass off markup,
// oversized text or a non-picture as a preview.
export const MAX_BRUSH_NAME = 80;
export const MAX_BRUSH_DESCRIPTION = 500;
const MAX_PREVIEW_CHARS = 2 * 1024 * 1024;
const PICTURE_URL = /^data:image\/(png|jpeg|webp);base64,[A-Za-z0-9+/=]*$/;

export interface CommunityBrush {
  id: string;
  userId: string;
  localBrushId: string | null;
  name: string;
  description: string;
  settings: Record<string, unknown>;
  previewDataUrl: string | null;
  authorDisplayName: string;
  authorAvatarUrl: string | null;
  heartsCount: number;
  downloadsCount: number;
  hearted: boolean;
  createdAt: string;
  updatedAt: string;
}

export interface ArtistRanking {
  userId: string;
  displayName: string;
  avatarUrl: string | null;
  totalHearts: number;
  totalDownloads: number;
  brushCount: number;
}

/** Text of at most `max` characters with runs of white space made single spaces. */
export function clippedText(value: unknown, max: number): string {
  if (typeof value !== 'string') return '';
  return Array.from(value.replace(/\s+/g, ' ').trim()).slice(0, max).join('').trim();
}

/** A non-negative whole count; numbers as text are read, anything else is 0. */
export function countValue(value: unknown): number {
  const n = typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN;
  return Number.isFinite(n) && n > 0 ? Math.floor(n) : 0;
}

/** A picture data URL fit to show as a preview, else null. */
export function pictureUrl(value: unknown): string | null {
  return typeof value === 'string' && value.length <= MAX_PREVIEW_CHARS && PICTURE_URL.test(value) ? value : null;
}

/** An avatar address that loads a picture and nothing else. */
export function avatarUrl(value: unknown): string | null {
  if (typeof value !== 'string' || value.length > 2048) return null;
  if (pictureUrl(value)) return value;
  try {
    const url = new URL(value);
    return url.protocol === 'https:' || url.protocol === 'http:' ? url.href : null;
  } catch {
    return null;
  }
}

function timestamp(value: unknown): string {
  return typeof value === 'string' && !Number.isNaN(Date.parse(value)) ? value : new Date(0).toISOString();
}

export function communityBrushFromRow(row: Record<string, unknown>): CommunityBrush {
  return {
    id: String(row.id),
    userId: String(row.user_id),
    localBrushId: text(row.local_brush_id),
    name: clippedText(row.name, MAX_BRUSH_NAME),
    description: clippedText(row.description, MAX_BRUSH_DESCRIPTION),
    settings: readStoredBrushSettings(row.settings),
    previewDataUrl: pictureUrl(row.preview_data_url),
    authorDisplayName: clippedText(row.author_display_name, MAX_BRUSH_NAME),
    authorAvatarUrl: avatarUrl(row.author_avatar_url),
    heartsCount: countValue(row.hearts_count),
    downloadsCount: countValue(row.downloads_count),
    hearted: false,
    createdAt: timestamp(row.created_at),
    updatedAt: timestamp(row.updated_at),
  };
}

export function artistFromRow(row: Record<string, unknown>): ArtistRanking {
  return {
    userId: String(row.user_id),
    displayName: clippedText(row.display_name, MAX_BRUSH_NAME) || 'Artist',
    avatarUrl: avatarUrl(row.avatar_url),
    totalHearts: countValue(row.total_hearts),
    totalDownloads: countValue(row.total_downloads),
    brushCount: countValue(row.brush_count),
  };
}

/** Counts on cards and rows: 1530 → "1.5k", 12000 → "12k", 999 → "999". */
export function formatCount(value: number): string {
  if (value >= 1000) return `${(value / 1000).toFixed(1).replace(/\.0$/, '')}k`;
  return String(Math.floor(value));
}

const byName = (a: string, b: string) => a.localeCompare(b);

/** One artist's totals over the community items they shared. */
export interface ArtistTotals {
  userId: string;
  displayName: string;
  avatarUrl: string | null;
  totalHearts: number;
  totalDownloads: number;
  /** How many of the items are theirs. */
  count: number;
}

type SharedItem = Pick<CommunityBrush, 'userId' | 'authorDisplayName' | 'authorAvatarUrl' | 'heartsCount' | 'downloadsCount'>;

/** Artists of the given community items (brushes or fonts), most liked first. */
export function tallyArtists(items: readonly SharedItem[]): ArtistTotals[] {
  const artists = new Map<string, ArtistTotals>();
  for (const item of items) {
    let artist = artists.get(item.userId);
    if (!artist) {
      artist = {
        userId: item.userId,
        displayName: item.authorDisplayName || 'Artist',
        avatarUrl: item.authorAvatarUrl,
        totalHearts: 0,
        totalDownloads: 0,
        count: 0,
      };
      artists.set(item.userId, artist);
    }
    artist.totalHearts += item.heartsCount;
    artist.totalDownloads += item.downloadsCount;
    artist.count += 1;
  }
  return sortArtists([...artists.values()], 'likes');
}

/** Artists of the given community brushes, most liked first. */
export function rankArtists(items: CommunityBrush[]): ArtistRanking[] {
  return tallyArtists(items).map(({ count, ...artist }) => ({ ...artist, brushCount: count }));
}

export type LeaderboardMetric = 'likes' | 'downloads';

type Ranked = Pick<ArtistTotals, 'displayName' | 'totalHearts' | 'totalDownloads'>;

/** By the chosen metric, then the other one, then by name. */
export function sortArtists<T extends Ranked>(artists: readonly T[], metric: LeaderboardMetric): T[] {
  const [first, second] =
    metric === 'likes'
      ? [(a: Ranked) => a.totalHearts, (a: Ranked) => a.totalDownloads]
      : [(a: Ranked) => a.totalDownloads, (a: Ranked) => a.totalHearts];
  return [...artists].sort((a, b) => first(b) - first(a) || second(b) - second(a) || byName(a.displayName, b.displayName));
}

export type CommunitySort = 'newest' | 'likes' | 'downloads';

type CommunityItem = Pick<CommunityBrush, 'createdAt' | 'heartsCount' | 'downloadsCount'>;

/** Community items in the chosen order; fonts share the brushes' ordering. */
export function sortCommunity<T extends CommunityItem>(items: T[], sort: CommunitySort): T[] {
  const newest = (a: T, b: T) => Date.parse(b.createdAt) - Date.parse(a.createdAt);
  const compare =
    sort === 'newest'
      ? newest
      : sort === 'likes'
        ? (a: T, b: T) => b.heartsCount - a.heartsCount || b.downloadsCount - a.downloadsCount || newest(a, b)
        : (a: T, b: T) => b.downloadsCount - a.downloadsCount || b.heartsCount - a.heartsCount || newest(a, b);
  return [...items].sort(compare);
}

/** The official account's name, however it is spaced or cased. */
export function isOfficialName(name: string | null | undefined): boolean {
  return (name ?? '').trim().replace(/\s+/g, ' ').toLowerCase() === 'pennymoth';
}

/** The first letters of a name's first and last word, one for a single word; "?" for none. */
export function initialsOf(name: string | null | undefined): string {
  const words = (name ?? '').trim().split(/\s+/).filter(Boolean);
  if (words.length === 0) return '?';
  const letter = (word: string | undefined) => Array.from(word ?? '')[0] ?? '';
  return (words.length === 1 ? letter(words[0]) : letter(words[0]) + letter(words[words.length - 1])).toUpperCase();
}

/** The copy's name when duplicating a brush. */
export function duplicateName(name: string): string {
  const base = name.trim() || 'Brush';
  return base.endsWith(' (copy)') ? base : `${base} (copy)`;
}
