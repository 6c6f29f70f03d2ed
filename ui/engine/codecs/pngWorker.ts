// Deflates and inflates layer PNGs off the page's thread, so a save or an
// open never holds up a frame.
import { runPngJob, type PngJob, type PngReply } from './pngJobs';

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<PngJob>) => void) | null;
  postMessage(message: PngReply | { ready: true }, transfer?: Transferable[]): void;
};

scope.onmessage = (event) => {
  const { reply, transfer } = runPngJob(event.data);
  scope.postMessage(reply, transfer);
};

scope.postMessage({ ready: true });
