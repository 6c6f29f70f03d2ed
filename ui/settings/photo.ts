// A profile photo is drawn afresh before it is stored: only its pixels
// travel, never the file's metadata, a second embedded image or anything a
// viewer might run.
import { NOT_AN_IMAGE } from './accountRules';

/** Larger pictures are refused rather than decoded (a small file can claim a huge size). */
export const PHOTO_MAX_SIDE = 8192;
/** Shown at 64 px at most; twice that and then some for sharp screens. */
export const PHOTO_STORED_SIDE = 256;

export function storedSize(width: number, height: number, limit = PHOTO_STORED_SIDE): { width: number; height: number } {
  const factor = Math.min(1, limit / Math.max(width, height));
  return { width: Math.max(1, Math.round(width * factor)), height: Math.max(1, Math.round(height * factor)) };
}

async function decode(file: Blob): Promise<ImageBitmap> {
  try {
    return await createImageBitmap(file);
  } catch {
    throw new Error(NOT_AN_IMAGE);
  }
}

/** The photo as a JPEG data URL over white, at most PHOTO_STORED_SIDE a side. */
export async function reencodePhoto(file: Blob): Promise<string> {
  const bitmap = await decode(file);
  try {
    if (bitmap.width < 1 || bitmap.height < 1 || bitmap.width > PHOTO_MAX_SIDE || bitmap.height > PHOTO_MAX_SIDE) {
      throw new Error(`Images must be at most ${PHOTO_MAX_SIDE} pixels on a side.`);
    }
    const size = storedSize(bitmap.width, bitmap.height);
    const canvas = document.createElement('canvas');
    canvas.width = size.width;
    canvas.height = size.height;
    const context = canvas.getContext('2d');
    if (!context) throw new Error('Could not read image.');
    context.fillStyle = '#ffffff';
    context.fillRect(0, 0, size.width, size.height);
    context.imageSmoothingQuality = 'high';
    context.drawImage(bitmap, 0, 0, size.width, size.height);
    return canvas.toDataURL('image/jpeg', 0.9);
  } finally {
    bitmap.close();
  }
}
