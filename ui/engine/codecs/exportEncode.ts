// Encoding the flattened sketch for export. The browser's canvas encoder is
// used where it can make the format; WebKitGTK's cannot make WebP (and an
// engine may lack others) and silently hands back PNG bytes instead, so what
// it returns is checked by its signature and a bundled wasm encoder takes
// over when the bytes are not the asked-for format.
import type { ExportFormat } from '../types';
import { encodeFilteredRgba } from './png';

/** Qualities of the browsers' own default encodes. */
const JPEG_QUALITY = 92;
const WEBP_QUALITY = 80;

/** Whether `bytes` begin as a file of `format` does. */
export function hasSignature(bytes: Uint8Array, format: ExportFormat): boolean {
  const at = (offset: number, text: string) => [...text].every((c, i) => bytes[offset + i] === c.charCodeAt(0));
  switch (format) {
    case 'png':
      return bytes[0] === 0x89 && at(1, 'PNG\r\n\x1a\n');
    case 'jpeg':
      return bytes[0] === 0xff && bytes[1] === 0xd8 && bytes[2] === 0xff;
    case 'webp':
      return at(0, 'RIFF') && at(8, 'WEBP');
  }
  return false;
}

async function canvasEncode(pixels: Uint8Array, width: number, height: number, type: string): Promise<Blob | null> {
  const canvas = new OffscreenCanvas(width, height);
  const ctx = canvas.getContext('2d');
  if (!ctx) return null;
  ctx.putImageData(new ImageData(new Uint8ClampedArray(pixels), width, height), 0, 0);
  return canvas.convertToBlob({ type }).catch(() => null);
}

async function wasmEncode(pixels: Uint8Array, width: number, height: number, format: ExportFormat): Promise<ArrayBuffer> {
  if (format === 'png') {
    const stride = width * 4;
    const rows = new Uint8Array(height * (stride + 1));
    for (let y = 0; y < height; y++) rows.set(pixels.subarray(y * stride, (y + 1) * stride), y * (stride + 1) + 1);
    return encodeFilteredRgba(rows, width, height).slice().buffer;
  }
  const image = new ImageData(new Uint8ClampedArray(pixels), width, height);
  if (format === 'webp') {
    const { default: encode } = await import('@jsquash/webp/encode.js');
    return encode(image, { quality: WEBP_QUALITY });
  }
  const { default: encode } = await import('@jsquash/jpeg/encode.js');
  return encode(image, { quality: JPEG_QUALITY });
}

/**
 * RGBA pixels (opaque: exports are flattened over white) as a `format`
 * file. The pixels are read before the first await.
 */
export async function encodeExport(pixels: Uint8Array, width: number, height: number, format: ExportFormat): Promise<Blob> {
  const copy = pixels.slice(0, width * height * 4);
  const type = `image/${format}`;
  const blob = await canvasEncode(copy, width, height, type);
  if (blob && hasSignature(new Uint8Array(await blob.slice(0, 16).arrayBuffer()), format)) {
    return blob.type === type ? blob : new Blob([blob], { type });
  }
  return new Blob([await wasmEncode(copy, width, height, format)], { type });
}
