import { useCallback, useEffect, useLayoutEffect, useRef, useState, type MouseEvent, type PointerEvent, type ReactNode, type RefObject } from 'react';
import type { SketchEngine } from '../engine';
import type { Mirror } from './editorStore';
import { GridOverlay } from './GridOverlay';
import { MirrorHandle } from './MirrorHandle';
import type { ToolCursor } from './tools/definition';
import { captureOf, type CanvasTool, type ToolContext } from './tools/types';
import type { ViewportZoom } from './useViewportZoom';
import { canvasOffset, wheelZoom } from './zoom';

/** What the pointer is doing on the canvas; one press at a time. */
type Press = { kind: 'idle' } | { kind: 'pan'; x: number; y: number } | { kind: 'tool'; tool: CanvasTool };

interface Props {
  /** The engine taking input: set once the sketch is open. */
  engine: SketchEngine | null;
  /** The engine whose display shows the sketch: set from the start, while it opens too. */
  display: SketchEngine | null;
  canvasRef: RefObject<HTMLCanvasElement | null>;
  viewportRef: RefObject<HTMLDivElement | null>;
  width: number;
  height: number;
  view: ViewportZoom;
  /** Who takes presses on the canvas: the current tool, or the mode that overrides it. */
  canvasTool: CanvasTool;
  cursor: ToolCursor;
  /** Called before any tool sees a primary press: a floating selection is dropped first. */
  onPrimaryPress?: () => void;
  /** While true, primary presses stop after `onPrimaryPress` (an inline editor is open). */
  pressBlocked?: () => boolean;
  /** A double click on the canvas, in document pixels (ends a path; opens a text's editor). */
  onDoubleClickDocument?: (point: { x: number; y: number }) => void;
  showGrid: boolean;
  gridSize: number;
  mirror: Mirror;
  onMirrorOrigin: (x: number, y: number) => void;
  panHeld: RefObject<boolean>;
  onPointerDocument: (point: { x: number; y: number }) => void;
  /** The zoom popover is open: the viewport holds still. */
  scrollLocked: boolean;
  children?: ReactNode;
  /** Overlays in the canvas box's own coordinates (screen pixels at the current zoom). */
  boxOverlays?: ReactNode;
  /** Like `boxOverlays`, but under every other overlay (peers' cursors). */
  underlays?: ReactNode;
}

export function CanvasViewport(props: Props) {
  const { engine, canvasRef, viewportRef, width, height, view, mirror, cursor } = props;
  const { zoom } = view;
  const boxRef = useRef<HTMLDivElement>(null);
  const followRef = useRef<HTMLDivElement>(null);
  const press = useRef<Press>({ kind: 'idle' });
  const [viewSize, setViewSize] = useState({ w: 0, h: 0 });

  useEffect(() => {
    const el = viewportRef.current;
    if (!el) return;
    const observer = new ResizeObserver(() => setViewSize({ w: el.clientWidth, h: el.clientHeight }));
    observer.observe(el);
    return () => observer.disconnect();
  }, [viewportRef]);

  // The display canvas covers only the visible part of the sketch, and the
  // engine draws the document into it at the zoom and scroll: in software GL
  // the browser's cost of presenting a changed canvas grows with its area, so
  // a 4K sketch must not mean a 4K canvas. The box's laid-out position is the
  // one truth that the overlays and pointer mapping share; the view is read
  // from it, snapped to device pixels as the browser snaps the page box.
  const { display } = props;
  const syncDisplay = useCallback(() => {
    const el = viewportRef.current;
    const box = boxRef.current;
    const canvas = canvasRef.current;
    if (!el || !box || !canvas) return;
    const dpr = window.devicePixelRatio || 1;
    const origin = el.getBoundingClientRect();
    const b = box.getBoundingClientRect();
    const left = Math.round((b.left - origin.left - el.clientLeft) * dpr);
    const top = Math.round((b.top - origin.top - el.clientTop) * dpr);
    const shown = {
      left: Math.max(0, left),
      top: Math.max(0, top),
      right: Math.min(Math.round(el.clientWidth * dpr), left + Math.round(b.width * dpr)),
      bottom: Math.min(Math.round(el.clientHeight * dpr), top + Math.round(b.height * dpr)),
    };
    const w = Math.max(1, shown.right - shown.left);
    const h = Math.max(1, shown.bottom - shown.top);
    canvas.style.visibility = shown.right > shown.left && shown.bottom > shown.top ? '' : 'hidden';
    canvas.style.left = `${shown.left / dpr}px`;
    canvas.style.top = `${shown.top / dpr}px`;
    canvas.style.width = `${w / dpr}px`;
    canvas.style.height = `${h / dpr}px`;
    display?.setView({ x: (left - shown.left) / dpr, y: (top - shown.top) / dpr, scale: zoom, dpr }, w / dpr, h / dpr);
  }, [viewportRef, canvasRef, display, zoom]);

  // After every commit (zoom, viewport size, engine) and on every scroll,
  // including the scroll a zoom applies after its layout.
  useLayoutEffect(syncDisplay);
  useEffect(() => {
    const el = viewportRef.current;
    if (!el) return;
    el.addEventListener('scroll', syncDisplay, { passive: true });
    return () => el.removeEventListener('scroll', syncDisplay);
  }, [viewportRef, syncDisplay]);

  // The wheel zooms and never scrolls, so the listener cannot be passive.
  useEffect(() => {
    const el = viewportRef.current;
    if (!el) return;
    const onWheel = (event: WheelEvent) => {
      event.preventDefault();
      const box = el.getBoundingClientRect();
      view.zoomTo(wheelZoom(zoom, event.deltaY), { x: event.clientX - box.left, y: event.clientY - box.top });
    };
    el.addEventListener('wheel', onWheel, { passive: false });
    return () => el.removeEventListener('wheel', onWheel);
  }, [viewportRef, view, zoom]);

  const following = cursor.kind === 'follow';
  useEffect(() => {
    if (!following) return;
    const onMove = (event: globalThis.PointerEvent) => {
      const el = followRef.current;
      if (el) el.style.transform = `translate(${event.clientX}px, ${event.clientY}px) translate(-50%, -50%)`;
    };
    window.addEventListener('pointermove', onMove);
    return () => window.removeEventListener('pointermove', onMove);
  }, [following]);

  const toDocument = (clientX: number, clientY: number) => {
    const rect = boxRef.current?.getBoundingClientRect();
    return rect ? { x: (clientX - rect.left) / zoom, y: (clientY - rect.top) / zoom } : { x: 0, y: 0 };
  };
  const contextOf = (live: SketchEngine): ToolContext => ({ engine: live, toDocument, capture: captureOf });

  const onPointerDown = (event: PointerEvent<HTMLDivElement>) => {
    if (event.button === 1 || props.panHeld.current) {
      event.preventDefault();
      captureOf(event);
      press.current = { kind: 'pan', x: event.clientX, y: event.clientY };
      return;
    }
    if (event.button !== 0 || !engine) return;
    props.onPrimaryPress?.();
    if (props.pressBlocked?.()) return;
    const tool = props.canvasTool;
    press.current = { kind: 'tool', tool };
    tool.pointerDown(contextOf(engine), event);
  };

  const onPointerMove = (event: PointerEvent<HTMLDivElement>) => {
    const current = press.current;
    if (current.kind === 'pan') {
      const el = viewportRef.current;
      el?.scrollBy(current.x - event.clientX, current.y - event.clientY);
      press.current = { kind: 'pan', x: event.clientX, y: event.clientY };
      return;
    }
    props.onPointerDocument(toDocument(event.clientX, event.clientY));
    if (!engine) return;
    // The tool that took the press keeps it, even if another was chosen meanwhile.
    const tool = current.kind === 'tool' ? current.tool : props.canvasTool;
    tool.pointerMove(contextOf(engine), event);
  };

  const onPointerEnd = (event: PointerEvent<HTMLDivElement>) => {
    const current = press.current;
    press.current = { kind: 'idle' };
    if (current.kind === 'tool' && engine) current.tool.pointerUp(contextOf(engine), event);
  };

  const offsetX = canvasOffset(viewSize.w, width, zoom);
  const offsetY = canvasOffset(viewSize.h, height, zoom);
  const shownW = width * zoom;
  const shownH = height * zoom;
  const cssCursor = cursor.kind === 'follow' ? 'none' : cursor.css;

  return (
    <div
      ref={viewportRef}
      data-testid="canvas-viewport"
      className={`absolute inset-0 bg-neutral-200 ${props.scrollLocked ? 'overflow-hidden' : 'overflow-auto'}`}
    >
      <div className="relative overflow-clip" style={{ width: Math.max(viewSize.w, shownW), height: Math.max(viewSize.h, shownH) }}>
        {/* Bottom to top: the white page with its shadow and checkerboard, the
            display (opaque: it draws the checkerboard itself where the sketch is
            transparent), the box taking input with its overlays. */}
        <div
          data-testid="canvas-page"
          aria-hidden
          className="absolute shadow-[0_4px_24px_rgba(0,0,0,0.18)]"
          style={{
            left: offsetX,
            top: offsetY,
            width: shownW,
            height: shownH,
            backgroundColor: '#ffffff',
            backgroundImage: 'conic-gradient(#d4d4d4 25%, transparent 0 50%, #d4d4d4 0 75%, transparent 0)',
            backgroundSize: '32px 32px',
          }}
        />
        <div className="pointer-events-none sticky left-0 top-0 size-0">
          <canvas ref={canvasRef} data-testid="sketch-canvas" data-backdrop="checkerboard" className="absolute left-0 top-0 block" />
        </div>
        <div
          ref={boxRef}
          data-testid="canvas-box"
          data-canvas-frame
          className="absolute touch-none"
          style={{ left: offsetX, top: offsetY, width: shownW, height: shownH, cursor: cssCursor }}
          onPointerDown={onPointerDown}
          onPointerMove={onPointerMove}
          onPointerUp={onPointerEnd}
          onPointerCancel={onPointerEnd}
          onMouseDown={(event: MouseEvent) => {
            if (event.button === 1) event.preventDefault();
          }}
          onContextMenu={(event) => event.preventDefault()}
          onDoubleClick={(event) => props.onDoubleClickDocument?.(toDocument(event.clientX, event.clientY))}
        >
          {props.underlays}
          {props.showGrid && <GridOverlay width={width} height={height} size={props.gridSize} zoom={zoom} />}
          {mirror.mode && (
            <MirrorHandle mode={mirror.mode} x={mirror.x} y={mirror.y} zoom={zoom} width={width} height={height} onMove={props.onMirrorOrigin} />
          )}
          {props.boxOverlays}
        </div>
      </div>
      {props.children}
      {following && (
        <div
          ref={followRef}
          data-testid="brush-circle"
          className="pointer-events-none fixed left-0 top-0 z-50 rounded-full border-[1.5px] border-black shadow-[0_0_0_2.5px_white]"
          style={{ width: cursor.diameter, height: cursor.diameter, transform: 'translate(-9999px, -9999px)' }}
        />
      )}
    </div>
  );
}
