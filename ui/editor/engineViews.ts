// The narrow views of the engine that the liquify tool, the Select tool and the
// selection overlays work through: they name only what those parts use, so the
// parts can be tested with small fakes instead of a whole engine.
import type { SketchEngine } from '../engine';
import type { LiquifyParams } from './liquify/settings';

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

/** The engine's liquify operations. */
export function liquifyCalls(engine: SketchEngine | null): LiquifyCalls | null {
  return engine;
}

/** The engine's marquee and clipboard operations. */
export function selectionCalls(engine: SketchEngine | null): SelectionCalls | null {
  return engine;
}

/** The floating selection, when there is one. */
export function marqueeOf(engine: SketchEngine | null): MarqueeView | null {
  return selectionCalls(engine)?.marquee ?? null;
}
