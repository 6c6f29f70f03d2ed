import { describe, expect, it } from 'vitest';
import {
  communityBrushFromRow,
  countValue,
  duplicateName,
  formatCount,
  initialsOf,
  isOfficialName,
  pictureUrl,
  rankArtists,
  readStoredBrushSettings,
  sortArtists,
  sortCommunity,
  userBrushFromRow,
} from './brushRecords';
import { selectedOfferedBrush } from '../editor/offeredBrushes';

describe('stored brush records', () => {
  it.each([
    [{ spacing: 40, size: 90, hardness: 5, opacity: 20, color: '#f00', taperInput: 'pressure', futureKey: 1 }, { spacing: 40, futureKey: 1 }],
    ['{"spacing": 12, "size": 3}', { spacing: 12 }],
    ['not json', {}],
    [null, {}],
    [[1, 2], {}],
    [7, {}],
  ])('%j reads as %j', (raw, expected) => {
    expect(readStoredBrushSettings(raw)).toEqual(expected);
  });

  it('maps a row to the application form, tolerating missing columns', () => {
    expect(userBrushFromRow({ id: 'b1', name: 'Ink', settings: { size: 3 }, community_brush_id: 'c1' })).toEqual({
      id: 'b1',
      name: 'Ink',
      description: '',
      settings: {},
      previewDataUrl: null,
      imageTextureDataUrl: null,
      communityBrushId: 'c1',
      sourceCommunityBrushId: null,
      authorDisplayName: null,
    });
  });

  it('keeps the chosen brush while offered, else falls back to the first, else none', () => {
    const offered = [userBrushFromRow({ id: 'a' }), userBrushFromRow({ id: 'b' })];
    expect(selectedOfferedBrush(offered, 'b')?.id).toBe('b');
    expect(selectedOfferedBrush(offered, 'gone')?.id).toBe('a');
    expect(selectedOfferedBrush(offered, null)?.id).toBe('a');
    expect(selectedOfferedBrush([], 'a')).toBeNull();
  });
});

describe('community rows from other people', () => {
  it('reads hostile fields as safe values and keeps the row usable', () => {
    const brush = communityBrushFromRow({
      id: 'c1',
      user_id: 'u1',
      name: `  <b>${'x'.repeat(10000)}</b>`,
      description: { nested: { deeper: true } },
      settings: '{"spacing": "12", "size": 90}',
      preview_data_url: 'data:text/html;base64,PHNjcmlwdD4=',
      author_display_name: null,
      author_avatar_url: 'javascript:alert(1)',
      hearts_count: 'NaN',
      downloads_count: '42',
      created_at: 'yesterday',
    });
    expect(brush.name).toHaveLength(80);
    expect(brush.name.startsWith('<b>x')).toBe(true);
    expect(brush.description).toBe('');
    expect(brush.settings).toEqual({ spacing: '12' });
    expect([brush.previewDataUrl, brush.authorAvatarUrl, brush.authorDisplayName]).toEqual([null, null, '']);
    expect([brush.heartsCount, brush.downloadsCount]).toEqual([0, 42]);
    expect(Number.isNaN(Date.parse(brush.createdAt))).toBe(false);
  });

  it.each([
    [-3, 0],
    [Infinity, 0],
    [2.7, 2],
    ['7', 7],
    ['', 0],
    [{ n: 1 }, 0],
  ])('count %j reads as %j', (raw, expected) => {
    expect(countValue(raw)).toBe(expected);
  });

  it('accepts only bounded picture data URLs as previews', () => {
    expect(pictureUrl('data:image/png;base64,iVBORw0KGgo=')).toBe('data:image/png;base64,iVBORw0KGgo=');
    expect(pictureUrl('data:image/svg+xml;base64,PHN2Zz4=')).toBeNull();
    expect(pictureUrl(`data:image/png;base64,${'A'.repeat(3 * 1024 * 1024)}`)).toBeNull();
  });
});

describe('counts, names and rankings', () => {
  it.each([
    [999, '999'],
    [1000, '1k'],
    [1530, '1.5k'],
    [12000, '12k'],
  ])('%d shows as %s', (n, shown) => {
    expect(formatCount(n)).toBe(shown);
  });

  it.each([
    ['Ink', 'Ink (copy)'],
    ['Ink (copy)', 'Ink (copy)'],
    ['  ', 'Brush (copy)'],
  ])('duplicating %j gives %j', (name, copy) => {
    expect(duplicateName(name)).toBe(copy);
  });

  it.each([
    ['Pennymoth', true],
    ['  pennyMOTH ', true],
    ['Penny moth', false],
    ['Pennymoth2', false],
  ])('%j official: %s', (name, official) => {
    expect(isOfficialName(name)).toBe(official);
  });

  it.each([
    ['ada lovelace', 'AL'],
    ['  ada  ', 'A'],
    ['', '?'],
  ])('initials of %j are %s', (name, initials) => {
    expect(initialsOf(name)).toBe(initials);
  });

  const item = (userId: string, name: string, hearts: number, downloads: number, createdAt: string) =>
    ({ ...communityBrushFromRow({ id: `${userId}-${createdAt}`, user_id: userId, author_display_name: name, created_at: createdAt }), heartsCount: hearts, downloadsCount: downloads });

  it('ranks artists by summed likes, then downloads, then name, and re-sorts by downloads', () => {
    const items = [
      item('u1', 'Zed', 3, 0, '2024-01-01'),
      item('u2', 'Amy', 1, 9, '2024-01-02'),
      item('u2', 'Amy', 2, 0, '2024-01-03'),
      item('u3', '', 3, 9, '2024-01-04'),
    ];
    const ranked = rankArtists(items);
    expect(ranked.map((a) => [a.displayName, a.totalHearts, a.totalDownloads, a.brushCount])).toEqual([
      ['Amy', 3, 9, 2],
      ['Artist', 3, 9, 1],
      ['Zed', 3, 0, 1],
    ]);
    expect(sortArtists(ranked, 'downloads').map((a) => a.displayName)).toEqual(['Amy', 'Artist', 'Zed']);
  });

  it('sorts the community by newest, likes or downloads, ties going to the newest', () => {
    const items = [item('a', 'A', 5, 1, '2024-01-01'), item('b', 'B', 5, 1, '2024-03-01'), item('c', 'C', 1, 7, '2024-02-01')];
    expect(sortCommunity(items, 'newest').map((b) => b.userId)).toEqual(['b', 'c', 'a']);
    expect(sortCommunity(items, 'likes').map((b) => b.userId)).toEqual(['b', 'a', 'c']);
    expect(sortCommunity(items, 'downloads').map((b) => b.userId)).toEqual(['c', 'b', 'a']);
  });
});
