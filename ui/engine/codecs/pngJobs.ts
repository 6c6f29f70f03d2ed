// The codec's jobs, as a Worker runs them and as the page runs them where no
// Worker starts. Kept apart from the pool so a Worker's bundle holds only this.
import { encodeFilteredRgba, filterRgbaRows, inflatePng, pixelFingerprint, pngDataUrl, pngDataUrlBytes, type InflatedPng } from './png';

export type PngJob =
  | { id: number; op: 'encode'; rows: ArrayBuffer; width: number; height: number }
  | { id: number; op: 'encodePixels'; pixels: ArrayBuffer; width: number; height: number; knownHash: string }
  | { id: number; op: 'decode'; dataUrl: string };

export type PngReply =
  | { id: number; dataUrl: string }
  | { id: number; hash: string; dataUrl: string | null }
  | { id: number; inflated: InflatedPng | null }
  | { id: number; error: string };

/** What a Worker does with a job; the page runs the same where none starts. */
export function runPngJob(job: PngJob): { reply: PngReply; transfer: Transferable[] } {
  try {
    if (job.op === 'encode') {
      return { reply: { id: job.id, dataUrl: pngDataUrl(encodeFilteredRgba(new Uint8Array(job.rows), job.width, job.height)) }, transfer: [] };
    }
    if (job.op === 'encodePixels') {
      const pixels = new Uint8Array(job.pixels);
      const hash = `${job.width}x${job.height}:${pixelFingerprint(pixels)}`;
      // Unchanged since it was last encoded: the caller keeps that PNG.
      if (hash === job.knownHash) return { reply: { id: job.id, hash, dataUrl: null }, transfer: [] };
      const rows = filterRgbaRows(pixels, job.width, job.height);
      return { reply: { id: job.id, hash, dataUrl: pngDataUrl(encodeFilteredRgba(rows, job.width, job.height)) }, transfer: [] };
    }
    const bytes = pngDataUrlBytes(job.dataUrl);
    const inflated = bytes ? inflatePng(bytes) : null;
    return { reply: { id: job.id, inflated }, transfer: inflated ? [inflated.rows.buffer, inflated.palette.buffer] : [] };
  } catch (error) {
    return { reply: { id: job.id, error: String(error) }, transfer: [] };
  }
}

