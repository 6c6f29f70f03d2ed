// Makes seamless tiles off the page's thread: a large grain photo takes longer than a
// frame, and the tuning dialog's sliders must keep answering meanwhile.
import { makeSeamlessTexture, pictureMessage, type SeamlessOptions } from './stampImages';

interface Job {
  id: number;
  dataUrl: string;
  options: SeamlessOptions;
}

self.onmessage = (event: MessageEvent<Job>) => {
  const { id, dataUrl, options } = event.data;
  makeSeamlessTexture(dataUrl, options).then(
    (result) => self.postMessage({ id, dataUrl: result }),
    (failure: unknown) => self.postMessage({ id, error: pictureMessage(failure, 'Could not create seamless texture canvas.') }),
  );
};
self.postMessage({ ready: true });
