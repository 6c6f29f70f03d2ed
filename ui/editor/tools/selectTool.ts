// The Select tool on the canvas, as an explicit state machine:
//   idle ──press outside any selection──▶ dragging (rectangle or lasso)
//   dragging ──release──▶ idle, lifting a marquee when the drag was big enough
// A press inside an active drawing selection does nothing; one outside it
// drops it first. Moving, resizing and turning a lifted marquee belong to its
// transform box, which takes its own presses before they reach the canvas.
import { selectionCalls } from '../engineCalls';
import { addLassoPoint, marqueeFromDrag, pointInSelection, type Point } from '../selection/geometry';
import type { SelectMode, ToolDefinition, ToolEnvironment } from './definition';
import type { CanvasTool, CanvasPointerEvent, ToolContext } from './types';

export type SelectDrag = { kind: 'idle' } | { kind: 'dragging'; start: Point; end: Point; lasso: Point[] | null };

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
    ctx.capture(event);
    this.setDrag({ kind: 'dragging', start: p, end: p, lasso: this.env.selectMode() === 'lasso' ? [p] : null });
  }

  pointerMove(ctx: ToolContext, event: CanvasPointerEvent): void {
    const drag = this.drag;
    if (drag.kind !== 'dragging') return;
    const p = ctx.toDocument(event.clientX, event.clientY);
    this.setDrag({ ...drag, end: p, lasso: drag.lasso ? addLassoPoint(drag.lasso, p) : null });
  }

  pointerUp(ctx: ToolContext): void {
    const drag = this.drag;
    if (drag.kind !== 'dragging') return;
    this.setDrag(IDLE);
    const lifted = marqueeFromDrag(drag.start, drag.end, drag.lasso);
    if (!lifted) return;
    const calls = selectionCalls(ctx.engine);
    if (!calls) {
      this.env.unavailable('selection');
      return;
    }
    calls.createMarquee(lifted.rect, lifted.lasso);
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
