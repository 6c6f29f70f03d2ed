// The Path tool's path so far, over the canvas: the placed anchors plus the
// one being placed (or the hover point), their mirrored copies fainter, the
// anchors as dots and the last anchor's handles.
import { useSyncExternalStore } from 'react';
import type { PathTool } from '../tools/pathTool';
import { mirroredAnchorSets, type PathAnchor } from './shapeGeometry';

function pathData(list: readonly PathAnchor[], zoom: number): string {
  if (!list.length) return '';
  const z = (v: number) => v * zoom;
  let d = `M ${z(list[0]!.x)} ${z(list[0]!.y)}`;
  for (let i = 1; i < list.length; i++) {
    const a = list[i - 1]!;
    const b = list[i]!;
    d += ` C ${z(a.x + a.outX)} ${z(a.y + a.outY)} ${z(b.x + b.inX)} ${z(b.y + b.inY)} ${z(b.x)} ${z(b.y)}`;
  }
  return d;
}

export function PathPreview({ tool, zoom, width, height }: { tool: PathTool; zoom: number; width: number; height: number }) {
  const { anchors, placing, hover } = useSyncExternalStore(tool.subscribe, tool.getState);
  if (!anchors.length && !placing) return null;
  const tail = placing ?? (hover ? { x: hover.x, y: hover.y, inX: 0, inY: 0, outX: 0, outY: 0 } : null);
  const list = tail ? [...anchors, tail] : anchors;
  const mirror = tool.mirror();
  const copies = mirroredAnchorSets(list, mirror.mode, { x: mirror.x, y: mirror.y });
  const last = placing ?? anchors.at(-1);
  const handle = last && (last.outX !== 0 || last.outY !== 0) ? last : null;
  return (
    <svg data-testid="path-preview" aria-hidden className="pointer-events-none absolute left-0 top-0" width={width * zoom} height={height * zoom}>
      <path d={pathData(list, zoom)} fill="none" stroke="black" strokeWidth={1.5} />
      {copies.map((copy, i) => (
        <path key={i} d={pathData(copy, zoom)} fill="none" stroke="black" strokeWidth={1.5} opacity={0.55} />
      ))}
      {anchors.map((a, i) => (
        <circle key={i} data-testid="path-anchor" cx={a.x * zoom} cy={a.y * zoom} r={3.5} fill="white" stroke="black" strokeWidth={1.25} />
      ))}
      {handle && (
        <>
          <line x1={(handle.x + handle.inX) * zoom} y1={(handle.y + handle.inY) * zoom} x2={(handle.x + handle.outX) * zoom} y2={(handle.y + handle.outY) * zoom} stroke="black" />
          <circle cx={(handle.x + handle.outX) * zoom} cy={(handle.y + handle.outY) * zoom} r={3} fill="white" stroke="black" />
        </>
      )}
    </svg>
  );
}
