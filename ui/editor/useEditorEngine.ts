import { useEffect, useRef, useState, type RefObject } from 'react';
import { SketchEngine, type Layer } from '../engine';
import type { ReferencePicture } from '../library/editorLaunch';
import { coreAborted, userMessage } from './failures';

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
  | { kind: 'failed'; message: string }
  /** The core ran out of memory (or otherwise aborted) after it started: it is gone for good. */
  | { kind: 'lost' };

interface Options {
  canvas: RefObject<HTMLCanvasElement | null>;
  width: number;
  height: number;
  canvasData: string | null;
  reference: ReferencePicture | undefined;
  onView: (view: EngineView) => void;
  onDirty: () => void;
  onStarted: (engine: SketchEngine) => void;
  /** The launch's document or picture is in (or failed to load and the blank canvas stays). */
  onOpened?: (engine: SketchEngine) => void;
  /** The core aborted: called once, before the screen shows it. */
  onLost?: () => void;
}

/** Why an engine could not start, in words the user can act on. */
export function startFailureMessage(failure: unknown, width: number, height: number): string {
  const text = failure instanceof Error ? failure.message : String(failure);
  if (failure instanceof RangeError || coreAborted(failure) || /memory|alloc|OOM/i.test(text)) {
    return `There is not enough memory to open a ${width} × ${height} sketch on this computer.`;
  }
  return `The canvas could not start. ${userMessage(failure, '')}`.trim();
}

/** What the last good save holds when the core is lost. */
export type KeptWork = 'everything' | 'lastSave' | 'nothing';

/** The message for a core that stopped mid-session because its memory ran out. */
export function runOutMessage(width: number, height: number, kept: KeptWork): string {
  const first = `There is not enough memory to go on with this ${width} × ${height} sketch.`;
  const rest = {
    everything: 'Everything you did was saved before it stopped.',
    lastSave: 'Your last save is kept; the changes after it could not be saved.',
    nothing: 'It had not been saved yet, so none of it could be kept.',
  }[kept];
  return `${first} ${rest}`;
}

function viewOf(engine: SketchEngine): EngineView {
  return { layers: engine.layers, activeLayerId: engine.activeLayerId, canUndo: engine.canUndo, canRedo: engine.canRedo };
}

declare global {
  interface Window {
    /**
     * The open sketch's engine, so scripted checks (the browser and desktop
     * end-to-end tests) can read layer pixels the screen never shows as text.
     * Set only in a browser driven by automation.
     */
    __pennymothEngine?: SketchEngine;
  }
}

/**
 * Whether a test driver runs this page: both Playwright's Chromium and the
 * desktop host started with --automation (WebKit's is-controlled-by-automation)
 * say so through navigator.webdriver. A user's window never does, so the
 * engine is not left on the global object for any other script to reach.
 */
export function isAutomated(nav: { webdriver?: boolean } | undefined = globalThis.navigator): boolean {
  return nav?.webdriver === true;
}

/** One engine for the life of the screen, opened on the launch's document or picture. */
export function useEditorEngine(options: Options): EngineState {
  const [state, setState] = useState<EngineState>({ kind: 'starting' });
  const started = useRef(false);
  const { canvas, width, height, canvasData, reference } = options;
  const { onView, onDirty, onStarted, onOpened, onLost } = options;

  // The core aborts (and stays dead) when an allocation fails; every later
  // call throws. Such an abort surfaces as an uncaught error (or rejection)
  // from whichever handler made the call, so the screen listens for it rather
  // than wrapping each call.
  useEffect(() => {
    let lostOnce = false;
    const lost = (failure: unknown, event: Event) => {
      if (!started.current || !coreAborted(failure)) return;
      event.preventDefault();
      if (lostOnce) return;
      lostOnce = true;
      onLost?.();
      setState({ kind: 'lost' });
    };
    const onError = (event: ErrorEvent) => lost(event.error ?? event.message, event);
    const onRejection = (event: PromiseRejectionEvent) => lost(event.reason, event);
    window.addEventListener('error', onError);
    window.addEventListener('unhandledrejection', onRejection);
    return () => {
      window.removeEventListener('error', onError);
      window.removeEventListener('unhandledrejection', onRejection);
    };
  }, [onLost]);

  useEffect(() => {
    let engine: SketchEngine | null = null;
    let cancelled = false;
    (async () => {
      await SketchEngine.ready();
      const element = canvas.current;
      if (cancelled || !element) return;
      engine = new SketchEngine(element, width, height);
      const live = engine;
      started.current = true;
      if (isAutomated()) window.__pennymothEngine = live;
      const publish = () => onView(viewOf(live));
      live.onLayersChanged = publish;
      live.onSelectionChanged = publish;
      live.onHistoryChanged = publish;
      live.onDirty = onDirty;
      onStarted(live);
      publish();
      live.requestRender();
      if (!canvasData && !reference) {
        setState((now) => (now.kind === 'lost' ? now : { kind: 'ready', engine: live }));
        return;
      }
      setState((now) => (now.kind === 'lost' ? now : { kind: 'opening', engine: live }));
      try {
        if (canvasData) await live.loadDocument(canvasData);
        else if (reference) await live.applyReference(reference);
      } catch {
        // the blank canvas stays
      }
      if (cancelled) return;
      publish();
      onOpened?.(live);
      setState((now) => (now.kind === 'lost' ? now : { kind: 'ready', engine: live }));
    })().catch((failure: unknown) => {
      if (!cancelled) {
        setState((now) => (now.kind === 'lost' ? now : { kind: 'failed', message: startFailureMessage(failure, width, height) }));
      }
      engine?.destroy();
      engine = null;
    });
    return () => {
      cancelled = true;
      started.current = false;
      if (engine && window.__pennymothEngine === engine) delete window.__pennymothEngine;
      engine?.destroy();
    };
  }, [canvas, width, height, canvasData, reference, onView, onDirty, onStarted, onOpened]);

  return state;
}
