import { useRef, type PointerEvent } from 'react';
import type { MirrorMode } from '../engine/drawingTools';

interface Props {
  mode: Exclude<MirrorMode, null>;
  x: number;
  y: number;
  zoom: number;
  width: number;
  height: number;
  onMove: (x: number, y: number) => void;
}

/** The draggable origin of mirrored drawing, kept inside the canvas. */
export function MirrorHandle({ mode, x, y, zoom, width, height, onMove }: Props) {
  const dragging = useRef(false);
  const move = (event: PointerEvent<HTMLDivElement>) => {
    if (!dragging.current) return;
    event.stopPropagation();
    const box = event.currentTarget.parentElement?.getBoundingClientRect();
    if (!box) return;
    const docX = Math.min(width, Math.max(0, (event.clientX - box.left) / zoom));
    const docY = Math.min(height, Math.max(0, (event.clientY - box.top) / zoom));
    onMove(mode === 'y' ? x : docX, mode === 'x' ? y : docY);
  };
  const handlers = {
    onPointerDown: (event: PointerEvent<HTMLDivElement>) => {
      event.stopPropagation();
      dragging.current = true;
      try {
        event.currentTarget.setPointerCapture(event.pointerId);
      } catch {
        // dragging continues while over the handle
      }
    },
    onPointerMove: move,
    onPointerUp: (event: PointerEvent<HTMLDivElement>) => {
      event.stopPropagation();
      dragging.current = false;
    },
  };
  const common = 'absolute z-10 touch-none';
  if (mode === 'x') {
    return <div data-testid="mirror-handle" {...handlers} className={`${common} top-0 h-full w-3 -translate-x-1/2 cursor-ew-resize`} style={{ left: x * zoom }}><div className="mx-auto h-full w-px bg-violet-500" /></div>;
  }
  if (mode === 'y') {
    return <div data-testid="mirror-handle" {...handlers} className={`${common} left-0 h-3 w-full -translate-y-1/2 cursor-ns-resize`} style={{ top: y * zoom }}><div className="my-[5px] h-px w-full bg-violet-500" /></div>;
  }
  return (
    <div
      data-testid="mirror-handle"
      {...handlers}
      className={`${common} size-7 -translate-x-1/2 -translate-y-1/2 cursor-move rounded-full border-2 border-violet-500 bg-white/70`}
      style={{ left: x * zoom, top: y * zoom }}
    />
  );
}
