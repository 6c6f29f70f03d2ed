// The page's side of the seamless step: one Worker, or the page itself where module
// workers cannot start (the desktop host's scheme may refuse them).
import type { DecodedPicture } from '../../engine/pictures';
import { PictureError, seamlessPicture, type SeamlessOptions } from './stampImages';

type Reply = { id: number; width: number; height: number; pixels: Uint8ClampedArray } | { id: number; error: string };

let worker: Promise<Worker | null> | null = null;
const pending = new Map<number, (reply: Reply) => void>();
let nextId = 1;

function startWorker(): Promise<Worker | null> {
  return new Promise((resolve) => {
    let started: Worker;
    try {
      started = new Worker(new URL('./seamlessWorker.ts', import.meta.url), { type: 'module' });
    } catch {
      resolve(null);
      return;
    }
    started.onmessage = (event: MessageEvent<Reply | { ready: true }>) => {
      if ('ready' in event.data) {
        resolve(started);
        return;
      }
      const done = pending.get(event.data.id);
      pending.delete(event.data.id);
      done?.(event.data);
    };
    started.onerror = (event) => {
      event.preventDefault();
      started.terminate();
      resolve(null);
    };
  });
}

/** `seamlessPicture` run off the page's thread when a Worker can start; the source stays the caller's. */
export async function seamlessPictureOffThread(source: DecodedPicture, options: SeamlessOptions): Promise<DecodedPicture> {
  worker ??= startWorker();
  const running = await worker;
  if (!running) return seamlessPicture(source, options);
  const id = nextId++;
  const pixels = source.pixels.slice();
  const reply = await new Promise<Reply>((resolve) => {
    pending.set(id, resolve);
    running.postMessage({ id, width: source.width, height: source.height, pixels, options }, { transfer: [pixels.buffer] });
  });
  if ('error' in reply) throw new PictureError(reply.error);
  return { width: reply.width, height: reply.height, pixels: reply.pixels };
}
