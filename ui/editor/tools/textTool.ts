// The Text tool: a click makes a text at the pressed point (its baseline
// origin) and hands it straight to the inline editor. Nothing happens on move
// or release: dragging and resizing texts belong to the Select tool.
import type { ToolDefinition, ToolEnvironment } from './definition';
import type { CanvasTool, CanvasPointerEvent, ToolContext } from './types';

export class TextTool implements CanvasTool {
  constructor(private readonly env: ToolEnvironment) {}

  pointerDown(ctx: ToolContext, event: CanvasPointerEvent): void {
    const active = ctx.engine.activeLayer;
    if (active && (active.isText || active.isShape)) return;
    const p = ctx.toDocument(event.clientX, event.clientY);
    const style = this.env.newTextStyle?.() ?? { color: 'rgb(0,0,0)', bold: false, italic: false };
    const made = ctx.engine.createTextLayer(Math.round(p.x), Math.round(p.y), style.color, style.bold, style.italic);
    // The field takes focus once the press is over; the press itself would
    // otherwise move focus back to the canvas.
    event.preventDefault();
    if (made) this.env.editText?.(made.id);
  }

  pointerMove(): void {}

  pointerUp(): void {}
}

export const textTool: ToolDefinition = {
  id: 'text',
  label: 'Text',
  key: 't',
  available: true,
  cursor: () => ({ kind: 'css', css: 'text' }),
  create: (env) => new TextTool(env),
};
