// The Select tool on the canvas, as an explicit state machine:
//   idle ──press on a shape──▶ shape press ──release──▶ idle
//   idle ──press on a text──▶ text press (moves it once dragged, if it was
//        already selected) ──release──▶ idle
//   idle ──press on nothing──▶ dragging (rectangle or lasso)
//   dragging ──release──▶ idle, selecting a text the rectangle touches, or
//        lifting a marquee when the drag was big enough
// A press inside an active drawing selection does nothing; one outside it
// drops it first. Moving, resizing and turning a selected element belong to
// its transform box, which takes its own presses before they reach the canvas.
import { selectionCalls } from '../engineViews';
import type { Layer, SketchEngine } from '../../engine';
import { addLassoPoint, boxFrom, marqueeFromDrag, pointInSelection, pointsBounds, type Box, type Point } from '../selection/geometry';
import { textBox } from '../selection/textBox';
import type { SelectMode, ToolDefinition, ToolEnvironment } from './definition';
import type { CanvasTool, CanvasPointerEvent, ToolContext } from './types';

export type SelectDrag =
  | { kind: 'idle' }
  | { kind: 'dragging'; start: Point; end: Point; lasso: Point[] | null }
  | { kind: 'shape'; layerId: string }
  | { kind: 'text'; layerId: string; start: Point; origin: Point; dragged: boolean; wasSelected: boolean };

/** A press moves a text only once it has gone further than this from where it began. */
export const TEXT_DRAG_PX = 4;

/** The topmost visible shape or text layer under a point. */
export function layerAt(engine: SketchEngine, p: Point): Layer | null {
  const layers = engine.layers;
  for (let i = layers.length - 1; i >= 0; i--) {
    const layer = layers[i]!;
    if (!layer.visible) continue;
    if (layer.isShape && engine.hitShape(layer.id, p.x, p.y)) return layer;
    if (layer.isText && layer.text && pointInSelection(p, textBox(layer.text), 0)) return layer;
  }
  return null;
}

function overlaps(a: Box, b: Box): boolean {
  return a.x1 <= b.x2 && b.x1 <= a.x2 && a.y1 <= b.y2 && b.y1 <= a.y2;
}

/** The text a finished marquee drag touches: the selected (or active) one first, else the topmost. */
export function textTouched(engine: SketchEngine, rect: Box): Layer | null {
  const touches = (layer: Layer | undefined): layer is Layer => !!layer && layer.isText === true && layer.visible && !!layer.text && overlaps(textBox(layer.text), rect);
  const preferred = engine.selectedTextLayer ?? engine.activeLayer;
  if (touches(preferred)) return preferred;
  const layers = engine.layers;
  for (let i = layers.length - 1; i >= 0; i--) if (touches(layers[i])) return layers[i]!;
  return null;
}

const IDLE: SelectDrag = { kind: 'idle' };

export class SelectTool implements CanvasTool {
  private drag: SelectDrag = IDLE;
  private readonly listeners = new Set<() => void>();

  constructor(private readonly env: ToolEnvironment) {}

  /** The drag in progress, for the outline drawn over the canvas. */
  readonly getDrag = (): SelectDrag => this.drag;

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private setDrag(drag: SelectDrag): void {
    this.drag = drag;
    for (const listener of this.listeners) listener();
  }

  pointerDown(ctx: ToolContext, event: CanvasPointerEvent): void {
    const p = ctx.toDocument(event.clientX, event.clientY);
    const calls = selectionCalls(ctx.engine);
    const drawing = calls?.drawingSelection;
    if (calls && drawing) {
      if (pointInSelection(p, drawing, drawing.rotation, drawing.lassoPoints)) return;
      calls.clearDrawingSelection();
    }
    const engine = ctx.engine;
    const hit = layerAt(engine, p);
    if (hit?.isShape) {
      engine.selectShape(hit.id);
      ctx.capture(event);
      this.setDrag({ kind: 'shape', layerId: hit.id });
      return;
    }
    if (hit?.isText && hit.text) {
      const wasSelected = engine.selectedTextLayer?.id === hit.id;
      engine.selectText(hit.id);
      ctx.capture(event);
      this.setDrag({ kind: 'text', layerId: hit.id, start: p, origin: { x: hit.text.x, y: hit.text.y }, dragged: false, wasSelected });
      return;
    }
    if (engine.selectedShapeLayer) engine.commitShapeSelection();
    if (engine.selectedTextLayer) engine.commitTextSelection();
    ctx.capture(event);
    this.setDrag({ kind: 'dragging', start: p, end: p, lasso: this.env.selectMode() === 'lasso' ? [p] : null });
  }

  pointerMove(ctx: ToolContext, event: CanvasPointerEvent): void {
    const drag = this.drag;
    if (drag.kind === 'text') {
      const p = ctx.toDocument(event.clientX, event.clientY);
      const dragged = drag.dragged || Math.hypot(p.x - drag.start.x, p.y - drag.start.y) > TEXT_DRAG_PX;
      if (dragged !== drag.dragged) this.drag = { ...drag, dragged };
      if (dragged && drag.wasSelected) ctx.engine.updateText(drag.layerId, { x: drag.origin.x + p.x - drag.start.x, y: drag.origin.y + p.y - drag.start.y });
      return;
    }
    if (drag.kind !== 'dragging') return;
    const p = ctx.toDocument(event.clientX, event.clientY);
    this.setDrag({ ...drag, end: p, lasso: drag.lasso ? addLassoPoint(drag.lasso, p) : null });
  }

  pointerUp(ctx: ToolContext): void {
    const drag = this.drag;
    if (drag.kind === 'shape' || drag.kind === 'text') {
      this.setDrag(IDLE);
      if (drag.kind === 'text' && drag.dragged && drag.wasSelected) ctx.engine.commitVectorTransform();
      return;
    }
    if (drag.kind !== 'dragging') return;
    this.setDrag(IDLE);
    if (!drag.lasso || drag.lasso.length >= 3) {
      const rect = drag.lasso ? pointsBounds(drag.lasso) : boxFrom(drag.start, drag.end);
      const text = textTouched(ctx.engine, rect);
      if (text) {
        ctx.engine.selectText(text.id);
        return;
      }
    }
    const lifted = marqueeFromDrag(drag.start, drag.end, drag.lasso);
    if (!lifted) return;
    ctx.engine.createMarquee(lifted.rect, lifted.lasso);
  }

  deactivate(): void {
    if (this.drag.kind !== 'idle') this.setDrag(IDLE);
  }
}

export const selectTool: ToolDefinition = {
  id: 'select',
  label: 'Select',
  key: 'v',
  available: true,
  cursor: ({ selectMode }) => ({ kind: 'css', css: selectMode === 'lasso' ? 'crosshair' : 'default' }),
  create: (env) => new SelectTool(env),
};

export type { SelectMode };
