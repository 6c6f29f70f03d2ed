// Pen, pencil, brush and eraser: a press begins an engine stroke, moves feed it
// every coalesced sample, release (or a cancel from the system) ends it.
import { pointerSamples, strokeInputPoint } from '../../engine/pointerInput';
import { normalizePenPressure, strokePointsFrom } from '../pressure';
import { brushCursor } from '../brushCursor';
import type { ToolDefinition } from './definition';
import type { CanvasTool, CanvasPointerEvent, ToolContext } from './types';

export class StrokeTool implements CanvasTool {
  private drawing = false;

  pointerDown(ctx: ToolContext, event: CanvasPointerEvent): void {
    const { engine } = ctx;
    const active = engine.activeLayer;
    if (active?.isText || active?.isShape) return;
    ctx.capture(event);
    const p = ctx.toDocument(event.clientX, event.clientY);
    const pressure = normalizePenPressure(event.pointerType, event.pressure, 0);
    engine.beginStroke(strokeInputPoint({ ...p, pressure, time: event.timeStamp }), event.pointerType);
    this.drawing = true;
  }

  pointerMove(ctx: ToolContext, event: CanvasPointerEvent): void {
    if (!this.drawing || event.buttons === 0) return;
    const samples = pointerSamples(event.nativeEvent);
    ctx.engine.addStrokePoints(strokePointsFrom(event, samples, ctx.engine.lastPressure, ctx.toDocument));
  }

  pointerUp(ctx: ToolContext): void {
    if (!this.drawing) return;
    this.drawing = false;
    ctx.engine.endStroke();
  }

  deactivate(ctx: ToolContext): void {
    this.pointerUp(ctx);
  }
}

function strokeDefinition(id: 'pen' | 'pencil' | 'brush' | 'eraser', label: string, key: string): ToolDefinition {
  return {
    id,
    label,
    key,
    available: true,
    cursor: ({ brushSize, zoom }) => brushCursor(brushSize, zoom),
    create: () => new StrokeTool(),
  };
}

export const penTool = strokeDefinition('pen', 'Pen', 'n');
export const pencilTool = strokeDefinition('pencil', 'Pencil', 'p');
export const brushTool = strokeDefinition('brush', 'Brush', 'b');
export const eraserTool = strokeDefinition('eraser', 'Eraser', 'e');
