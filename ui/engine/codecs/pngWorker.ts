// Deflates and inflates layer PNGs off the page's thread, so a save or an
// open never holds up a frame.
import { encodeFilteredRgba, inflatePng, pngDataUrl, pngDataUrlBytes } from './png';
import type { PngJob, PngReply } from './pngCodec';

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<PngJob>) => void) | null;
  postMessage(message: PngReply | { ready: true }, transfer?: Transferable[]): void;
};

scope.onmessage = (event) => {
  const job = event.data;
  try {
    if (job.op === 'encode') {
      const png = encodeFilteredRgba(new Uint8Array(job.rows), job.width, job.height);
      scope.postMessage({ id: job.id, dataUrl: pngDataUrl(png) });
      return;
    }
    const bytes = pngDataUrlBytes(job.dataUrl);
    const inflated = bytes ? inflatePng(bytes) : null;
    if (!inflated) scope.postMessage({ id: job.id, inflated: null });
    else scope.postMessage({ id: job.id, inflated }, [inflated.rows.buffer, inflated.palette.buffer]);
  } catch (error) {
    scope.postMessage({ id: job.id, error: String(error) });
  }
};

scope.postMessage({ ready: true });
