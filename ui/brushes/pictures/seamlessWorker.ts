// Makes seamless tiles off the page's thread: a large grain photo takes longer than a
// frame, and the tuning dialog's sliders must keep answering meanwhile. Pixels come and
// go as transferred buffers, so nothing is encoded or copied on the way.
import { pictureMessage, seamlessPicture, type SeamlessOptions } from './stampImages';

interface Job {
  id: number;
  width: number;
  height: number;
  pixels: Uint8ClampedArray;
  options: SeamlessOptions;
}

self.onmessage = (event: MessageEvent<Job>) => {
  const { id, width, height, pixels, options } = event.data;
  seamlessPicture({ width, height, pixels }, options).then(
    (result) => self.postMessage({ id, width: result.width, height: result.height, pixels: result.pixels }, { transfer: [result.pixels.buffer] }),
    (failure: unknown) => self.postMessage({ id, error: pictureMessage(failure, 'Could not create seamless texture canvas.') }),
  );
};
self.postMessage({ ready: true });
