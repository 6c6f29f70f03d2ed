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

/** How many rows name each brush id (likes or downloads). */
export function countByBrush(rows: Array<{ brush_id: unknown }>): Map<string, number> {
  const counts = new Map<string, number>();
  for (const row of rows) {
    const id = String(row.brush_id);
    counts.set(id, (counts.get(id) ?? 0) + 1);
  }
  return counts;
}

