// The transform box of a floating selection, a shape, a text or a reference
// picture, drawn over the canvas in screen pixels at any zoom: dashed
// outline, handles, a rotation knob, corner-radius handles and the control
// bar. Its drags form a small state machine:
//   idle ──press on a handle──▶ resizing ──release──▶ idle (commit)
//   idle ──press inside──▶ moving (snapping unless Shift) ──release──▶ idle (commit)
//   idle ──press on the knob──▶ turning ──release──▶ idle (commit)
//   idle ──press on a radius handle──▶ rounding ──release──▶ idle (commit)
// A press in its margin that hits no handle falls through to the canvas.
import { useRef, useState, type PointerEvent as ReactPointerEvent, type ReactNode } from 'react';
import type { MirrorDirection, SelectionGeometry } from '../engineViews';
import {
  ALL_HANDLES,
  angleLabel,
  CORNER_HANDLES,
  handleAnchor,
  handleSize,
  hitHandle,
  knobRotation,
  pointInSelection,
  resizeBox,
  rotatedBounds,
  screenBoxOf,
  snapMove,
  type Box,
  type Handle,
  type Point,
  type SnapGuide,
} from './geometry';

const BLUE = '#3b82f6';
const PINK = '#ec4899';
const KNOB_GAP = 24;

type Drag =
  | { kind: 'idle' }
  | { kind: 'moving'; from: Point; start: Box; moved: boolean }
  | { kind: 'resizing'; handle: Handle; from: Point; start: Box; moved: boolean }
  | { kind: 'turning'; moved: boolean }
  | { kind: 'rounding'; corner: Corner; from: Point; start: number; moved: boolean };

type Corner = 'nw' | 'ne' | 'se' | 'sw';

/** Which gesture produced an update, and the box it started from. */
export interface BoxGesture {
  kind: 'move' | 'resize' | 'turn';
  start: Box;
  handle?: Handle;
}

/** The corner-radius handles of a shape whose type has corners. */
export interface RadiusControl {
  radius: number;
  /** The largest radius the corners can take. */
  limit: number;
  /** Radius from a corner drag: the start value, the corner and the movement in document pixels. */
  drag: (start: number, corner: Corner, move: Point) => number;
  onRadius: (radius: number) => void;
}

interface Props {
  geometry: SelectionGeometry;
  zoom: number;
  /** Canvas size in document pixels, for snapping to its edges and centre. */
  width: number;
  height: number;
  /** Boxes of other elements a moving box snaps to. */
  snapTargets?: ReadonlyArray<ReturnType<typeof rotatedBounds>>;
  onUpdate: (patch: Partial<SelectionGeometry>, gesture: BoxGesture) => void;
  onCommit: () => void;
  onMirror?: (direction: MirrorDirection) => void;
  onDelete?: () => void;
  /** The handles offered; all eight by default. */
  handles?: readonly Handle[];
  /** Whether the rotation knob shows. */
  rotatable?: boolean;
  /** Corners always keep the aspect ratio (texts). */
  keepAspect?: boolean;
  /** The moved box grows by this much on every side before snapping (half a shape's line width). */
  snapOutset?: number;
  /** The control bar's contents; the marquee's own bar when not given. */
  bar?: ReactNode;
  radius?: RadiusControl;
  kind?: 'marquee' | 'shape' | 'text' | 'reference';
}

function cursorFor(handle: Handle): string {
  return handle === 'n' || handle === 's' ? 'ns-resize' : handle === 'e' || handle === 'w' ? 'ew-resize' : handle === 'nw' || handle === 'se' ? 'nwse-resize' : 'nesw-resize';
}

export function TransformBox(props: Props) {
  const { geometry, zoom, width, height, snapTargets = [], onUpdate, onCommit, onMirror, onDelete, handles = ALL_HANDLES, rotatable = true, keepAspect = false, snapOutset = 0, radius } = props;
  const drag = useRef<Drag>({ kind: 'idle' });
  const [guides, setGuides] = useState<SnapGuide[]>([]);
  const [angle, setAngle] = useState<string | null>(null);
  const [aspectLocked, setAspectLocked] = useState(false);
  const narrow = typeof window !== 'undefined' && window.innerWidth <= 767;
  const size = handleSize(typeof window !== 'undefined' ? window.innerWidth : 1024);
  const { rotation } = geometry;
  const screen = screenBoxOf(geometry, zoom);
  const w = screen.x2 - screen.x1;
  const h = screen.y2 - screen.y1;
  const margin = size / 2 + 1;

  /** Client point → screen pixels relative to the canvas box the overlay sits in. */
  const local = (event: ReactPointerEvent<HTMLElement>): Point => {
    const frame = event.currentTarget.closest('[data-canvas-frame]')?.getBoundingClientRect();
    return frame ? { x: event.clientX - frame.left, y: event.clientY - frame.top } : { x: event.clientX, y: event.clientY };
  };
  const box = (): Box => ({ x1: geometry.x1, y1: geometry.y1, x2: geometry.x2, y2: geometry.y2 });
  const grab = (event: ReactPointerEvent<HTMLElement>, next: Drag) => {
    event.stopPropagation();
    event.preventDefault();
    try {
      event.currentTarget.setPointerCapture(event.pointerId);
    } catch {
      // the drag goes on while the pointer stays over the box
    }
    drag.current = next;
  };

  const onBodyDown = (event: ReactPointerEvent<HTMLDivElement>) => {
    if (event.button !== 0) return;
    const p = local(event);
    const handle = hitHandle(p, screen, rotation, size, handles);
    if (handle) {
      grab(event, { kind: 'resizing', handle, from: { x: event.clientX, y: event.clientY }, start: box(), moved: false });
      return;
    }
    if (pointInSelection(p, screen, rotation)) {
      grab(event, { kind: 'moving', from: { x: event.clientX, y: event.clientY }, start: box(), moved: false });
    }
    // elsewhere in the margin: the canvas takes the press
  };

  const onMove = (event: ReactPointerEvent<HTMLElement>) => {
    const current = drag.current;
    if (current.kind === 'idle') return;
    event.stopPropagation();
    if (current.kind === 'turning') {
      const frame = event.currentTarget.closest('[data-canvas-frame]')?.getBoundingClientRect();
      if (!frame) return;
      const center = { x: frame.left + ((geometry.x1 + geometry.x2) / 2) * zoom, y: frame.top + ((geometry.y1 + geometry.y2) / 2) * zoom };
      const next = knobRotation(center, { x: event.clientX, y: event.clientY });
      drag.current = { kind: 'turning', moved: true };
      setAngle(angleLabel(next));
      onUpdate({ rotation: next }, { kind: 'turn', start: box() });
      return;
    }
    if (current.kind === 'rounding') {
      if (!radius) return;
      const move = { x: (event.clientX - current.from.x) / zoom, y: (event.clientY - current.from.y) / zoom };
      drag.current = { ...current, moved: true };
      radius.onRadius(radius.drag(current.start, current.corner, move));
      return;
    }
    const move = { x: (event.clientX - current.from.x) / zoom, y: (event.clientY - current.from.y) / zoom };
    drag.current = { ...current, moved: true };
    if (current.kind === 'resizing') {
      onUpdate(resizeBox(current.start, rotation, current.handle, move, keepAspect || event.shiftKey || aspectLocked), { kind: 'resize', start: current.start, handle: current.handle });
      return;
    }
    let moved: Box = { x1: current.start.x1 + move.x, y1: current.start.y1 + move.y, x2: current.start.x2 + move.x, y2: current.start.y2 + move.y };
    let shown: SnapGuide[] = [];
    if (!event.shiftKey) {
      const grown = { x1: moved.x1 - snapOutset, y1: moved.y1 - snapOutset, x2: moved.x2 + snapOutset, y2: moved.y2 + snapOutset };
      const snap = snapMove(rotatedBounds(grown, rotation), snapTargets, width, height);
      moved = { x1: moved.x1 + snap.dx, y1: moved.y1 + snap.dy, x2: moved.x2 + snap.dx, y2: moved.y2 + snap.dy };
      shown = snap.guides;
    }
    setGuides(shown);
    onUpdate(moved, { kind: 'move', start: current.start });
  };

  const onUp = (event: ReactPointerEvent<HTMLElement>) => {
    const current = drag.current;
    if (current.kind === 'idle') return;
    event.stopPropagation();
    drag.current = { kind: 'idle' };
    setGuides([]);
    setAngle(null);
    if (current.moved) onCommit();
  };

  const lasso = geometry.lassoPoints && geometry.lassoPoints.length >= 3 ? geometry.lassoPoints : null;
  const outline = lasso ? `M ${lasso.map((p) => `${p.x * w} ${p.y * h}`).join(' L ')} Z` : `M 0 0 H ${w} V ${h} H 0 Z`;
  const bounds = rotatedBounds(screen, rotation);

  return (
    <>
      {guides.map((guide) => (
        <svg key={`${guide.orientation}-${guide.position}`} data-testid="snap-guide" data-source={guide.source} aria-hidden className="pointer-events-none absolute left-0 top-0 overflow-visible" width={width * zoom} height={height * zoom}>
          {guide.orientation === 'vertical' ? (
            <line x1={guide.position * zoom} x2={guide.position * zoom} y1={0} y2={height * zoom} stroke={guide.source === 'canvas' ? PINK : BLUE} strokeDasharray="4 4" />
          ) : (
            <line y1={guide.position * zoom} y2={guide.position * zoom} x1={0} x2={width * zoom} stroke={guide.source === 'canvas' ? PINK : BLUE} strokeDasharray="4 4" />
          )}
        </svg>
      ))}
      <div
        data-testid="transform-box"
        data-kind={props.kind ?? 'marquee'}
        data-selection-control
        className="absolute touch-none"
        style={{
          left: screen.x1 - margin,
          top: screen.y1 - margin,
          width: w + 2 * margin,
          height: h + 2 * margin,
          transform: `rotate(${rotation}deg)`,
          cursor: 'move',
        }}
        onPointerDown={onBodyDown}
        onPointerMove={onMove}
        onPointerUp={onUp}
        onPointerCancel={onUp}
      >
        <svg aria-hidden className="pointer-events-none absolute overflow-visible" style={{ left: margin, top: margin }} width={w} height={h}>
          <path d={outline} fill="none" stroke={BLUE} strokeWidth={1} strokeDasharray="5 5" />
        </svg>
        {handles.map((handle) => {
          const at = handleAnchor(handle);
          return (
            <div
              key={handle}
              data-handle={handle}
              aria-hidden
              className="pointer-events-none absolute border bg-white"
              style={{ left: margin + at.x * w - size / 2, top: margin + at.y * h - size / 2, width: size, height: size, borderColor: BLUE, cursor: cursorFor(handle) }}
            />
          );
        })}
        {radius &&
          w >= 32 &&
          h >= 32 &&
          CORNER_HANDLES.map((corner) => {
            const at = handleAnchor(corner);
            // inside the corner, clear of the resize handle
            const inset = size / 2 + 8;
            const x = at.x === 0 ? inset : w - inset;
            const y = at.y === 0 ? inset : h - inset;
            return (
              <div
                key={`radius-${corner}`}
                data-testid="radius-handle"
                data-corner={corner}
                aria-hidden
                className="absolute size-2 cursor-pointer rounded-full border bg-white"
                style={{ left: margin + x - 4, top: margin + y - 4, borderColor: BLUE }}
                onPointerDown={(event) => {
                  if (event.button === 0) grab(event, { kind: 'rounding', corner: corner as Corner, from: { x: event.clientX, y: event.clientY }, start: radius.radius, moved: false });
                }}
                onPointerMove={onMove}
                onPointerUp={onUp}
                onPointerCancel={onUp}
              />
            );
          })}
        {rotatable && (
          <>
            <div aria-hidden className="pointer-events-none absolute w-px" style={{ left: margin + w / 2, top: margin - KNOB_GAP + 6, height: KNOB_GAP - 6, background: BLUE }} />
            <div
              data-testid="rotation-knob"
              role="slider"
              aria-label="Rotate selection"
              aria-valuenow={rotation}
              className="absolute size-3 cursor-grab rounded-full border bg-white"
              style={{ left: margin + w / 2 - 6, top: margin - KNOB_GAP - 6, borderColor: BLUE }}
              onPointerDown={(event) => {
                if (event.button === 0) grab(event, { kind: 'turning', moved: false });
              }}
              onPointerMove={onMove}
              onPointerUp={onUp}
              onPointerCancel={onUp}
            />
          </>
        )}
      </div>
      {angle && (
        <div className="pointer-events-none absolute rounded bg-neutral-900 px-1.5 py-0.5 text-xs text-white" style={{ left: bounds.centerX, top: bounds.minY - 44, transform: 'translateX(-50%)' }}>
          {angle}
        </div>
      )}
      {props.bar !== undefined ? (
        props.bar && (
          <div
            data-selection-control
            role="toolbar"
            aria-label="Selection"
            className="absolute flex items-center gap-1 rounded-lg bg-white p-1 shadow ring-1 ring-neutral-200"
            style={{ left: bounds.centerX, top: bounds.maxY + 12, transform: 'translateX(-50%)' }}
            onPointerDown={(event) => event.stopPropagation()}
          >
            {props.bar}
            {narrow && !keepAspect && (
              <button
                type="button"
                aria-label={aspectLocked ? 'Unlock aspect ratio' : 'Lock aspect ratio'}
                aria-pressed={aspectLocked}
                className="grid size-7 place-items-center rounded hover:bg-neutral-100"
                onClick={() => setAspectLocked(!aspectLocked)}
              >
                <i className={`fi ${aspectLocked ? 'fi-rr-lock' : 'fi-rr-unlock'}`} />
              </button>
            )}
          </div>
        )
      ) : (
        <div
          data-selection-control
          role="toolbar"
          aria-label="Selection"
          className="absolute flex gap-1 rounded-lg bg-white p-1 shadow ring-1 ring-neutral-200"
          style={{ left: bounds.centerX, top: bounds.maxY + 12, transform: 'translateX(-50%)' }}
          onPointerDown={(event) => event.stopPropagation()}
        >
          <button type="button" aria-label="Mirror horizontal (Shift+H)" title="Mirror horizontal (Shift+H)" className="grid size-7 place-items-center rounded hover:bg-neutral-100" onClick={() => onMirror?.('horizontal')}>
            <i className="fi fi-rr-flip-horizontal" />
          </button>
          <button type="button" aria-label="Mirror vertical (Shift+V)" title="Mirror vertical (Shift+V)" className="grid size-7 place-items-center rounded hover:bg-neutral-100" onClick={() => onMirror?.('vertical')}>
            <i className="fi fi-rr-flip-horizontal rotate-90" />
          </button>
          {narrow && (
            <>
              <button
                type="button"
                aria-label={aspectLocked ? 'Unlock aspect ratio' : 'Lock aspect ratio'}
                aria-pressed={aspectLocked}
                className="grid size-7 place-items-center rounded hover:bg-neutral-100"
                onClick={() => setAspectLocked(!aspectLocked)}
              >
                <i className={`fi ${aspectLocked ? 'fi-rr-lock' : 'fi-rr-unlock'}`} />
              </button>
              <button type="button" aria-label="Delete" className="grid size-7 place-items-center rounded hover:bg-neutral-100" onClick={onDelete}>
                <i className="fi fi-rr-trash" />
              </button>
            </>
          )}
        </div>
      )}
    </>
  );
}
