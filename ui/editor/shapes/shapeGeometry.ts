// Shape records as the editor makes and edits them: the types and their
// names, which can be filled or rounded, the shape a creation drag gives,
// the outlines the preview draws, corner-radius limits and drags, and the
// mirrored copies of a path's anchors. Document pixels throughout.
import type { Box, Point } from '../selection/geometry';

export type ShapeType = 'rect' | 'ellipse' | 'line' | 'arrow' | 'triangle' | 'star' | 'diamond' | 'pentagon' | 'path';

export interface PathAnchor {
  x: number;
  y: number;
  inX: number;
  inY: number;
  outX: number;
  outY: number;
}

export interface Shape extends Box {
  type: ShapeType;
  rotation: number;
  color: string;
  lineWidth: number;
  filled?: boolean;
  cornerRadius?: number;
  rounded?: boolean;
  closed?: boolean;
  anchors?: PathAnchor[];
}

export const SHAPE_LABELS: Readonly<Record<ShapeType, string>> = {
  rect: 'Rectangle',
  ellipse: 'Ellipse',
  line: 'Line',
  arrow: 'Arrow',
  triangle: 'Triangle',
  star: 'Star',
  diamond: 'Diamond',
  pentagon: 'Pentagon',
  path: 'Path',
};

/** What the Shapes panel offers; paths come from the Path tool. */
export const PANEL_SHAPES: readonly ShapeType[] = ['rect', 'ellipse', 'line', 'arrow', 'triangle', 'star', 'diamond', 'pentagon'];

export function canFill(type: ShapeType): boolean {
  return type !== 'line' && type !== 'arrow' && type !== 'path';
}

export function hasCorners(type: ShapeType): boolean {
  return canFill(type) && type !== 'ellipse';
}

const TYPES = new Set<string>(Object.keys(SHAPE_LABELS));

/** A layer's record as a shape, or none when it is not one the editor can handle. */
export function asShape(record: unknown): Shape | null {
  if (!record || typeof record !== 'object') return null;
  const r = record as Record<string, unknown>;
  if (typeof r.type !== 'string' || !TYPES.has(r.type)) return null;
  for (const key of ['x1', 'y1', 'x2', 'y2'] as const) if (typeof r[key] !== 'number' || !Number.isFinite(r[key])) return null;
  return {
    ...(r as unknown as Shape),
    rotation: typeof r.rotation === 'number' && Number.isFinite(r.rotation) ? r.rotation : 0,
    lineWidth: typeof r.lineWidth === 'number' && Number.isFinite(r.lineWidth) ? r.lineWidth : 1,
    color: typeof r.color === 'string' ? r.color : '#000000',
  };
}

/** A drag shorter than this makes a default-sized shape around the press. */
export const CLICK_DRAG_PX = 5;
const DEFAULT_SIDE = 100;

export interface ShapeStyle {
  color: string;
  lineWidth: number;
  cornerRadius: number;
}

/**
 * The shape a creation drag makes: the box from press to release as dragged
 * (direction matters for lines, arrows and triangles), or for a click a
 * 100 × 100 box centred on the press — a 100 px horizontal segment for lines
 * and arrows.
 */
export function shapeFromDrag(type: ShapeType, start: Point, end: Point, style: ShapeStyle): Shape {
  let box: Box = { x1: start.x, y1: start.y, x2: end.x, y2: end.y };
  if (Math.hypot(end.x - start.x, end.y - start.y) < CLICK_DRAG_PX) {
    const half = DEFAULT_SIDE / 2;
    box =
      type === 'line' || type === 'arrow'
        ? { x1: start.x - half, y1: start.y, x2: start.x + half, y2: start.y }
        : { x1: start.x - half, y1: start.y - half, x2: start.x + half, y2: start.y + half };
  }
  return { type, ...box, rotation: 0, color: style.color, lineWidth: style.lineWidth, cornerRadius: style.cornerRadius };
}

/** The box with x1 < x2 and y1 < y2, and which axes the record had flipped. */
export function normalBox(shape: Box): { box: Box; flipX: boolean; flipY: boolean } {
  return {
    box: { x1: Math.min(shape.x1, shape.x2), y1: Math.min(shape.y1, shape.y2), x2: Math.max(shape.x1, shape.x2), y2: Math.max(shape.y1, shape.y2) },
    flipX: shape.x2 < shape.x1,
    flipY: shape.y2 < shape.y1,
  };
}

/** A moved or resized box written back with the record's own direction, so a mirrored shape stays mirrored. */
export function withDirection(box: Box, flipX: boolean, flipY: boolean): Box {
  return {
    x1: flipX ? box.x2 : box.x1,
    x2: flipX ? box.x1 : box.x2,
    y1: flipY ? box.y2 : box.y1,
    y2: flipY ? box.y1 : box.y2,
  };
}

/** The closed outline of a polygon type, in drawing order; none for the others. */
export function polygonOutline(shape: Box & { type: ShapeType }): Point[] | null {
  const { x1, y1, x2, y2 } = shape;
  const cx = (x1 + x2) / 2;
  const cy = (y1 + y2) / 2;
  const r = Math.min(Math.abs(x2 - x1), Math.abs(y2 - y1)) / 2;
  const onCircle = (count: number, step: number, radius: (i: number) => number): Point[] =>
    Array.from({ length: count }, (_, i) => {
      const a = ((step * i - 90) * Math.PI) / 180;
      return { x: cx + radius(i) * Math.cos(a), y: cy + radius(i) * Math.sin(a) };
    });
  switch (shape.type) {
    case 'rect':
      return [
        { x: Math.min(x1, x2), y: Math.min(y1, y2) },
        { x: Math.max(x1, x2), y: Math.min(y1, y2) },
        { x: Math.max(x1, x2), y: Math.max(y1, y2) },
        { x: Math.min(x1, x2), y: Math.max(y1, y2) },
      ];
    case 'triangle':
      return [
        { x: cx, y: y1 },
        { x: x2, y: y2 },
        { x: x1, y: y2 },
      ];
    case 'diamond':
      return [
        { x: cx, y: y1 },
        { x: x2, y: cy },
        { x: cx, y: y2 },
        { x: x1, y: cy },
      ];
    case 'pentagon':
      return onCircle(5, 72, () => r);
    case 'star': {
      const inner = (r * (3 - Math.sqrt(5))) / 2;
      return onCircle(10, 36, (i) => (i % 2 === 0 ? r : inner));
    }
    default:
      return null;
  }
}

function shortestEdge(points: readonly Point[]): number {
  let shortest = Infinity;
  for (let i = 0; i < points.length; i++) {
    const a = points[i]!;
    const b = points[(i + 1) % points.length]!;
    shortest = Math.min(shortest, Math.hypot(b.x - a.x, b.y - a.y));
  }
  return shortest;
}

/** The largest radius the corners can take: half the smaller side, and 45 % of the shortest outline edge. */
export function largestCornerRadius(shape: Box & { type: ShapeType }): number {
  const w = Math.abs(shape.x2 - shape.x1);
  const h = Math.abs(shape.y2 - shape.y1);
  let limit = Math.min(w, h) / 2;
  const outline = polygonOutline(shape);
  if (outline) limit = Math.min(limit, 0.45 * shortestEdge(outline));
  return Math.max(0, limit);
}

/** The radius a shape is drawn with, before the per-corner limits of the rounding itself. */
export function effectiveRadius(shape: Shape): number {
  const w = Math.abs(shape.x2 - shape.x1);
  const h = Math.abs(shape.y2 - shape.y1);
  let r = typeof shape.cornerRadius === 'number' ? shape.cornerRadius : shape.rounded ? 0.18 * Math.min(w, h) : 0;
  if (!Number.isFinite(r) || r < 0) r = 0;
  return Math.min(r, largestCornerRadius(shape));
}

/**
 * A corner-radius drag: the movement (document pixels, screen axes) is
 * turned into the shape's frame and projected onto the dragged corner's
 * inward diagonal; the result is rounded and kept within 0 and the limit.
 */
export function dragCornerRadius(start: number, corner: 'nw' | 'ne' | 'se' | 'sw', box: Box, rotation: number, move: Point, limit: number): number {
  const a = (-rotation * Math.PI) / 180;
  const lx = move.x * Math.cos(a) - move.y * Math.sin(a);
  const ly = move.x * Math.sin(a) + move.y * Math.cos(a);
  const w = Math.max(1e-9, box.x2 - box.x1);
  const h = Math.max(1e-9, box.y2 - box.y1);
  // inward: from the corner towards the centre
  const sx = corner.includes('w') ? 1 : -1;
  const sy = corner.includes('n') ? 1 : -1;
  const length = Math.hypot(w, h);
  const along = (lx * sx * w + ly * sy * h) / length;
  return Math.round(Math.min(limit, Math.max(0, start + along)));
}

export type MirrorMode = 'x' | 'y' | 'circle' | null;

/**
 * The mirrored copies of a path's anchors: about the vertical or the
 * horizontal line through the origin, or three quarter turns about it.
 * Handles mirror or turn with their anchors.
 */
export function mirroredAnchorSets(anchors: readonly PathAnchor[], mode: MirrorMode, origin: Point): PathAnchor[][] {
  if (mode === 'x') return [anchors.map((a) => ({ x: 2 * origin.x - a.x, y: a.y, inX: -a.inX, inY: a.inY, outX: -a.outX, outY: a.outY }))];
  if (mode === 'y') return [anchors.map((a) => ({ x: a.x, y: 2 * origin.y - a.y, inX: a.inX, inY: -a.inY, outX: a.outX, outY: -a.outY }))];
  if (mode !== 'circle') return [];
  // Quarter turns are exact: (x, y) → (−y, x) each time, with no trigonometry drift.
  const turn = (a: PathAnchor): PathAnchor => ({
    x: origin.x - (a.y - origin.y),
    y: origin.y + (a.x - origin.x),
    inX: -a.inY,
    inY: a.inX,
    outX: -a.outY,
    outY: a.outX,
  });
  const sets: PathAnchor[][] = [];
  let current = [...anchors];
  for (let i = 0; i < 3; i++) {
    current = current.map(turn);
    sets.push(current);
  }
  return sets;
}

/** A stored colour (rgb(R,G,B) or #rrggbb) as #rrggbb for the colour controls; black when unreadable. */
export function cssColourToHex(css: string): string {
  const text = css.trim().toLowerCase();
  if (/^#[0-9a-f]{6}$/.test(text)) return text;
  const rgb = /^rgba?\(\s*(\d+)\s*,\s*(\d+)\s*,\s*(\d+)/.exec(text);
  if (!rgb) return '#000000';
  const hex = (v: string) => Math.min(255, Number(v)).toString(16).padStart(2, '0');
  return `#${hex(rgb[1]!)}${hex(rgb[2]!)}${hex(rgb[3]!)}`;
}
