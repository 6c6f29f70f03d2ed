// Picture decoding and encoding through the browser: the core only ever sees RGBA.

export interface DecodedPicture {
  width: number;
  height: number;
  pixels: Uint8ClampedArray;
}

/**
 * Decodes a data URL into RGBA at its natural size, or null. Only inline
 * pictures are read: a stored document must never make the app fetch an address.
 */
export async function decodeDataUrl(dataUrl: unknown): Promise<DecodedPicture | null> {
  if (typeof dataUrl !== 'string' || !/^data:image\//i.test(dataUrl)) return null;
  try {
    const blob = await (await fetch(dataUrl)).blob();
    const bitmap = await createImageBitmap(blob, { premultiplyAlpha: 'none', colorSpaceConversion: 'none' });
    try {
      const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
      const ctx = canvas.getContext('2d');
      if (!ctx) return null;
      ctx.drawImage(bitmap, 0, 0);
      const image = ctx.getImageData(0, 0, bitmap.width, bitmap.height);
      return { width: image.width, height: image.height, pixels: image.data };
    } finally {
      bitmap.close();
    }
  } catch {
    return null;
  }
}

/** Copies RGBA bytes into a fresh canvas of that size (the copy is taken at once). */
export function canvasFromPixels(pixels: Uint8Array, width: number, height: number): OffscreenCanvas {
  const canvas = new OffscreenCanvas(Math.max(1, width), Math.max(1, height));
  const ctx = canvas.getContext('2d');
  if (ctx && width > 0 && height > 0) {
    const copy = new Uint8ClampedArray(pixels.subarray(0, width * height * 4));
    ctx.putImageData(new ImageData(copy, width, height), 0, 0);
  }
  return canvas;
}

export async function encodeCanvas(canvas: OffscreenCanvas, type: string, quality?: number): Promise<Blob> {
  const options: ImageEncodeOptions = quality === undefined ? { type } : { type, quality };
  const blob = await canvas.convertToBlob(options).catch(() => null);
  if (!blob) throw new Error('toBlob failed');
  return blob;
}

export function blobToDataUrl(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error ?? new Error('toBlob failed'));
    reader.readAsDataURL(blob);
  });
}

export async function pixelsToDataUrl(
  pixels: Uint8Array,
  width: number,
  height: number,
  type = 'image/png',
  quality?: number,
): Promise<string> {
  return blobToDataUrl(await encodeCanvas(canvasFromPixels(pixels, width, height), type, quality));
}

/** Runs tasks with at most `limit` in flight, keeping results in order. */
export async function mapLimited<T, R>(items: readonly T[], limit: number, task: (item: T, index: number) => Promise<R>): Promise<R[]> {
  const results = new Array<R>(items.length);
  let next = 0;
  const worker = async () => {
    while (next < items.length) {
      const index = next++;
      results[index] = await task(items[index] as T, index);
    }
  };
  await Promise.all(Array.from({ length: Math.min(limit, items.length) }, worker));
  return results;
}
