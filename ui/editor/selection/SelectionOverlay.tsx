// What the Select tool draws over the canvas: the outline of a drag in
// progress, the outline of an active drawing selection, and the transform box
// of a floating selection.
import { useSyncExternalStore } from 'react';
import type { Layer } from '../../engine';
import type { SelectionCalls, SelectionGeometry } from '../engineViews';
import type { SelectTool } from '../tools/selectTool';
import { centerOf } from './geometry';
import { TransformBox } from './TransformBox';
import { snapTargetsOf } from './VectorBoxes';

const BLUE = '#3b82f6';

interface Props {
  tool: SelectTool;
  calls: SelectionCalls | null;
  /** Shapes and texts a moving marquee snaps to. */
  layers?: readonly Layer[];
  zoom: number;
  width: number;
  height: number;
}

function selectionPath(g: SelectionGeometry, zoom: number): string {
  const w = (g.x2 - g.x1) * zoom;
  const h = (g.y2 - g.y1) * zoom;
  const x = g.x1 * zoom;
  const y = g.y1 * zoom;
  const lasso = g.lassoPoints && g.lassoPoints.length >= 3 ? g.lassoPoints : null;
  if (!lasso) return `M ${x} ${y} H ${x + w} V ${y + h} H ${x} Z`;
  return `M ${lasso.map((p) => `${x + p.x * w} ${y + p.y * h}`).join(' L ')} Z`;
}

export function SelectionOverlay({ tool, calls, layers = [], zoom, width, height }: Props) {
  const drag = useSyncExternalStore(tool.subscribe, tool.getDrag);
  const marquee = calls?.marquee ?? null;
  const drawing = calls?.drawingSelection ?? null;
  const shownW = width * zoom;
  const shownH = height * zoom;
  return (
    <>
      {(drag.kind === 'dragging' || drawing) && (
        <svg aria-hidden className="pointer-events-none absolute left-0 top-0" width={shownW} height={shownH}>
          {drawing && (
            <path
              data-testid="drawing-selection"
              d={selectionPath(drawing, zoom)}
              transform={`rotate(${drawing.rotation} ${centerOf(drawing).x * zoom} ${centerOf(drawing).y * zoom})`}
              fill="none"
              stroke={BLUE}
              strokeWidth={1.5}
              strokeDasharray="5 5"
            />
          )}
          {drag.kind === 'dragging' &&
            (drag.lasso ? (
              <path data-testid="lasso-outline" d={`M ${drag.lasso.map((p) => `${p.x * zoom} ${p.y * zoom}`).join(' L ')}`} fill="none" stroke={BLUE} strokeDasharray="5 5" />
            ) : (
              <rect
                data-testid="marquee-outline"
                x={Math.min(drag.start.x, drag.end.x) * zoom + 0.5}
                y={Math.min(drag.start.y, drag.end.y) * zoom + 0.5}
                width={Math.abs(drag.end.x - drag.start.x) * zoom}
                height={Math.abs(drag.end.y - drag.start.y) * zoom}
                fill="none"
                stroke={BLUE}
                strokeDasharray="4 4"
              />
            ))}
        </svg>
      )}
      {calls && marquee && (
        <TransformBox
          geometry={marquee}
          zoom={zoom}
          width={width}
          height={height}
          snapTargets={snapTargetsOf(layers, null, null)}
          onUpdate={(patch) => calls.updateMarquee(patch)}
          onCommit={() => calls.commitMarqueeTransform()}
          onMirror={(direction) => calls.mirrorSelection(direction)}
          onDelete={() => calls.deleteMarquee()}
        />
      )}
    </>
  );
}
