import type { SketchEngine } from '../engine';
import type { StillPicture } from './shareLinks';

/** The share dialog's still of the editor's canvas; null until the engine is there. */
export async function stillOf(engine: SketchEngine | null | undefined): Promise<StillPicture | null> {
  if (!engine) return null;
  const [snapshot, thumbnail] = await Promise.all([engine.stillDataUrl(), engine.thumbnailDataUrl()]);
  return { snapshot, thumbnail, width: engine.width, height: engine.height };
}
