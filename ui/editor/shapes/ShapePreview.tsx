// The shape a creation drag would make, drawn over the canvas while the drag
// runs by the same outline rules the layer will be drawn with.
import { useLayoutEffect, useRef, useSyncExternalStore } from 'react';
import type { ShapeTool } from '../tools/shapeTool';
import { drawShape } from './drawShape';
import { shapeFromDrag } from './shapeGeometry';

interface Props {
  tool: ShapeTool;
  zoom: number;
  width: number;
  height: number;
}

export function ShapePreview({ tool, zoom, width, height }: Props) {
  const drag = useSyncExternalStore(tool.subscribe, tool.getDrag);
  const canvas = useRef<HTMLCanvasElement>(null);
  useLayoutEffect(() => {
    const ctx = canvas.current?.getContext('2d');
    if (!ctx || drag.kind !== 'dragging') return;
    ctx.clearRect(0, 0, width, height);
    const { type, ...style } = tool.settings();
    // The box from start to end as it stands, even while it is still a click.
    const shape = { ...shapeFromDrag(type, drag.start, drag.end, style), x1: drag.start.x, y1: drag.start.y, x2: drag.end.x, y2: drag.end.y };
    drawShape(ctx, shape);
  }, [drag, tool, width, height]);
  if (drag.kind !== 'dragging') return null;
  return (
    <canvas
      ref={canvas}
      data-testid="shape-preview"
      aria-hidden
      width={width}
      height={height}
      className="pointer-events-none absolute left-0 top-0"
      style={{ width: width * zoom, height: height * zoom }}
    />
  );
}
