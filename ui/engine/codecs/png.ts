// Layer PNGs made and read without a canvas. The canvas premultiplies alpha
// on the way through its encoder and decoder, which drifts partly
// transparent colours on every save; here the core's straight-alpha pixels
// are stored as they are. The core filters and unfilters the rows; this
// file deflates, inflates and frames them. Runs in a Worker or, where none
// starts, on the page.
import { unzlibSync, zlibSync } from 'fflate';

const SIGNATURE = [137, 80, 78, 71, 13, 10, 26, 10];
const PNG_PREFIX = 'data:image/png;base64,';
/** Pixels a stored picture may have before it is left to the browser. */
export const MAX_PNG_PIXELS = 1 << 28;

const CRC_TABLE = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

export function crc32(bytes: Uint8Array, crc = 0): number {
  let c = ~crc;
  for (let i = 0; i < bytes.length; i++) c = (CRC_TABLE[(c ^ (bytes[i] as number)) & 0xff] as number) ^ (c >>> 8);
  return ~c >>> 0;
}

function chunk(type: string, data: Uint8Array): Uint8Array {
  const out = new Uint8Array(12 + data.length);
  const view = new DataView(out.buffer);
  view.setUint32(0, data.length);
  for (let i = 0; i < 4; i++) out[4 + i] = type.charCodeAt(i);
  out.set(data, 8);
  view.setUint32(8 + data.length, crc32(out.subarray(4, 8 + data.length)));
  return out;
}

/** An 8-bit RGBA PNG around rows already filtered (one filter byte per row). */
export function encodeFilteredRgba(filtered: Uint8Array, width: number, height: number, level: ZlibLevel = 6): Uint8Array {
  const header = new Uint8Array(13);
  const view = new DataView(header.buffer);
  view.setUint32(0, width);
  view.setUint32(4, height);
  header.set([8, 6, 0, 0, 0], 8);
  const parts = [
    Uint8Array.from(SIGNATURE),
    chunk('IHDR', header),
    chunk('IDAT', zlibSync(filtered, { level })),
    chunk('IEND', new Uint8Array(0)),
  ];
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const part of parts) {
    out.set(part, at);
    at += part.length;
  }
  return out;
}

export type ZlibLevel = 0 | 1 | 2 | 3 | 4 | 5 | 6 | 7 | 8 | 9;

/** A PNG's inflated image data, ready for the core to unfilter. */
export interface InflatedPng {
  width: number;
  height: number;
  colorType: number;
  bitDepth: number;
  /** 256 RGBA entries; all zero for images without a palette. */
  palette: Uint8Array;
  rows: Uint8Array;
}

const CHANNELS: Record<number, number> = { 0: 1, 2: 3, 3: 1, 4: 2, 6: 4 };

/**
 * Reads a PNG down to its inflated rows, or null for one this reader leaves
 * to the browser: interlaced, a transparent colour key on a non-palette
 * image, an unknown layout, or damaged framing.
 */
export function inflatePng(bytes: Uint8Array): InflatedPng | null {
  if (bytes.length < 8 || SIGNATURE.some((b, i) => bytes[i] !== b)) return null;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  let at = 8;
  let header: { width: number; height: number; bitDepth: number; colorType: number } | null = null;
  const palette = new Uint8Array(1024);
  let paletteEntries = 0;
  const idat: Uint8Array[] = [];
  let idatBytes = 0;
  let ended = false;
  while (at + 12 <= bytes.length) {
    const length = view.getUint32(at);
    const type = String.fromCharCode(bytes[at + 4] as number, bytes[at + 5] as number, bytes[at + 6] as number, bytes[at + 7] as number);
    const start = at + 8;
    if (length > bytes.length - start - 4) return null;
    const data = bytes.subarray(start, start + length);
    at = start + length + 4;
    if (type === 'IHDR') {
      if (header || length !== 13) return null;
      const compression = data[10];
      const filterMethod = data[11];
      const interlace = data[12];
      header = { width: view.getUint32(start), height: view.getUint32(start + 4), bitDepth: data[8] ?? 0, colorType: data[9] ?? 0 };
      if (compression !== 0 || filterMethod !== 0 || interlace !== 0) return null;
      if (!(header.colorType in CHANNELS)) return null;
      if (header.width === 0 || header.height === 0 || header.width * header.height > MAX_PNG_PIXELS) return null;
    } else if (!header) {
      return null;
    } else if (type === 'PLTE') {
      if (length % 3 !== 0 || length > 768) return null;
      paletteEntries = length / 3;
      for (let i = 0; i < paletteEntries; i++) {
        palette.set(data.subarray(i * 3, i * 3 + 3), i * 4);
        palette[i * 4 + 3] = 255;
      }
    } else if (type === 'tRNS') {
      if (header.colorType !== 3) return null;
      for (let i = 0; i < Math.min(length, paletteEntries); i++) palette[i * 4 + 3] = data[i] as number;
    } else if (type === 'IDAT') {
      idat.push(data);
      idatBytes += length;
    } else if (type === 'IEND') {
      ended = true;
      break;
    }
  }
  if (!header || !ended || idatBytes === 0) return null;
  if (header.colorType === 3 && paletteEntries === 0) return null;
  const stride = Math.ceil((header.width * (CHANNELS[header.colorType] as number) * header.bitDepth) / 8);
  const expected = header.height * (stride + 1);
  let compressed: Uint8Array;
  if (idat.length === 1) compressed = idat[0] as Uint8Array;
  else {
    compressed = new Uint8Array(idatBytes);
    let o = 0;
    for (const part of idat) {
      compressed.set(part, o);
      o += part.length;
    }
  }
  let rows: Uint8Array;
  try {
    // A given output buffer is never grown: a stream that inflates past the
    // image's size cannot take more memory than the image.
    rows = unzlibSync(compressed, { out: new Uint8Array(expected) });
  } catch {
    return null;
  }
  if (rows.length < expected) return null;
  return { ...header, palette, rows };
}

export function bytesToBase64(bytes: Uint8Array): string {
  const parts: string[] = [];
  const step = 0x8000;
  for (let i = 0; i < bytes.length; i += step) {
    parts.push(String.fromCharCode.apply(null, bytes.subarray(i, i + step) as unknown as number[]));
  }
  return btoa(parts.join(''));
}

export function pngDataUrl(png: Uint8Array): string {
  return PNG_PREFIX + bytesToBase64(png);
}

/** The bytes of a base64 PNG data URL, or null for anything else. */
export function pngDataUrlBytes(dataUrl: string): Uint8Array | null {
  const comma = dataUrl.indexOf(',');
  if (comma < 0 || !/^data:image\/png;base64$/i.test(dataUrl.slice(0, comma))) return null;
  try {
    const text = atob(dataUrl.slice(comma + 1));
    const out = new Uint8Array(text.length);
    for (let i = 0; i < text.length; i++) out[i] = text.charCodeAt(i);
    return out;
  } catch {
    return null;
  }
}
