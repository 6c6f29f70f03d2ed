// The byte-level side of stamp and grain pictures: which files are taken, how large a
// picture claims to be before anything is decoded, and TIFF to RGBA. Nothing here needs
// a browser, so all of it is checked under Node.
import UTIF, { type IFD } from 'utif2';

export const IMAGE_FILE_ACCEPT = '.png,.jpg,.jpeg,.tif,.tiff,image/png,image/jpeg,image/tiff';

/**
 * The most pixels on a side, and in all, that a picture may have. Every picture is
 * held as RGBA several times over (source, turned copy, the core's staging and its
 * result), so far larger ones would exhaust memory long before they were useful as a
 * stamp or a grain.
 */
export const MAX_PICTURE_SIDE = 8192;
export const MAX_PICTURE_PIXELS = 8192 * 8192;

export function isSupportedImageFile(file: { name: string }): boolean {
  return /\.(png|jpe?g|tiff?)$/i.test(file.name);
}

export function isTiffName(name: string): boolean {
  return /\.tiff?$/i.test(name);
}

/** The media type a PNG or JPEG name is read as. */
export function mediaTypeForName(name: string): string {
  return /\.png$/i.test(name) ? 'image/png' : 'image/jpeg';
}

export class PictureError extends Error {}

/** Why a picture of this size is refused, or null when it is fine. */
export function pictureSizeProblem(width: number, height: number): string | null {
  if (!(width > 0) || !(height > 0)) return 'This picture has no pixels.';
  if (width > MAX_PICTURE_SIDE || height > MAX_PICTURE_SIDE || width * height > MAX_PICTURE_PIXELS) {
    return `This picture is too large (${width} × ${height} pixels). Use one of at most ${MAX_PICTURE_SIDE} × ${MAX_PICTURE_SIDE} pixels.`;
  }
  return null;
}

/**
 * The size a PNG or JPEG declares in its header, or null when the header cannot be
 * read (the browser's decoder then has the last word). Reads a bounded number of
 * segments: a file is outside input.
 */
export function declaredPictureSize(bytes: Uint8Array): { width: number; height: number } | null {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const png = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
  if (bytes.length >= 24 && png.every((b, i) => bytes[i] === b)) {
    return { width: view.getUint32(16), height: view.getUint32(20) };
  }
  if (bytes.length >= 4 && bytes[0] === 0xff && bytes[1] === 0xd8) {
    let at = 2;
    for (let segments = 0; segments < 4096 && at + 9 < bytes.length; segments++) {
      if (bytes[at] !== 0xff) return null;
      const marker = bytes[at + 1] ?? 0;
      if (marker === 0xff) {
        at += 1;
        continue;
      }
      // Frame headers (SOF0..SOF15 but DHT, JPG and DAC) carry the size.
      if (marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc) {
        return { width: view.getUint16(at + 7), height: view.getUint16(at + 5) };
      }
      if (marker === 0xd9 || marker === 0xda) return null;
      at += 2 + view.getUint16(at + 2);
    }
  }
  return null;
}

export interface RgbaPicture {
  width: number;
  height: number;
  pixels: Uint8Array;
}

/**
 * The first picture of a TIFF file as 8-bit RGBA; further pictures are ignored. Fails
 * with "Could not decode <name>." for a file that holds no picture or one the decoder
 * cannot turn into RGBA, and with the size message for one too large to hold.
 */
export function decodeTiffBytes(bytes: Uint8Array, name: string): RgbaPicture {
  const unreadable = () => new PictureError(`Could not decode ${name}.`);
  const buffer = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength) as ArrayBuffer;
  let ifds: IFD[];
  try {
    ifds = UTIF.decode(buffer);
  } catch {
    throw unreadable();
  }
  const first = ifds[0];
  if (!first) throw unreadable();
  const width = tagNumber(first, 't256');
  const height = tagNumber(first, 't257');
  if (width === null || height === null) throw unreadable();
  // Refused before decoding: the declared size is what the decoder would allocate.
  const problem = pictureSizeProblem(width, height);
  if (problem) throw new PictureError(problem);
  if (!isReadableLayout(first)) {
    throw new PictureError(`${name} uses a TIF layout that cannot be read. Save it as 8- or 16-bit RGB or greyscale.`);
  }
  let pixels: Uint8Array;
  try {
    UTIF.decodeImage(buffer, first);
    pixels = UTIF.toRGBA8(first);
  } catch {
    throw unreadable();
  }
  // Layouts the decoder does not know come back short or empty rather than failing.
  if (first.width !== width || first.height !== height || pixels.length !== width * height * 4) throw unreadable();
  return { width, height, pixels };
}

// The decoder turns the other photometric interpretations (Lab, LogLuv, YCbCr, CMYK
// outside a browser...) and extra channels into blank or shifted pixels without
// failing, so only the layouts it converts faithfully are let through.
const READABLE_PHOTOMETRIC = new Set([0, 1, 2, 3]); // white/black is zero, RGB, palette
const READABLE_BITS = new Set([1, 2, 4, 8, 16]);

function isReadableLayout(ifd: IFD): boolean {
  const photometric = tagNumber(ifd, 't262') ?? 1;
  const samples = tagNumber(ifd, 't277') ?? 1;
  const bits = tagNumber(ifd, 't258') ?? 1;
  const format = tagNumber(ifd, 't339') ?? 1;
  return READABLE_PHOTOMETRIC.has(photometric) && READABLE_BITS.has(bits) && samples >= 1 && samples <= 4 && format === 1;
}

function tagNumber(ifd: IFD, tag: string): number | null {
  const value = ifd[tag];
  const n = Array.isArray(value) ? value[0] : value;
  return typeof n === 'number' && Number.isFinite(n) ? n : null;
}
