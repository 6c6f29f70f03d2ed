// The page's side of the layer PNG codec: a small pool of Workers that
// deflate and inflate, with the same code run on the page where a Worker
// cannot start (a page served from a scheme that refuses module workers).
import { encodeFilteredRgba, inflatePng, pngDataUrl, pngDataUrlBytes, type InflatedPng } from './png';

export type PngJob =
  | { id: number; op: 'encode'; rows: ArrayBuffer; width: number; height: number }
  | { id: number; op: 'decode'; dataUrl: string };

export type PngReply =
  | { id: number; dataUrl: string }
  | { id: number; inflated: InflatedPng | null }
  | { id: number; error: string };

type Job = { job: PngJob; transfer: Transferable[]; resolve: (reply: PngReply) => void };

const pending = new Map<number, (reply: PngReply) => void>();
let nextId = 1;
// Workers announce themselves once loaded; jobs wait on the page until then,
// so one whose worker never loads still has its buffer and runs here.
let state: 'idle' | 'starting' | 'ready' | 'failed' = 'idle';
let workers: Worker[] = [];
let waiting: Job[] = [];
let turn = 0;

function poolSize(): number {
  const cores = typeof navigator !== 'undefined' ? navigator.hardwareConcurrency || 2 : 2;
  return Math.min(4, Math.max(2, cores - 1));
}

function startWorkers(): void {
  state = 'starting';
  let loaded = 0;
  try {
    workers = Array.from({ length: poolSize() }, () => {
      const worker = new Worker(new URL('./pngWorker.ts', import.meta.url), { type: 'module' });
      worker.onmessage = (event: MessageEvent<PngReply | { ready: true }>) => {
        if ('ready' in event.data) {
          if (++loaded === workers.length && state === 'starting') {
            state = 'ready';
            const queued = waiting;
            waiting = [];
            queued.forEach(post);
          }
          return;
        }
        const resolve = pending.get(event.data.id);
        pending.delete(event.data.id);
        resolve?.(event.data);
        if (releaseWanted && pending.size === 0) endWorkers();
      };
      worker.onerror = (event) => {
        event.preventDefault();
        if (state === 'starting') giveUpWorkers();
      };
      return worker;
    });
  } catch {
    giveUpWorkers();
  }
}

function giveUpWorkers(): void {
  state = 'failed';
  for (const worker of workers) worker.terminate();
  workers = [];
  const queued = waiting;
  waiting = [];
  for (const entry of queued) entry.resolve(runHere(entry.job));
}

function post(entry: Job): void {
  const worker = workers[turn++ % workers.length] as Worker;
  pending.set(entry.job.id, entry.resolve);
  worker.postMessage(entry.job, entry.transfer);
}

function runHere(job: PngJob): PngReply {
  try {
    if (job.op === 'encode') {
      return { id: job.id, dataUrl: pngDataUrl(encodeFilteredRgba(new Uint8Array(job.rows), job.width, job.height)) };
    }
    const bytes = pngDataUrlBytes(job.dataUrl);
    return { id: job.id, inflated: bytes ? inflatePng(bytes) : null };
  } catch (error) {
    return { id: job.id, error: String(error) };
  }
}

function submit(job: PngJob, transfer: Transferable[] = []): Promise<PngReply> {
  return new Promise((resolve) => {
    releaseWanted = false;
    if (state === 'idle' && !forceOnPage) startWorkers();
    if (forceOnPage || state === 'failed') {
      // Yield first, like a worker would: callers never finish synchronously.
      setTimeout(() => resolve(runHere(job)), 0);
    } else if (state === 'starting') waiting.push({ job, transfer, resolve });
    else post({ job, transfer, resolve });
  });
}

let forceOnPage = false;
let releaseWanted = false;

function endWorkers(): void {
  releaseWanted = false;
  for (const worker of workers) worker.terminate();
  workers = [];
  state = 'idle';
}

/**
 * Ends the workers once the jobs in flight are answered (a worker's heap
 * keeps what it last deflated); the next job starts new ones.
 */
export function releasePngWorkers(): void {
  if (state !== 'ready') return;
  if (pending.size === 0) endWorkers();
  else releaseWanted = true;
}

/** Runs the codec on the page instead of in Workers (tests of that path). */
export function setPngCodecOnPage(onPage: boolean): void {
  forceOnPage = onPage;
}

/**
 * A PNG data URL of straight RGBA rows the core has filtered (the buffer is
 * handed over and must not be used afterwards). Fails with "toBlob failed",
 * the save's failure message, when encoding fails.
 */
export async function encodeFilteredPng(rows: Uint8Array, width: number, height: number): Promise<string> {
  const buffer = rows.byteOffset === 0 && rows.byteLength === rows.buffer.byteLength ? rows.buffer : rows.slice().buffer;
  const reply = await submit({ id: nextId++, op: 'encode', rows: buffer as ArrayBuffer, width, height }, [buffer as ArrayBuffer]);
  if ('dataUrl' in reply) return reply.dataUrl;
  throw new Error('toBlob failed');
}

/** The inflated rows of a PNG data URL, or null when it is left to the browser. */
export async function inflatePngDataUrl(dataUrl: string): Promise<InflatedPng | null> {
  if (!/^data:image\/png;base64,/i.test(dataUrl)) return null;
  const reply = await submit({ id: nextId++, op: 'decode', dataUrl });
  return 'inflated' in reply ? reply.inflated : null;
}
