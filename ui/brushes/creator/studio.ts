// The brush editor's link to the core's renderer: one drawer per open editor holding
// the stamp and grain pictures, drawing the result strip and the test canvas.
import { loadCore, type BrushStudioHandle } from '../../engine/coreModule';
import type { DecodedPicture } from '../../engine/pictures';

export interface TestStrokeUse {
  size: number;
  opacity: number;
  color: string;
  hardness: number;
}

export const DEFAULT_BRUSH_USE: TestStrokeUse = { size: 16, opacity: 100, color: '#111111', hardness: 100 };

function stage(view: Uint8Array | null, picture: DecodedPicture): boolean {
  if (!view) return false;
  view.set(picture.pixels);
  return true;
}

export class Studio {
  private constructor(private readonly handle: BrushStudioHandle) {}

  static async open(): Promise<Studio> {
    const core = await loadCore();
    return new Studio(new core.BrushStudio());
  }

  setTip(picture: DecodedPicture | null): void {
    if (!picture || !stage(this.handle.tipStaging(picture.width, picture.height), picture)) this.handle.clearTip();
  }

  setGrain(picture: DecodedPicture | null): void {
    if (!picture || !stage(this.handle.grainStaging(picture.width, picture.height), picture)) this.handle.clearGrain();
  }

  /** Draws the result strip into `canvas`, sizing it; false for a definition the core refuses. */
  drawStrip(canvas: HTMLCanvasElement | OffscreenCanvas, definition: Record<string, unknown>): boolean {
    const size = this.handle.renderPreview(JSON.stringify(definition));
    if (!size) return false;
    const [width, height] = JSON.parse(size) as [number, number];
    const pixels = new Uint8ClampedArray(this.handle.previewPixels().slice(0, width * height * 4));
    if (canvas.width !== width) canvas.width = width;
    if (canvas.height !== height) canvas.height = height;
    const ctx = canvas.getContext('2d') as CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D | null;
    ctx?.putImageData(new ImageData(pixels, width, height), 0, 0);
    return true;
  }

  resizeCanvas(width: number, height: number): boolean {
    return this.handle.resizeCanvas(Math.max(1, Math.round(width)), Math.max(1, Math.round(height)));
  }

  clearCanvas(): void {
    this.handle.clearCanvas();
  }

  beginStroke(definition: Record<string, unknown>, use: TestStrokeUse, pointerType: string): boolean {
    return this.handle.beginStroke(JSON.stringify(definition), JSON.stringify(use), pointerType);
  }

  addPoint(x: number, y: number, pressure: number, time: number, tilt: number): void {
    this.handle.addPoint(x, y, pressure, time, tilt);
  }

  drawFrame(): void {
    this.handle.drawFrame();
  }

  endStroke(): void {
    this.handle.endStroke();
  }

  restyleStroke(definition: Record<string, unknown>, use: TestStrokeUse): boolean {
    return this.handle.restyleStroke(JSON.stringify(definition), JSON.stringify(use));
  }

  strokeStrategy(definition: Record<string, unknown>): string {
    return this.handle.strokeStrategyName(JSON.stringify(definition));
  }

  /**
   * Copies the test canvas onto a visible canvas of the same pixel size: only what the
   * last call changed unless `whole`, and straight from the core's memory, since a
   * canvas-sized copy per frame is most of a slider step's cost on a large canvas.
   */
  showCanvas(canvas: HTMLCanvasElement, whole = false): void {
    const width = this.handle.canvasWidth();
    const height = this.handle.canvasHeight();
    if (width <= 0 || height <= 0) return;
    let all = whole;
    if (canvas.width !== width || canvas.height !== height) {
      canvas.width = width;
      canvas.height = height;
      all = true;
    }
    const [x, y, w, h] = all ? [0, 0, width, height] : (JSON.parse(this.handle.changedRect()) as [number, number, number, number]);
    if (w <= 0 || h <= 0) return;
    const view = this.handle.canvasPixels();
    const image = new ImageData(new Uint8ClampedArray(view.buffer as ArrayBuffer, view.byteOffset, width * height * 4), width, height);
    canvas.getContext('2d')?.putImageData(image, 0, 0, x, y, w, h);
  }

  close(): void {
    this.handle.delete();
  }
}
