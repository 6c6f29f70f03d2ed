// Brush preview strips drawn by the core's brush renderer into a canvas.
import { loadCore, type BrushPreviewerHandle } from './coreModule';
import type { DecodedPicture } from './pictures';

let previewer: BrushPreviewerHandle | null = null;

/**
 * Draws the sample stroke (or stamp) of a stored brush record with the preview defaults
 * and sizes `canvas` to it. Returns false, leaving the canvas alone, when the record is
 * not an object or the core cannot load.
 */
export async function renderBrushPreview(
  canvas: HTMLCanvasElement | OffscreenCanvas,
  definition: unknown,
  tip: DecodedPicture | null = null,
): Promise<boolean> {
  if (typeof definition !== 'object' || definition === null || Array.isArray(definition)) return false;
  let core;
  try {
    core = await loadCore();
  } catch {
    return false;
  }
  // One drawer serves every strip: previews are drawn one after another on this thread.
  previewer ??= new core.BrushPreviewer();
  const tipView = tip && tip.width > 0 && tip.height > 0 ? previewer.tipStaging(tip.width, tip.height) : null;
  const withTip = !!tip && !!tipView;
  if (tip && tipView) tipView.set(tip.pixels);
  const size = previewer.render(JSON.stringify(definition), withTip);
  if (!size) return false;
  const [width, height] = JSON.parse(size) as [number, number];
  const pixels = new Uint8ClampedArray(previewer.pixels().slice(0, width * height * 4));
  canvas.width = width;
  canvas.height = height;
  const ctx = canvas.getContext('2d') as CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D | null;
  if (!ctx) return false;
  ctx.putImageData(new ImageData(pixels, width, height), 0, 0);
  return true;
}
