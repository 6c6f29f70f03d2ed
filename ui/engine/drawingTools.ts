// The drawing tools of one engine: the stroke lifecycle and the flood fill run in the
// paint core; this side paces stroke frames on animation frames, uploads the tiles a
// frame touched and hands every other effect back to the engine.
import type { CoreHandle } from './coreModule';
import type { DecodedPicture } from './pictures';

export interface StrokePoint {
  x: number;
  y: number;
  pressure: number;
  time: number;
}

export type MirrorMode = 'x' | 'y' | 'circle' | null;

export interface ToolFieldValues {
  colorRgb: [number, number, number];
  brushSize: number;
  opacity: number;
  hardness: number;
  brushDefinition: Record<string, unknown> | null;
  brushId: string | null;
  mirrorMode: MirrorMode;
  mirrorX: number;
  mirrorY: number;
  collabActive: boolean;
}

export interface DrawingToolsHost {
  /** The engine's tool fields, read at every stroke step so a changed setting applies at once. */
  fields(): ToolFieldValues;
  applyEffects(text: string): void;
  uploadTile(layerId: string, x: number, y: number, width: number, height: number): void;
  requestRender(): void;
}

interface FrameEffects {
  layersChanged: boolean;
  historyChanged: boolean;
  selectionChanged: boolean;
  dirty: boolean;
  render: boolean;
  uploads: string[];
  thumbnails: string[];
  rasterize: string[];
  events: unknown[];
  tileLayerId: string;
  tiles: Array<[number, number, number, number]>;
}

/** Stroke points as the core takes them: x, y, pressure, time per point. */
export function packPoints(points: readonly StrokePoint[]): Float64Array {
  const flat = new Float64Array(points.length * 4);
  points.forEach((p, i) => flat.set([p.x, p.y, p.pressure, p.time ?? NaN], i * 4));
  return flat;
}

export class DrawingTools {
  private raf: number | null = null;
  private disposed = false;
  // What the core holds as the selected brush (undefined: nothing sent yet).
  private sentBrush: { definition: Record<string, unknown> | null | undefined; id: string | null | undefined } = {
    definition: undefined,
    id: undefined,
  };

  constructor(
    private readonly core: CoreHandle,
    private readonly host: DrawingToolsHost,
  ) {}

  beginStroke(point: StrokePoint, pointerType: string): void {
    this.sync();
    const strokeId = this.host.fields().collabActive ? crypto.randomUUID() : '';
    const seed = crypto.getRandomValues(new Uint32Array(1))[0] ?? 0;
    this.apply(
      this.core.toolBeginStroke(point.x, point.y, point.pressure, point.time, String(pointerType), strokeId, seed),
    );
    if (this.core.isDrawing()) this.scheduleFrame();
  }

  addStrokePoints(points: readonly StrokePoint[]): void {
    if (!this.core.isDrawing() || points.length === 0) return;
    this.apply(this.core.toolAddStrokePoints(packPoints(points)));
    if (this.core.strokeFramePending()) this.scheduleFrame();
  }

  endStroke(): void {
    this.cancelFrame();
    if (!this.core.isDrawing()) return;
    this.sync();
    this.apply(this.core.toolEndStroke());
  }

  cancelStroke(): void {
    this.cancelFrame();
    if (!this.core.isDrawing()) return;
    this.apply(this.core.toolCancelStroke());
  }

  get lastPressure(): number {
    return this.core.lastPressure();
  }

  get isDrawing(): boolean {
    return this.core.isDrawing();
  }

  setStabilizeAmount(amount: number): void {
    this.core.setStabilizeAmount(Number(amount));
  }

  mirroredPointSets(points: readonly StrokePoint[]): StrokePoint[][] {
    this.sync();
    return JSON.parse(this.core.mirroredPointSets(JSON.stringify(points))) as StrokePoint[][];
  }

  performFill(layerId: string, x: number, y: number, isBackground: boolean): boolean {
    this.sync();
    const fillId = this.host.fields().collabActive ? crypto.randomUUID() : '';
    const text = this.core.performFill(layerId, x, y, isBackground, fillId);
    const attempted = (JSON.parse(text) as { attempted: boolean }).attempted;
    if (attempted) this.host.applyEffects(text);
    return attempted;
  }

  activeBrushSettings(): Record<string, unknown> | null {
    this.sync();
    return JSON.parse(this.core.activeBrushSettings()) as Record<string, unknown> | null;
  }

  /** The selected brush's tip picture, decoded; none clears it. */
  setBrushTip(picture: DecodedPicture | null): void {
    const view = picture && picture.width > 0 && picture.height > 0 ? this.core.brushTipStaging(picture.width, picture.height) : null;
    if (picture && view) {
      view.set(picture.pixels);
      this.core.commitBrushTip(true);
    } else {
      this.core.commitBrushTip(false);
    }
  }

  dispose(): void {
    this.disposed = true;
    this.cancelFrame();
  }

  private sync(): void {
    const f = this.host.fields();
    const [r, g, b] = f.colorRgb;
    this.core.setToolFields(r, g, b, f.brushSize, f.opacity, f.hardness);
    // The core normalises a brush record once per selection, not on every frame; the
    // editor replaces the record object whenever the brush changes.
    if (f.brushDefinition !== this.sentBrush.definition || f.brushId !== this.sentBrush.id) {
      this.sentBrush = { definition: f.brushDefinition, id: f.brushId };
      this.core.setBrush(f.brushDefinition ? JSON.stringify(f.brushDefinition) : '', f.brushId ?? '');
    }
    this.core.setMirror(f.mirrorMode ?? 'none', f.mirrorX, f.mirrorY);
  }

  private scheduleFrame(): void {
    if (this.raf !== null || this.disposed) return;
    this.raf = requestAnimationFrame(() => {
      this.raf = null;
      if (!this.core.isDrawing()) return;
      this.sync();
      this.apply(this.core.toolRenderFrame());
    });
  }

  private cancelFrame(): void {
    if (this.raf !== null) cancelAnimationFrame(this.raf);
    this.raf = null;
  }

  /** Effects of a step that painted tiles (a local frame, or a peer's stroke). */
  applyFrameEffects(text: string): void {
    this.apply(text);
  }

  /** A frame's tiles go up at once; anything more goes through the engine's effects. */
  private apply(text: string): void {
    const fx = JSON.parse(text) as FrameEffects;
    for (const [x, y, w, h] of fx.tiles) this.host.uploadTile(fx.tileLayerId, x, y, w, h);
    const more =
      fx.layersChanged ||
      fx.historyChanged ||
      fx.selectionChanged ||
      fx.dirty ||
      fx.uploads.length > 0 ||
      fx.thumbnails.length > 0 ||
      fx.rasterize.length > 0 ||
      fx.events.length > 0;
    if (more) this.host.applyEffects(text);
    else if (fx.render) this.host.requestRender();
  }
}
