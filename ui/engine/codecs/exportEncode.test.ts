import { describe, expect, it } from 'vitest';
import { hasSignature } from './exportEncode';

const PNG = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13];
const JPEG = [0xff, 0xd8, 0xff, 0xe0, 0, 16, 0x4a, 0x46, 0x49, 0x46, 0, 1];
const WEBP = [...'RIFF'].map((c) => c.charCodeAt(0)).concat([1, 2, 0, 0], [...'WEBPVP8 '].map((c) => c.charCodeAt(0)));

describe('export signatures', () => {
  it.each([
    ['png', PNG, true],
    ['jpeg', JPEG, true],
    ['webp', WEBP, true],
    // What an engine without a WebP encoder hands back for image/webp.
    ['webp', PNG, false],
    ['jpeg', PNG, false],
    ['png', JPEG, false],
    ['webp', WEBP.slice(0, 10), false],
  ] as const)('%s: case %#', (format, bytes, expected) => {
    expect(hasSignature(Uint8Array.from(bytes), format)).toBe(expected);
  });
});
