// Texts drawn and measured with the browser's own glyphs: the core keeps the
// record, the page's font engine is the only thing that knows the shapes.
import type { LayerMeta, SketchEngine, TextContent } from '../../engine';
import { textFontFamily } from '../../fonts';
import { baselineOf, fontOf, textBounds, textLines, type MeasureLine, type TextBox } from './textLayout';

type Context2D = CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D;

export function measureWith(ctx: Context2D): MeasureLine {
  return (line) => {
    const m = ctx.measureText(line);
    return {
      width: m.width,
      ascent: m.actualBoundingBoxAscent || 0,
      descent: m.actualBoundingBoxDescent || 0,
      fontAscent: m.fontBoundingBoxAscent,
    };
  };
}

let measuring: Context2D | null | undefined;

/** A 1 × 1 context used only for its font metrics; none outside a browser. */
function measuringContext(): Context2D | null {
  if (measuring !== undefined) return measuring;
  measuring = null;
  try {
    if (typeof OffscreenCanvas !== 'undefined') measuring = new OffscreenCanvas(1, 1).getContext('2d');
    else if (typeof document !== 'undefined') measuring = document.createElement('canvas').getContext('2d');
  } catch {
    measuring = null;
  }
  return measuring;
}

/** Measures `text` in its own font (the fallback when its user font is not there). */
export function measurerFor(text: Pick<TextContent, 'fontSize' | 'bold' | 'italic' | 'userFontId'>): MeasureLine | null {
  const ctx = measuringContext();
  if (!ctx) return null;
  ctx.font = fontOf(text, textFontFamily(text.userFontId));
  return measureWith(ctx);
}

export function measuredTextBounds(text: TextContent): TextBox {
  return textBounds(text, measurerFor(text));
}

export function drawText(ctx: Context2D, text: TextContent): void {
  ctx.clearRect(0, 0, ctx.canvas.width, ctx.canvas.height);
  ctx.font = fontOf(text, textFontFamily(text.userFontId));
  ctx.fillStyle = text.color;
  ctx.textBaseline = 'alphabetic';
  ctx.textAlign = 'left';
  textLines(text.content).forEach((line, i) => ctx.fillText(line, text.x, baselineOf(text, i)));
}

function rasterize(layer: LayerMeta, ctx: OffscreenCanvasRenderingContext2D): void {
  if (layer.isText && layer.text) drawText(ctx, layer.text);
}

/** From now on the engine draws and measures its texts here; stored texts included. */
export function installTextRendering(engine: SketchEngine): void {
  engine.vectorRasterizer = rasterize;
  engine.textMeasurer = measuredTextBounds;
}
