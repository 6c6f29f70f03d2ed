import { describe, expect, it } from 'vitest';
import { libraryColumns } from './columns';
import { launchIdentity } from './editorLaunch';
import { layersThatFit, NOT_AN_IMAGE, parseCustomSide, referenceFileProblem, sizeAdvice, TOO_LARGE } from './newSketch';

describe('custom canvas size', () => {
  it.each([
    ['0', 1280],
    ['abc', 1280],
    ['', 1280],
    ['-5', 1],
    ['20000', 10000],
    ['640.7', 640],
    ['10000', 10000],
  ])('%j gives %d', (text, expected) => {
    expect(parseCustomSide(text, 1280)).toBe(expected);
  });
});

describe('reference picture checks', () => {
  it.each([
    [{ type: 'image/png', size: 10485760 }, null],
    [{ type: 'image/jpeg', size: 10485761 }, TOO_LARGE],
    [{ type: 'application/pdf', size: 10 }, NOT_AN_IMAGE],
    [{ type: '', size: 10 }, NOT_AN_IMAGE],
  ])('%o → %s', (file, expected) => {
    expect(referenceFileProblem(file)).toBe(expected);
  });
});

describe('library columns', () => {
  it.each([
    [500, 5, 1],
    [900, 5, 2],
    [900, 2, 2],
    [1200, 5, 5],
    [1024, 3, 3],
  ])('a %d px window with the preference %d shows %d', (width, preferred, expected) => {
    expect(libraryColumns(width, preferred)).toBe(expected);
  });
});

describe('launchIdentity', () => {
  const base = { width: 800, height: 600, sketchId: null, title: 'Untitled sketch', canvasData: null, storage: 'account' as const };
  it('prefers the live token, then the sketch id, then storage, size and reference', () => {
    expect(launchIdentity({ ...base, sketchId: 's1', liveToken: 'abc' })).toBe('live-abc');
    expect(launchIdentity({ ...base, sketchId: 's1' })).toBe('s1');
    expect(launchIdentity(base)).toBe('new-account-800x600-blank');
    expect(launchIdentity({ ...base, storage: 'computer', reference: { imageDataUrl: 'x', imageWidth: 1, imageHeight: 1 } })).toBe(
      'new-computer-800x600-ref',
    );
  });
});

describe('what the dialog says about a size', () => {
  it.each([
    [3840, 2160, null],
    [1000, 1000, null],
    [5000, 5000, 'Sketches this large may be slow to draw on.'],
    [6000, 6000, 'Sketches this large may be slow to draw on, and only about 18 layers fit in memory.'],
    [8000, 8000, 'Sketches this large may be slow to draw on, and only about 10 layers fit in memory.'],
    [10000, 10000, 'Sketches this large may be slow to draw on, and only about 6 layers fit in memory.'],
  ])('%d × %d', (width, height, advice) => {
    expect(sizeAdvice(width, height)).toBe(advice);
  });

  it('the estimate never promises more layers than the core memory holds with the history full', () => {
    for (const side of [2000, 5000, 10000]) {
      const layerBytes = side * side * 4;
      expect((layersThatFit(side, side) + 2) * layerBytes + 256 * 1024 ** 2).toBeLessThanOrEqual(4 * 1024 ** 3);
    }
  });
});
