// Which text an editing gesture is about.
import type { SketchEngine } from '../../engine';
import { pointInTextBox } from './textLayout';

/** The text the inline editor is open on, and what Escape puts back. */
export interface TextEditing {
  layerId: string;
  original: string;
  selectAll: boolean;
}

/** The topmost visible text layer whose box holds the point. */
export function topmostTextAt(engine: Pick<SketchEngine, 'layers' | 'textBounds'>, p: { x: number; y: number }): string | null {
  const layers = engine.layers;
  for (let i = layers.length - 1; i >= 0; i--) {
    const layer = layers[i]!;
    if (!layer.isText || !layer.visible) continue;
    const box = engine.textBounds(layer.id);
    if (box && pointInTextBox(box, p.x, p.y)) return layer.id;
  }
  return null;
}
