import { describe, expect, it } from 'vitest';
import { attachmentFileError, formatCount, photoFileError, sameDisplayName } from './accountRules';
import { storedSize } from './photo';

describe('account rules', () => {
  it.each([
    [0, '0'],
    [999, '999'],
    [1000, '1k'],
    [1049, '1k'],
    [1250, '1.3k'],
    [12345, '12.3k'],
  ])('count %i reads %s', (n, text) => expect(formatCount(n)).toBe(text));

  it('compares names ignoring case, outer and repeated spaces', () => {
    expect(sameDisplayName('  Ada   Lovelace ', 'ada lovelace')).toBe(true);
    expect(sameDisplayName('Ada Lovelace', 'AdaLovelace')).toBe(false);
  });

  it.each([
    [photoFileError, { type: 'image/png', size: 1048576 }, null],
    [photoFileError, { type: 'image/png', size: 1048577 }, 'Image must be 1 MB or smaller.'],
    [photoFileError, { type: 'text/html', size: 10 }, 'Please choose an image file.'],
    [attachmentFileError, { type: 'image/gif', size: 5242880 }, null],
    [attachmentFileError, { type: 'image/gif', size: 5242881 }, 'Image must be 5 MB or smaller.'],
    [attachmentFileError, { type: '', size: 1 }, 'Please choose an image file.'],
  ] as const)('%o refuses %o with %s', (check, file, want) => expect(check(file)).toBe(want));

  it('stores photos at most 256 px a side, never enlarged', () => {
    expect(storedSize(4000, 1000)).toEqual({ width: 256, height: 64 });
    expect(storedSize(100, 50)).toEqual({ width: 100, height: 50 });
    expect(storedSize(5000, 1)).toEqual({ width: 256, height: 1 });
  });
});
