// Draws a shape record onto a 2D canvas the way the core rasterises it, for
// the preview of a creation drag (the layer itself is drawn by the core).
import type { Point } from '../selection/geometry';
import { canFill, effectiveRadius, polygonOutline, type Shape } from './shapeGeometry';

type Context = CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D;

/** Each corner cut by at most the radius and 45 % of its edges; nearly straight or tiny corners stay sharp. */
function roundedPolygon(ctx: Context, points: readonly Point[], radius: number): void {
  const n = points.length;
  ctx.beginPath();
  for (let i = 0; i < n; i++) {
    const prev = points[(i + n - 1) % n]!;
    const p = points[i]!;
    const next = points[(i + 1) % n]!;
    const a = Math.hypot(p.x - prev.x, p.y - prev.y);
    const b = Math.hypot(next.x - p.x, next.y - p.y);
    let sharp = a <= 0 || b <= 0;
    let cut = 0;
    let arc = 0;
    if (!sharp) {
      const u = { x: (prev.x - p.x) / a, y: (prev.y - p.y) / a };
      const v = { x: (next.x - p.x) / b, y: (next.y - p.y) / b };
      const theta = Math.acos(Math.max(-1, Math.min(1, u.x * v.x + u.y * v.y)));
      cut = Math.min(radius, 0.45 * a, 0.45 * b);
      arc = cut * Math.tan(theta / 2);
      sharp = theta < 0.001 || Math.abs(theta - Math.PI) < 0.001 || cut <= 0.25 || arc <= 0.25;
    }
    if (sharp) {
      if (i === 0) ctx.moveTo(p.x, p.y);
      else ctx.lineTo(p.x, p.y);
      continue;
    }
    const from = { x: p.x + ((prev.x - p.x) / a) * cut, y: p.y + ((prev.y - p.y) / a) * cut };
    const to = { x: p.x + ((next.x - p.x) / b) * cut, y: p.y + ((next.y - p.y) / b) * cut };
    if (i === 0) ctx.moveTo(from.x, from.y);
    else ctx.lineTo(from.x, from.y);
    ctx.arcTo(p.x, p.y, to.x, to.y, arc);
  }
  ctx.closePath();
}

export function drawShape(ctx: Context, shape: Shape): void {
  const { x1, y1, x2, y2 } = shape;
  const w = Math.abs(x2 - x1);
  const h = Math.abs(y2 - y1);
  const cx = (x1 + x2) / 2;
  const cy = (y1 + y2) / 2;
  ctx.save();
  if (shape.rotation) {
    ctx.translate(cx, cy);
    ctx.rotate((shape.rotation * Math.PI) / 180);
    ctx.translate(-cx, -cy);
  }
  ctx.strokeStyle = shape.color;
  ctx.fillStyle = shape.color;
  ctx.lineWidth = Math.max(1, shape.lineWidth);
  ctx.lineCap = 'butt';
  if (shape.type === 'path') {
    const anchors = shape.anchors ?? [];
    ctx.lineCap = 'round';
    ctx.lineJoin = 'round';
    ctx.beginPath();
    const at = (i: number) => anchors[i]!;
    const px = (fx: number) => Math.min(x1, x2) + fx * w;
    const py = (fy: number) => Math.min(y1, y2) + fy * h;
    const segment = (a: number, b: number) =>
      ctx.bezierCurveTo(px(at(a).x + at(a).outX), py(at(a).y + at(a).outY), px(at(b).x + at(b).inX), py(at(b).y + at(b).inY), px(at(b).x), py(at(b).y));
    if (anchors.length) ctx.moveTo(px(at(0).x), py(at(0).y));
    for (let i = 1; i < anchors.length; i++) segment(i - 1, i);
    if (shape.closed && anchors.length > 2) segment(anchors.length - 1, 0);
    ctx.stroke();
    ctx.restore();
    return;
  }
  const radius = effectiveRadius(shape);
  const rounded = radius > 0.25;
  ctx.lineJoin = rounded ? 'round' : 'miter';
  ctx.miterLimit = 2.5;
  ctx.beginPath();
  const outline = polygonOutline(shape);
  if (outline) {
    if (rounded) roundedPolygon(ctx, outline, radius);
    else {
      outline.forEach((p, i) => (i === 0 ? ctx.moveTo(p.x, p.y) : ctx.lineTo(p.x, p.y)));
      ctx.closePath();
    }
  } else if (shape.type === 'ellipse') {
    ctx.ellipse(cx, cy, Math.max(1, w / 2), Math.max(1, h / 2), 0, 0, Math.PI * 2);
  } else {
    ctx.moveTo(x1, y1);
    ctx.lineTo(x2, y2);
    if (shape.type === 'arrow') {
      const length = Math.hypot(x2 - x1, y2 - y1);
      const head = Math.max(10, 0.25 * length);
      const back = Math.atan2(y1 - y2, x1 - x2);
      for (const side of [-1, 1]) {
        const a = back + (side * Math.PI) / 6;
        ctx.moveTo(x2, y2);
        ctx.lineTo(x2 + head * Math.cos(a), y2 + head * Math.sin(a));
      }
    }
  }
  if (shape.filled && canFill(shape.type)) ctx.fill();
  ctx.stroke();
  ctx.restore();
}
