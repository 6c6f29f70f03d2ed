import { useEffect } from 'react';
import type { CollabBrush, CollabMessage, SketchEngine } from '../../engine';
import type { UserBrush } from '../../brushes/brushRecords';
import { decodeDataUrl } from '../../engine/pictures';
import type { HandlerGroup, LiveSessionController } from './liveSessionController';

/**
 * Runs peers' events strictly in arrival order. Most apply at once; one that
 * carries a picture waits for its decode, and whatever arrives meanwhile waits
 * behind it, so a stroke never lands on a layer its `layer:add` has not made yet.
 */
export class ArrivalOrder {
  private tail: Promise<void> | null = null;

  run(apply: () => void | Promise<void>): void {
    if (this.tail) {
      this.tail = this.settle(this.tail.then(apply));
      return;
    }
    let result: void | Promise<void>;
    try {
      result = apply();
    } catch (failure) {
      // One bad event must not stop the ones after it; the error still reaches the page.
      queueMicrotask(() => {
        throw failure;
      });
      return;
    }
    if (result instanceof Promise) this.tail = this.settle(result);
  }

  private settle(chain: Promise<void>): Promise<void> {
    const guarded = chain.catch((failure: unknown) => {
      queueMicrotask(() => {
        throw failure;
      });
    });
    const tail = guarded.then(() => {
      if (this.tail === tail) this.tail = null;
    });
    return tail;
  }
}

/** The engine entry point for each group of peers' events. */
export function applierFor(engine: SketchEngine, group: HandlerGroup): (m: CollabMessage) => void | Promise<void> {
  switch (group) {
    case 'stroke':
      return (m) => engine.applyCollabStroke(m);
    case 'fill':
      return (m) => engine.applyCollabFill(m.payload);
    case 'text':
      return (m) => engine.applyCollabText(m);
    case 'shape':
      return (m) => engine.applyCollabShape(m);
    case 'layer':
      return (m) => engine.applyCollabLayer(m);
    case 'history':
      return (m) => engine.applyCollabHistory(m);
  }
}

/** The session the engine sends through, or none. */
function attachSession(engine: SketchEngine, userId: string | null, send: ((event: string, payload: Record<string, unknown>) => void) | null): void {
  engine.collabUserId = userId;
  engine.collabBroadcast = send;
}

function offerBrushes(engine: SketchEngine, brushes: CollabBrush[]): void {
  engine.collabBrushes = brushes;
}

const GROUPS: readonly HandlerGroup[] = ['stroke', 'fill', 'text', 'shape', 'layer', 'history'];

/**
 * Connects the engine to the session: it sends through the controller while
 * the session is active, and takes peers' events once its document is open.
 */
export function useCollabEngine(options: {
  engine: SketchEngine | null;
  opened: boolean;
  controller: LiveSessionController;
  active: boolean;
  userId: string | null;
  brushes: readonly UserBrush[];
}): void {
  const { engine, opened, controller, active, userId, brushes } = options;

  useEffect(() => {
    if (!engine) return;
    if (active && userId) attachSession(engine, userId, controller.broadcast);
    else attachSession(engine, null, null);
  }, [engine, active, userId, controller]);

  useEffect(() => {
    if (!engine || !active) return;
    // Image tips decode first; until then a brush is offered without its stamp.
    let current = true;
    const plain: CollabBrush[] = brushes.map((b) => ({ id: b.id, definition: b.settings }));
    offerBrushes(engine, plain);
    const withTips = brushes.filter((b) => b.settings.tipShape === 'image');
    if (withTips.length === 0) return;
    void Promise.all(withTips.map((b) => decodeDataUrl(b.imageTextureDataUrl))).then((pictures) => {
      if (!current) return;
      const tips = new Map(withTips.map((b, i) => [b.id, pictures[i] ?? null]));
      offerBrushes(engine, brushes.map((b) => ({ id: b.id, definition: b.settings, tipImage: tips.get(b.id) ?? undefined })));
    });
    return () => {
      current = false;
    };
  }, [engine, active, brushes]);

  useEffect(() => {
    if (!engine || !opened || !active) return;
    const order = new ArrivalOrder();
    const removers = GROUPS.map((group) => {
      const apply = applierFor(engine, group);
      return controller.register(group, (message) => order.run(() => apply(message)));
    });
    return () => removers.forEach((remove) => remove());
  }, [engine, opened, active, controller]);
}
