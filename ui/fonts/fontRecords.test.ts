import { describe, expect, it } from 'vitest';
import { communityFontFromRow, fontStyleLabel, rankFontArtists, sortFontArtists, userFontFromRow, type CommunityFont } from './fontRecords';

describe('font rows from other people', () => {
  it('keeps only what is safe to show and hand to the browser', () => {
    const font = communityFontFromRow({
      id: 'c1',
      user_id: 'u1',
      name: `  Big\n\tSerif ${'x'.repeat(200)}`,
      font_style: 'script',
      file_url: 'https://tracker.example/font.ttf',
      author_avatar_url: 'javascript:alert(1)',
      hearts_count: '3',
      downloads_count: -4,
      created_at: 'never',
    });
    expect(font.name).toHaveLength(80);
    expect(font.name.startsWith('Big Serif x')).toBe(true);
    expect(font).toMatchObject({ fontStyle: 'sans', fileUrl: null, authorAvatarUrl: null, heartsCount: 3, downloadsCount: 0 });
    expect(font.createdAt).toBe(new Date(0).toISOString());
  });

  it('reads an inline font file and a missing style', () => {
    const cases: Array<[unknown, string | null]> = [
      ['data:font/woff2;base64,d09GMgABAAA=', 'data:font/woff2;base64,d09GMgABAAA='],
      ['data:application/octet-stream;base64,AAEAAA==', 'data:application/octet-stream;base64,AAEAAA=='],
      ['data:font/ttf;base64,AAEA")url(https://x', null],
      ['data:text/html;base64,PHA+', null],
      [42, null],
    ];
    for (const [value, read] of cases) expect(userFontFromRow({ id: 'f', file_url: value }).fileUrl).toBe(read);
    expect(userFontFromRow({ id: 'f' })).toMatchObject({ fontStyle: 'sans', communityFontId: null, name: '' });
  });

  it('labels known styles and shows an unknown one as itself', () => {
    expect(['serif', 'sans', 'decorative', 'script'].map(fontStyleLabel)).toEqual(['Serif', 'Sans serif', 'Decorative', 'script']);
  });
});

describe('font leaderboard', () => {
  const item = (userId: string, name: string, hearts: number, downloads: number) =>
    ({ ...communityFontFromRow({ id: `${userId}${hearts}${downloads}`, user_id: userId, author_display_name: name }), heartsCount: hearts, downloadsCount: downloads }) as CommunityFont;

  it('sums each artist\'s fonts and orders by the chosen metric, then by name', () => {
    const items = [item('a', 'Ann', 1, 5), item('a', 'Ann', 2, 0), item('b', 'Bo', 3, 1), item('c', '', 0, 6)];
    const ranked = rankFontArtists(items);
    expect(ranked.map((r) => [r.displayName, r.totalHearts, r.totalDownloads, r.fontCount])).toEqual([
      ['Ann', 3, 5, 2],
      ['Bo', 3, 1, 1],
      ['Artist', 0, 6, 1],
    ]);
    expect(sortFontArtists(ranked, 'downloads').map((r) => r.displayName)).toEqual(['Artist', 'Ann', 'Bo']);
  });
});
