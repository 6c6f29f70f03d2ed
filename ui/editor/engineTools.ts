// The drawing-tool surface of the engine, reached through one typed adapter:
// the viewport and the screen call these names whether or not the engine in
// this build offers them yet, and ask `missingStrokeSurface` before relying on
// them.
import type { SketchEngine } from '../engine';
import type { DecodedPicture } from '../engine/pictures';
import type { Rgb } from './colour';
import type { StrokeInputPoint } from './pressure';

export type MirrorMode = 'x' | 'y' | 'circle' | null;

interface ToolSurface {
  beginStroke(point: StrokeInputPoint, pointerType: string): void;
  addStrokePoints(points: StrokeInputPoint[]): void;
  endStroke(): void;
  cancelStroke(): void;
  lastPressure: number | (() => number);
  isDrawing: boolean | (() => boolean);
  setStabilizeAmount(amount: number): void;
  setMirror(mode: MirrorMode, x?: number, y?: number): void;
  performFill(layerId: string, x: number, y: number, isBackground: boolean): boolean;
  activateDrawingSelection(): void;
}

export interface ToolFields {
  tool: string;
  colorRgb: Rgb;
  brushSize: number;
  opacity: number;
  hardness: number;
}

const STROKE_METHODS = ['beginStroke', 'addStrokePoints', 'endStroke', 'cancelStroke'] as const;

function surface(engine: SketchEngine): Partial<ToolSurface> {
  return engine as unknown as Partial<ToolSurface>;
}

function method<K extends keyof ToolSurface>(engine: SketchEngine, name: K): ToolSurface[K] | null {
  const value = surface(engine)[name];
  return typeof value === 'function' ? ((value as (...args: unknown[]) => unknown).bind(engine) as ToolSurface[K]) : null;
}

/** Names of stroke calls this engine lacks; empty when strokes can be drawn. */
export function missingStrokeSurface(engine: SketchEngine): string[] {
  return STROKE_METHODS.filter((name) => typeof surface(engine)[name] !== 'function');
}

export const engineTools = {
  beginStroke(engine: SketchEngine, point: StrokeInputPoint, pointerType: string): boolean {
    const begin = method(engine, 'beginStroke');
    begin?.(point, pointerType);
    return !!begin;
  },
  addStrokePoints(engine: SketchEngine, points: StrokeInputPoint[]): void {
    method(engine, 'addStrokePoints')?.(points);
  },
  endStroke(engine: SketchEngine): void {
    method(engine, 'endStroke')?.();
  },
  cancelStroke(engine: SketchEngine): void {
    method(engine, 'cancelStroke')?.();
  },
  lastPressure(engine: SketchEngine): number {
    const value = surface(engine).lastPressure;
    const pressure = typeof value === 'function' ? value.call(engine) : value;
    return typeof pressure === 'number' && Number.isFinite(pressure) ? pressure : 0;
  },
  setStabilizeAmount(engine: SketchEngine, amount: number): void {
    method(engine, 'setStabilizeAmount')?.(amount);
  },
  setMirror(engine: SketchEngine, mode: MirrorMode, x: number, y: number): void {
    const set = method(engine, 'setMirror');
    if (set) return set(mode, x, y);
    const target = engine as unknown as Record<string, unknown>;
    target.mirrorMode = mode;
    target.mirrorX = x;
    target.mirrorY = y;
  },
  performFill(engine: SketchEngine, layerId: string, x: number, y: number, isBackground: boolean): boolean {
    return method(engine, 'performFill')?.(layerId, x, y, isBackground) ?? false;
  },
  activateDrawingSelection(engine: SketchEngine): void {
    method(engine, 'activateDrawingSelection')?.();
  },
  /** The custom brush the next brush strokes use, or none. */
  setBrush(engine: SketchEngine, definition: Record<string, unknown> | null, id: string | null): void {
    engine.brushDefinition = definition;
    engine.brushId = id;
    engine.brushTipImage = null;
  },
  setBrushTip(engine: SketchEngine, picture: DecodedPicture | null): void {
    engine.brushTipImage = picture;
  },
  /** Plain field writes: harmless on an engine that does not read them yet. */
  applySettings(engine: SketchEngine, fields: ToolFields): void {
    engine.currentTool = fields.tool;
    const target = engine as unknown as Record<string, unknown>;
    target.colorRgb = fields.colorRgb;
    target.brushSize = fields.brushSize;
    target.opacity = fields.opacity;
    target.hardness = fields.hardness;
  },
};
