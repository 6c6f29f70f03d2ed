import { describe, expect, it } from 'vitest';
import { declaredPictureSize, decodeTiffBytes, isSupportedImageFile, pictureSizeProblem } from './pictureFiles';
import { writeTiff, type TiffPicture } from './tiffFixture';

const rgb8: TiffPicture = { width: 2, height: 1, bitsPerSample: 8, samplesPerPixel: 3, samples: [255, 0, 0, 0, 255, 0] };

function pngHeader(width: number, height: number): Uint8Array {
  const bytes = new Uint8Array(33);
  bytes.set([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 0x49, 0x48, 0x44, 0x52]);
  const view = new DataView(bytes.buffer);
  view.setUint32(16, width);
  view.setUint32(20, height);
  return bytes;
}

function jpegHeader(width: number, height: number): Uint8Array {
  // SOI, an APP0 segment to skip, then a baseline frame header.
  const bytes = new Uint8Array([0xff, 0xd8, 0xff, 0xe0, 0, 4, 0, 0, 0xff, 0xc0, 0, 11, 8, 0, 0, 0, 0, 1, 1, 0x11, 0]);
  const view = new DataView(bytes.buffer);
  view.setUint16(13, height);
  view.setUint16(15, width);
  return bytes;
}

describe('accepted file names', () => {
  it.each([
    ['stamp.png', true],
    ['STAMP.PNG', true],
    ['photo.JPeg', true],
    ['photo.jpg', true],
    ['scan.tif', true],
    ['scan.TIFF', true],
    ['anim.gif', false],
    ['png', false],
    ['stamp.png.exe', false],
  ])('%s → %s', (name, ok) => expect(isSupportedImageFile({ name })).toBe(ok));
});

describe('picture sizes', () => {
  it('reads the size a PNG or JPEG declares without decoding it', () => {
    expect(declaredPictureSize(pngHeader(30000, 30000))).toEqual({ width: 30000, height: 30000 });
    expect(declaredPictureSize(jpegHeader(640, 480))).toEqual({ width: 640, height: 480 });
    expect(declaredPictureSize(new Uint8Array([1, 2, 3]))).toBeNull();
    // A JPEG whose segment lengths lead nowhere ends the walk instead of looping.
    expect(declaredPictureSize(new Uint8Array([0xff, 0xd8, 0xff, 0xe0, 0, 0, 0xff, 0xe0, 0, 0, 0, 0]))).toBeNull();
  });

  it('refuses pictures with no pixels or too many to hold', () => {
    expect(pictureSizeProblem(0, 10)).toBe('This picture has no pixels.');
    expect(pictureSizeProblem(30000, 30000)).toMatch(/^This picture is too large \(30000 × 30000 pixels\)/);
    expect(pictureSizeProblem(8192, 8192)).toBeNull();
  });
});

describe('TIFF decoding', () => {
  it.each<[string, TiffPicture, number[]]>([
    ['8-bit RGB', rgb8, [255, 0, 0, 255, 0, 255, 0, 255]],
    [
      '16-bit RGBA',
      { width: 2, height: 1, bitsPerSample: 16, samplesPerPixel: 4, samples: [65535, 0, 0, 65535, 0, 65535, 0, 32768] },
      [255, 0, 0, 255, 0, 255, 0, 128],
    ],
    ['8-bit grey', { width: 2, height: 1, bitsPerSample: 8, samplesPerPixel: 1, samples: [0, 255] }, [0, 0, 0, 255, 255, 255, 255, 255]],
  ])('%s becomes 8-bit RGBA with its colours', (_, picture, rgba) => {
    const decoded = decodeTiffBytes(writeTiff([picture]), 'scan.tif');
    expect([decoded.width, decoded.height]).toEqual([picture.width, picture.height]);
    expect(Array.from(decoded.pixels)).toEqual(rgba);
  });

  it('uses the first of several pictures', () => {
    const grey: TiffPicture = { width: 1, height: 1, bitsPerSample: 8, samplesPerPixel: 1, samples: [9] };
    expect(decodeTiffBytes(writeTiff([rgb8, grey]), 'two.tif').width).toBe(2);
  });

  it.each<[string, Uint8Array, RegExp]>([
    ['a damaged file', writeTiff([rgb8]).slice(0, 12), /^Could not decode bad\.tif\.$/],
    ['not a TIFF at all', new TextEncoder().encode('GIF89a not a tiff'), /^Could not decode bad\.tif\.$/],
    ['a zero-size picture', writeTiff([{ ...rgb8, width: 0, samples: [] }]), /^This picture has no pixels\.$/],
    ['a 30000 × 30000 picture', writeTiff([{ ...rgb8, width: 30000, height: 30000 }]), /too large \(30000 × 30000/],
    ['Lab colour', writeTiff([{ ...rgb8, photometric: 8 }]), /uses a TIF layout that cannot be read/],
    ['float samples', writeTiff([{ ...rgb8, bitsPerSample: 32, sampleFormat: 3 }]), /uses a TIF layout that cannot be read/],
    ['five channels', writeTiff([{ width: 1, height: 1, bitsPerSample: 8, samplesPerPixel: 5, samples: [1, 2, 3, 4, 5] }]), /cannot be read/],
  ])('%s fails with a clear message', (_, bytes, message) => {
    expect(() => decodeTiffBytes(bytes, 'bad.tif')).toThrow(message);
  });
});
