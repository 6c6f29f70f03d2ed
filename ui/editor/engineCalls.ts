// Engine operations the editor drives that the engine on this branch may not
// offer yet (liquify, marquees and the clipboard). Each group is declared here
// with the signature the engine is to have; a group whose methods are missing
// reports itself as not available instead of failing mid-gesture. Once the
// engine carries them all, callers can use the engine directly and this file
// can go.
import type { SketchEngine } from '../engine';
import type { LiquifyParams } from './liquify/settings';

export const NOT_AVAILABLE = 'not available';

export interface LiquifyCalls {
  captureLiquifyBaseline(): void;
  clearLiquifySession(): void;
  beginLiquifyStroke(): boolean;
  applyLiquify(x: number, y: number, params: LiquifyParams): void;
  endLiquifyStroke(): void;
}

export interface SelectionBox {
  x1: number;
  y1: number;
  x2: number;
  y2: number;
}

export interface SelectionGeometry extends SelectionBox {
  /** Degrees about the box centre. */
  rotation: number;
  /** The lasso outline normalised to the box: (0, 0) top-left, (1, 1) bottom-right. */
  lassoPoints?: ReadonlyArray<{ x: number; y: number }> | null;
}

export interface MarqueeView extends SelectionGeometry {
  layerId: string;
}

export type MirrorDirection = 'horizontal' | 'vertical';

export interface SelectionCalls {
  readonly marquee: MarqueeView | null | undefined;
  readonly drawingSelection: SelectionGeometry | null | undefined;
  createMarquee(rect: SelectionBox, lasso: ReadonlyArray<{ x: number; y: number }> | null): MarqueeView | null | undefined;
  updateMarquee(patch: Partial<SelectionGeometry>): void;
  commitMarqueeTransform(): void;
  commitMarquee(): void;
  deleteMarquee(): void;
  mirrorSelection(direction: MirrorDirection): void;
  clearDrawingSelection(): void;
  copySelection(): void;
  pasteSelection(x: number, y: number): void;
  duplicateSelection(): void;
}

const LIQUIFY_METHODS = ['captureLiquifyBaseline', 'clearLiquifySession', 'beginLiquifyStroke', 'applyLiquify', 'endLiquifyStroke'] as const;

const SELECTION_METHODS = [
  'createMarquee',
  'updateMarquee',
  'commitMarqueeTransform',
  'commitMarquee',
  'deleteMarquee',
  'mirrorSelection',
  'clearDrawingSelection',
  'copySelection',
  'pasteSelection',
  'duplicateSelection',
] as const;

function offers(engine: object, methods: readonly string[]): boolean {
  const record = engine as Record<string, unknown>;
  return methods.every((name) => typeof record[name] === 'function');
}

/** The engine's liquify operations, or none when this engine has not got them. */
export function liquifyCalls(engine: SketchEngine | null): LiquifyCalls | null {
  if (!engine || !offers(engine, LIQUIFY_METHODS)) return null;
  return engine as unknown as LiquifyCalls;
}

/** The engine's marquee and clipboard operations, or none when this engine has not got them. */
export function selectionCalls(engine: SketchEngine | null): SelectionCalls | null {
  if (!engine || !offers(engine, SELECTION_METHODS)) return null;
  return engine as unknown as SelectionCalls;
}

/** The floating selection, when the engine can make one and holds one now. */
export function marqueeOf(engine: SketchEngine | null): MarqueeView | null {
  return selectionCalls(engine)?.marquee ?? null;
}
