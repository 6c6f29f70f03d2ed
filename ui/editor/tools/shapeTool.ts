// The Shapes tool on the canvas:
//   idle ──press──▶ dragging (the preview follows the pointer)
//   dragging ──release──▶ idle, creating the shape and handing over to Select
// The new shape arrives selected, so its transform box and style bar are
// ready for the next gesture.
import type { Point } from '../selection/geometry';
import { shapeFromDrag, type ShapeStyle, type ShapeType } from '../shapes/shapeGeometry';
import type { ToolDefinition, ToolEnvironment } from './definition';
import type { CanvasTool, CanvasPointerEvent, ToolContext } from './types';

export type ShapeDrag = { kind: 'idle' } | { kind: 'dragging'; start: Point; end: Point };

const IDLE: ShapeDrag = { kind: 'idle' };

export interface ShapeSettings extends ShapeStyle {
  type: ShapeType;
}

export class ShapeTool implements CanvasTool {
  private drag: ShapeDrag = IDLE;
  private readonly listeners = new Set<() => void>();

  constructor(private readonly env: ToolEnvironment) {}

  readonly getDrag = (): ShapeDrag => this.drag;

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  /** What the preview draws: the settings a release would use now. */
  settings(): ShapeSettings {
    return this.env.shapeSettings();
  }

  private setDrag(drag: ShapeDrag): void {
    this.drag = drag;
    for (const listener of this.listeners) listener();
  }

  pointerDown(ctx: ToolContext, event: CanvasPointerEvent): void {
    const active = ctx.engine.activeLayer;
    if (active && (active.isText || active.isShape)) return;
    const p = ctx.toDocument(event.clientX, event.clientY);
    ctx.capture(event);
    this.setDrag({ kind: 'dragging', start: p, end: p });
  }

  pointerMove(ctx: ToolContext, event: CanvasPointerEvent): void {
    if (this.drag.kind !== 'dragging') return;
    this.setDrag({ ...this.drag, end: ctx.toDocument(event.clientX, event.clientY) });
  }

  pointerUp(ctx: ToolContext): void {
    const drag = this.drag;
    if (drag.kind !== 'dragging') return;
    this.setDrag(IDLE);
    const { type, ...style } = this.env.shapeSettings();
    ctx.engine.createShapeLayer({ ...shapeFromDrag(type, drag.start, drag.end, style) });
    this.env.chooseTool('select');
  }

  deactivate(): void {
    if (this.drag.kind !== 'idle') this.setDrag(IDLE);
  }
}

export const shapeTool: ToolDefinition = {
  id: 'shape',
  label: 'Shapes',
  key: 's',
  available: true,
  cursor: () => ({ kind: 'css', css: 'crosshair' }),
  create: (env) => new ShapeTool(env),
};
