import { describe, expect, it } from 'vitest';
import { countByBrush, readStoredBrushSettings, userBrushFromRow } from './brushRecords';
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

  it('counts likes or downloads per brush', () => {
    expect([...countByBrush([{ brush_id: 'a' }, { brush_id: 'b' }, { brush_id: 'a' }])]).toEqual([
      ['a', 2],
      ['b', 1],
    ]);
  });

  it('keeps the chosen brush while offered, else falls back to the first, else none', () => {
    const offered = [userBrushFromRow({ id: 'a' }), userBrushFromRow({ id: 'b' })];
    expect(selectedOfferedBrush(offered, 'b')?.id).toBe('b');
    expect(selectedOfferedBrush(offered, 'gone')?.id).toBe('a');
    expect(selectedOfferedBrush(offered, null)?.id).toBe('a');
    expect(selectedOfferedBrush([], 'a')).toBeNull();
  });
});
