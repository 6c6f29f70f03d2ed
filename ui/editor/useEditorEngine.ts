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

function viewOf(engine: SketchEngine): EngineView {
  return { layers: engine.layers, activeLayerId: engine.activeLayerId, canUndo: engine.canUndo, canRedo: engine.canRedo };
}

/** One engine for the life of the screen, opened on the launch's document or picture. */
export function useEditorEngine(options: Options): EngineState {
  const [state, setState] = useState<EngineState>({ kind: 'starting' });
  const { canvas, width, height, canvasData, reference } = options;
  const { onView, onDirty, onStarted } = options;

  useEffect(() => {
    let engine: SketchEngine | null = null;
    let cancelled = false;
    (async () => {
      await SketchEngine.ready();
      const element = canvas.current;
      if (cancelled || !element) return;
      engine = new SketchEngine(element, width, height);
      const live = engine;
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
      engine?.destroy();
    };
  }, [canvas, width, height, canvasData, reference, onView, onDirty, onStarted]);

  return state;
}
