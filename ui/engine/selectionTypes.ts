// Values of the select tool, the marquee and the vector layers as the engine hands
// them to the editor.
import type { ShapeSpec, TextContent } from './types';

export interface SelectionRect {
  x1: number;
  y1: number;
  x2: number;
  y2: number;
}

/** The unrotated box in document pixels, turned about its centre; lasso points are box fractions. */
export interface SelectionGeometry extends SelectionRect {
  rotation: number;
  lassoPoints?: { x: number; y: number }[];
}

export interface MarqueeInfo extends SelectionGeometry {
  layerId: string;
}

export type MarqueePatch = Partial<SelectionRect & { rotation: number }>;

export type SelectMode = 'rect' | 'lasso';

export interface ShapeBounds extends SelectionRect {
  rotation: number;
}

/** Anchors of the Path tool in document pixels; handles are vectors from the anchor. */
export interface DocumentPathAnchor {
  x: number;
  y: number;
  inX: number;
  inY: number;
  outX: number;
  outY: number;
}

export type ShapePatch = Partial<ShapeSpec>;
export type TextPatch = Partial<TextContent>;
