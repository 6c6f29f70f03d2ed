// Flood fill at the pressed point; text and shape layers hold no pixels to fill.
import { arrow, type ToolDefinition } from './definition';
import type { CanvasTool, CanvasPointerEvent, ToolContext } from './types';

export class FillTool implements CanvasTool {
  pointerDown(ctx: ToolContext, event: CanvasPointerEvent): void {
    const active = ctx.engine.activeLayer;
    if (!active || active.isText || active.isShape) return;
    const p = ctx.toDocument(event.clientX, event.clientY);
    ctx.engine.performFill(active.id, p.x, p.y, active.isBackground);
  }

  pointerMove(): void {}

  pointerUp(): void {}
}

export const fillTool: ToolDefinition = {
  id: 'fill',
  label: 'Fill',
  key: 'f',
  available: true,
  cursor: () => arrow,
  create: () => new FillTool(),
};
