import { beforeEach, describe, expect, it, vi } from 'vitest';

// The browser's decoders and the core stand in as recorders: what is checked here is
// which steps the editor asks for and what the definition gets.
const calls = vi.hoisted(() => ({ turned: [] as string[], decoded: [] as string[] }));
vi.mock('../pictures/stampImages', async (original) => {
  const real = await original<typeof import('../pictures/stampImages')>();
  return {
    ...real,
    readImageFile: async (file: File) => {
      if (!real.isSupportedImageFile(file)) throw new real.PictureError('Use a PNG, JPG, or TIF stamp image.');
      return `data:source/${file.name}`;
    },
    rotateQuarterTurn: async (url: string) => {
      calls.turned.push(url);
      return `${url}+turn`;
    },
    loadImage: async (url: string) => {
      calls.decoded.push(url);
      return { width: 1, height: 1, pixels: new Uint8ClampedArray(4) };
    },
  };
});
vi.mock('../pictures/seamless', () => ({
  seamlessPictureOffThread: async (source: { pixels: Uint8ClampedArray }, options: { scale: number }) => ({ width: 1, height: 1, pixels: source.pixels.map(() => options.scale) }),
}));

const { importGrainPhoto, importStamp, processGrain, processStamp } = await import('./pictureState');

const file = (name: string) => new File([new Uint8Array(1)], name);

beforeEach(() => {
  calls.turned = [];
  calls.decoded = [];
});

describe('stamp import', () => {
  it.each([
    ['a PNG keeps its turn off', 'dot.png', 0, { rotateStamp90: false, spacing: 120 }, 'data:source/dot.png'],
    ['a TIFF arrives turned', 'scan.TIF', 30, { rotateStamp90: true, spacing: 30 }, 'data:source/scan.TIF+turn'],
  ])('%s', async (_, name, spacing, fields, processed) => {
    const { stamp, fields: got } = await importStamp(file(name), { spacing, tipShape: 'round' });
    expect(got).toEqual({ tipShape: 'image', shapeRotation: 100, ...fields });
    expect(stamp.processed).toBe(processed);
  });

  it('refuses other files with the stamp message', async () => {
    await expect(importStamp(file('anim.gif'), {})).rejects.toThrow('Use a PNG, JPG, or TIF stamp image.');
  });

  it('turns a stored, already turned stamp only by the difference', async () => {
    expect((await processStamp('saved', true, true)).processed).toBe('saved');
    expect((await processStamp('saved', true, false)).processed).toBe('saved+turn+turn+turn');
    expect((await processStamp('fresh', false, true)).processed).toBe('fresh+turn');
  });
});

describe('grain photo', () => {
  it('resets the tile settings and raises the texture amount to at least 70', async () => {
    const { fields } = await importGrainPhoto(file('paper.jpg'), { textureAmount: 20, grainTileScale: 300, grainAutoRepeat: true });
    expect(fields).toMatchObject({ texture: 'grain', textureAmount: 70, grainAutoRepeat: false, grainTileScale: 100, grainTilePyramidBlending: true });
    await expect(importGrainPhoto(file('anim.gif'), {})).rejects.toThrow('Use a PNG, JPG, or TIF photo.');
  });

  it('is made seamless only with Auto-repeat on, from pixels decoded once', async () => {
    const photo = { source: 'photo', name: 'paper.jpg' };
    const plain = await processGrain(photo, { grainAutoRepeat: false });
    expect(plain.processed).toBe('photo');
    expect([...plain.picture.pixels]).toEqual([0, 0, 0, 0]);
    const tiled = await processGrain(photo, { grainAutoRepeat: true, grainTileScale: 150 });
    expect([...tiled.picture.pixels]).toEqual([150, 150, 150, 150]);
    const retuned = await processGrain(photo, { grainAutoRepeat: true, grainTileScale: 200 });
    // Each tuning names a different picture, so the test canvas starts over for it.
    expect(new Set([plain.processed, tiled.processed, retuned.processed]).size).toBe(3);
    expect(calls.decoded).toEqual(['photo']);
  });
});
