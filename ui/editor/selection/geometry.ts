// Geometry of the Select tool and the transform box: marquee rectangles and
// lassos, rotated boxes, handle hit tests, resizing in a rotated frame,
// rotation from the knob, and snapping a moved box to canvas and element lines.
// Document pixels unless a name says screen.

export interface Point {
  x: number;
  y: number;
}

export interface Box {
  x1: number;
  y1: number;
  x2: number;
  y2: number;
}

export interface Bounds {
  minX: number;
  maxX: number;
  minY: number;
  maxY: number;
  centerX: number;
  centerY: number;
}

/** A drag shorter than this on either side makes no marquee. */
export const MIN_MARQUEE_PX = 5;
/** A lasso needs at least this many points to enclose anything. */
export const MIN_LASSO_POINTS = 3;
/** Snapping reaches this far, in document pixels. */
export const SNAP_DISTANCE = 10;

export function boxFrom(a: Point, b: Point): Box {
  return { x1: Math.min(a.x, b.x), y1: Math.min(a.y, b.y), x2: Math.max(a.x, b.x), y2: Math.max(a.y, b.y) };
}

export function pointsBounds(points: readonly Point[]): Box {
  let x1 = Infinity;
  let y1 = Infinity;
  let x2 = -Infinity;
  let y2 = -Infinity;
  for (const p of points) {
    x1 = Math.min(x1, p.x);
    y1 = Math.min(y1, p.y);
    x2 = Math.max(x2, p.x);
    y2 = Math.max(y2, p.y);
  }
  return { x1, y1, x2, y2 };
}

/** A lasso grows by points at least one document pixel apart. */
export function addLassoPoint(points: readonly Point[], p: Point): Point[] {
  const last = points.at(-1);
  if (last && Math.hypot(p.x - last.x, p.y - last.y) < 1) return [...points];
  return [...points, p];
}

/**
 * The rectangle (and lasso) a finished drag lifts, or none when it is too
 * small: fewer than three lasso points, or narrower or lower than 5 px.
 */
export function marqueeFromDrag(start: Point, end: Point, lasso: readonly Point[] | null): { rect: Box; lasso: Point[] | null } | null {
  if (lasso && lasso.length < MIN_LASSO_POINTS) return null;
  const rect = lasso ? pointsBounds(lasso) : boxFrom(start, end);
  if (rect.x2 - rect.x1 < MIN_MARQUEE_PX || rect.y2 - rect.y1 < MIN_MARQUEE_PX) return null;
  return { rect, lasso: lasso ? [...lasso] : null };
}

function rotate(p: Point, c: Point, degrees: number): Point {
  const a = (degrees * Math.PI) / 180;
  const cos = Math.cos(a);
  const sin = Math.sin(a);
  const dx = p.x - c.x;
  const dy = p.y - c.y;
  return { x: c.x + dx * cos - dy * sin, y: c.y + dx * sin + dy * cos };
}

export function centerOf(box: Box): Point {
  return { x: (box.x1 + box.x2) / 2, y: (box.y1 + box.y2) / 2 };
}

/** Axis-aligned bounds of a box's rotated corners; the box itself without rotation or size. */
export function rotatedBounds(box: Box, rotation: number): Bounds {
  const w = box.x2 - box.x1;
  const h = box.y2 - box.y1;
  let minX = box.x1;
  let maxX = box.x2;
  let minY = box.y1;
  let maxY = box.y2;
  if (rotation % 360 !== 0 && w !== 0 && h !== 0) {
    const c = centerOf(box);
    const corners = [
      { x: box.x1, y: box.y1 },
      { x: box.x2, y: box.y1 },
      { x: box.x2, y: box.y2 },
      { x: box.x1, y: box.y2 },
    ].map((p) => rotate(p, c, rotation));
    minX = Math.min(...corners.map((p) => p.x));
    maxX = Math.max(...corners.map((p) => p.x));
    minY = Math.min(...corners.map((p) => p.y));
    maxY = Math.max(...corners.map((p) => p.y));
  }
  return { minX, maxX, minY, maxY, centerX: (minX + maxX) / 2, centerY: (minY + maxY) / 2 };
}

/** Whether a point lies in a (possibly rotated, possibly lasso) selection; even-odd for lassos. */
export function pointInSelection(p: Point, box: Box, rotation: number, lasso?: readonly Point[] | null): boolean {
  const q = rotate(p, centerOf(box), -rotation);
  if (q.x < box.x1 || q.x > box.x2 || q.y < box.y1 || q.y > box.y2) return false;
  if (!lasso || lasso.length < 3) return true;
  const w = box.x2 - box.x1 || 1;
  const h = box.y2 - box.y1 || 1;
  const u = (q.x - box.x1) / w;
  const v = (q.y - box.y1) / h;
  let inside = false;
  for (let i = 0, j = lasso.length - 1; i < lasso.length; j = i++) {
    const a = lasso[i]!;
    const b = lasso[j]!;
    if (a.y > v !== b.y > v && u < ((b.x - a.x) * (v - a.y)) / (b.y - a.y) + a.x) inside = !inside;
  }
  return inside;
}

export type Handle = 'nw' | 'n' | 'ne' | 'e' | 'se' | 's' | 'sw' | 'w';

export const ALL_HANDLES: readonly Handle[] = ['nw', 'n', 'ne', 'e', 'se', 's', 'sw', 'w'];
export const CORNER_HANDLES: readonly Handle[] = ['nw', 'ne', 'se', 'sw'];

/** Handles are squares of this side in screen pixels; larger for fingers in narrow windows. */
export function handleSize(windowWidth: number): number {
  return windowWidth <= 767 ? 18 : 10;
}

/** Where a handle sits on the unrotated box, as fractions of its width and height. */
export function handleAnchor(handle: Handle): Point {
  const x = handle.includes('w') ? 0 : handle.includes('e') ? 1 : 0.5;
  const y = handle.includes('n') ? 0 : handle.includes('s') ? 1 : 0.5;
  return { x, y };
}

/**
 * The handle under a screen point of a box drawn in screen pixels and rotated
 * about its centre, or none. Corners win over edges where they overlap.
 */
export function hitHandle(p: Point, screenBox: Box, rotation: number, size: number, handles: readonly Handle[] = ALL_HANDLES): Handle | null {
  const q = rotate(p, centerOf(screenBox), -rotation);
  const w = screenBox.x2 - screenBox.x1;
  const h = screenBox.y2 - screenBox.y1;
  const ordered = [...handles].sort((a, b) => b.length - a.length);
  for (const handle of ordered) {
    const at = handleAnchor(handle);
    const hx = screenBox.x1 + at.x * w;
    const hy = screenBox.y1 + at.y * h;
    if (Math.abs(q.x - hx) <= size / 2 && Math.abs(q.y - hy) <= size / 2) return handle;
  }
  return null;
}

/** The box in screen pixels at a zoom: rounded, at least 1 × 1. */
export function screenBoxOf(box: Box, zoom: number): Box {
  const x1 = Math.round(box.x1 * zoom);
  const y1 = Math.round(box.y1 * zoom);
  return { x1, y1, x2: x1 + Math.max(1, Math.round((box.x2 - box.x1) * zoom)), y2: y1 + Math.max(1, Math.round((box.y2 - box.y1) * zoom)) };
}

/**
 * Resizes a rotated box by dragging one handle by a movement in document
 * pixels. The movement is turned into the box's own frame; an edge handle
 * moves its edge, a corner its two edges, and with the aspect kept the
 * corner slides along the diagonal by the projection of the movement. The
 * opposite side stays where it is on screen, whatever the rotation.
 */
export function resizeBox(start: Box, rotation: number, handle: Handle, move: Point, keepAspect: boolean): Box {
  const local = rotate(move, { x: 0, y: 0 }, -rotation);
  const at = handleAnchor(handle);
  const sx = at.x === 0 ? -1 : at.x === 1 ? 1 : 0;
  const sy = at.y === 0 ? -1 : at.y === 1 ? 1 : 0;
  let dx = sx === 0 ? 0 : local.x;
  let dy = sy === 0 ? 0 : local.y;
  const w = start.x2 - start.x1;
  const h = start.y2 - start.y1;
  if (keepAspect && sx !== 0 && sy !== 0 && w > 0 && h > 0) {
    const length = Math.hypot(w, h);
    const ux = (sx * w) / length;
    const uy = (sy * h) / length;
    const along = local.x * ux + local.y * uy;
    dx = along * ux;
    dy = along * uy;
  }
  let x1 = start.x1 + (sx < 0 ? dx : 0);
  let x2 = start.x2 + (sx > 0 ? dx : 0);
  let y1 = start.y1 + (sy < 0 ? dy : 0);
  let y2 = start.y2 + (sy > 0 ? dy : 0);
  // Dragged past the opposite side, the box keeps a width of one pixel.
  if (x2 - x1 < 1) {
    if (sx < 0) x1 = x2 - 1;
    else x2 = x1 + 1;
  }
  if (y2 - y1 < 1) {
    if (sy < 0) y1 = y2 - 1;
    else y2 = y1 + 1;
  }
  // The box turns about its centre: move the resized box so that its fixed
  // side lands where it was before.
  const oldCenter = centerOf(start);
  const localCenter = { x: (x1 + x2) / 2, y: (y1 + y2) / 2 };
  const worldCenter = rotate(localCenter, oldCenter, rotation);
  const shiftX = worldCenter.x - localCenter.x;
  const shiftY = worldCenter.y - localCenter.y;
  return { x1: x1 + shiftX, y1: y1 + shiftY, x2: x2 + shiftX, y2: y2 + shiftY };
}

/** The rotation the knob sets for a pointer: the angle from the centre, with up as 0. */
export function knobRotation(center: Point, p: Point): number {
  return Math.round((Math.atan2(p.y - center.y, p.x - center.x) * 180) / Math.PI + 90);
}

/** The angle shown while turning: 0–359 followed by a degree sign. */
export function angleLabel(rotation: number): string {
  return `${((Math.round(rotation) % 360) + 360) % 360}°`;
}

export type GuideSource = 'canvas' | 'element';

export interface SnapGuide {
  orientation: 'vertical' | 'horizontal';
  position: number;
  source: GuideSource;
}

interface Candidate {
  shift: number;
  distance: number;
  line: number;
  source: GuideSource;
}

function bestOnAxis(min: number, center: number, max: number, lines: ReadonlyArray<readonly [number, GuideSource]>): Candidate | null {
  let best: Candidate | null = null;
  for (const [line, source] of lines) {
    for (const edge of [min, max, center]) {
      const shift = line - edge;
      const distance = Math.abs(shift);
      // strictly smaller: on a tie the earlier candidate (canvas lines first) wins
      if (distance <= SNAP_DISTANCE && (!best || distance < best.distance)) best = { shift, distance, line, source };
    }
  }
  return best;
}

/**
 * Snaps a moved box: its bounds B against the canvas edges and centre lines,
 * then each target's edges and centre. Returns the shift to apply and the
 * guides to show; no shift and no guide when both shifts are 0.
 */
export function snapMove(moved: Bounds, targets: readonly Bounds[], width: number, height: number): { dx: number; dy: number; guides: SnapGuide[] } {
  const vertical: Array<readonly [number, GuideSource]> = [
    [0, 'canvas'],
    [width / 2, 'canvas'],
    [width, 'canvas'],
  ];
  const horizontal: Array<readonly [number, GuideSource]> = [
    [0, 'canvas'],
    [height / 2, 'canvas'],
    [height, 'canvas'],
  ];
  for (const t of targets) {
    vertical.push([t.minX, 'element'], [t.centerX, 'element'], [t.maxX, 'element']);
    horizontal.push([t.minY, 'element'], [t.centerY, 'element'], [t.maxY, 'element']);
  }
  const vx = bestOnAxis(moved.minX, moved.centerX, moved.maxX, vertical);
  const hy = bestOnAxis(moved.minY, moved.centerY, moved.maxY, horizontal);
  const dx = vx?.shift ?? 0;
  const dy = hy?.shift ?? 0;
  if (dx === 0 && dy === 0) return { dx: 0, dy: 0, guides: [] };
  const guides: SnapGuide[] = [];
  if (vx) guides.push({ orientation: 'vertical', position: vx.line, source: vx.source });
  if (hy) guides.push({ orientation: 'horizontal', position: hy.line, source: hy.source });
  return { dx, dy, guides };
}
