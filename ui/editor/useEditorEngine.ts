import { useEffect, useState, type RefObject } from 'react';
import { SketchEngine, type Layer } from '../engine';
import type { ReferencePicture } from '../library/editorLaunch';

export interface EngineView {
  layers: readonly Layer[];
  activeLayerId: string;
  canUndo: boolean;
  canRedo: boolean;
}

export type EngineState =
  | { kind: 'starting' }
  | { kind: 'opening'; engine: SketchEngine }
  | { kind: 'ready'; engine: SketchEngine }
  | { kind: 'failed'; message: string };

interface Options {
  canvas: RefObject<HTMLCanvasElement | null>;
  width: number;
  height: number;
  canvasData: string | null;
  reference: ReferencePicture | undefined;
  onView: (view: EngineView) => void;
  onDirty: () => void;
  onStarted: (engine: SketchEngine) => void;
}

/** Why an engine could not start, in words the user can act on. */
export function startFailureMessage(failure: unknown, width: number, height: number): string {
  const text = failure instanceof Error ? failure.message : String(failure);
  if (failure instanceof RangeError || /memory|alloc|abort|OOM/i.test(text)) {
    return `There is not enough memory to open a ${width} × ${height} sketch on this computer.`;
  }
  return `The canvas could not start. ${text}`.trim();
}

/** The message for a core that stopped mid-session because its memory ran out. */
export function runOutMessage(width: number, height: number): string {
  return `There is not enough memory to go on with this ${width} × ${height} sketch. Changes since the last save were not kept.`;
}

// The core aborts (and stays dead) when an allocation fails; every later call
// throws. Such an abort surfaces as an uncaught error from whichever handler
// made the call, so the screen listens for it rather than wrapping each call.
const coreAborted = (error: unknown) => /^Aborted\(|out of memory|Cannot enlarge memory/i.test(error instanceof Error ? error.message : String(error));

function viewOf(engine: SketchEngine): EngineView {
  return { layers: engine.layers, activeLayerId: engine.activeLayerId, canUndo: engine.canUndo, canRedo: engine.canRedo };
}

declare global {
  interface Window {
    /**
     * The open sketch's engine, so scripted checks (the browser and desktop
     * end-to-end tests) can read layer pixels the screen never shows as text.
     */
    __pennymothEngine?: SketchEngine;
  }
}

/** One engine for the life of the screen, opened on the launch's document or picture. */
export function useEditorEngine(options: Options): EngineState {
  const [state, setState] = useState<EngineState>({ kind: 'starting' });
  const { canvas, width, height, canvasData, reference } = options;
  const { onView, onDirty, onStarted } = options;

  useEffect(() => {
    const onError = (event: ErrorEvent) => {
      if (!window.__pennymothEngine || !coreAborted(event.error ?? event.message)) return;
      setState({ kind: 'failed', message: runOutMessage(width, height) });
    };
    window.addEventListener('error', onError);
    return () => window.removeEventListener('error', onError);
  }, [width, height]);

  useEffect(() => {
    let engine: SketchEngine | null = null;
    let cancelled = false;
    (async () => {
      await SketchEngine.ready();
      const element = canvas.current;
      if (cancelled || !element) return;
      engine = new SketchEngine(element, width, height);
      const live = engine;
      window.__pennymothEngine = live;
      const publish = () => onView(viewOf(live));
      live.onLayersChanged = publish;
      live.onSelectionChanged = publish;
      live.onHistoryChanged = publish;
      live.onDirty = onDirty;
      onStarted(live);
      publish();
      live.requestRender();
      if (!canvasData && !reference) {
        setState({ kind: 'ready', engine: live });
        return;
      }
      setState({ kind: 'opening', engine: live });
      try {
        if (canvasData) await live.loadDocument(canvasData);
        else if (reference) await live.applyReference(reference);
      } catch {
        // the blank canvas stays
      }
      if (cancelled) return;
      publish();
      setState({ kind: 'ready', engine: live });
    })().catch((failure: unknown) => {
      if (!cancelled) setState({ kind: 'failed', message: startFailureMessage(failure, width, height) });
      engine?.destroy();
      engine = null;
    });
    return () => {
      cancelled = true;
      if (engine && window.__pennymothEngine === engine) delete window.__pennymothEngine;
      engine?.destroy();
    };
  }, [canvas, width, height, canvasData, reference, onView, onDirty, onStarted]);

  return state;
}
