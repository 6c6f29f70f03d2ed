// The page's side of the seamless step: one Worker, or the page itself where module
// workers cannot start (the desktop host's scheme may refuse them).
import { makeSeamlessTexture, PictureError, type SeamlessOptions } from './stampImages';

type Reply = { id: number; dataUrl: string } | { id: number; error: string };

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

/** `makeSeamlessTexture` run off the page's thread when a Worker can start. */
export async function makeSeamlessTextureOffThread(dataUrl: string, options: SeamlessOptions): Promise<string> {
  worker ??= startWorker();
  const running = await worker;
  if (!running) return makeSeamlessTexture(dataUrl, options);
  const id = nextId++;
  const reply = await new Promise<Reply>((resolve) => {
    pending.set(id, resolve);
    running.postMessage({ id, dataUrl, options });
  });
  if ('error' in reply) throw new PictureError(reply.error);
  return reply.dataUrl;
}
