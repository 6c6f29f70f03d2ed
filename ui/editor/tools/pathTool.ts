// The Path tool, a mode over the current tool (Utility › Path):
//   placing anchors ──press──▶ an anchor being placed (its handles follow a drag)
//   ──release──▶ the anchor is added ──…──▶ commit (Enter, Escape, a double
//   click, a press on the first anchor to close, leaving the mode)
// A commit makes one path shape, plus its mirrored copies when mirroring is
// on, as one undo step; the mode stays on for the next path.
import type { SketchEngine } from '../../engine';
import type { Point } from '../selection/geometry';
import { mirroredAnchorSets, type MirrorMode, type PathAnchor } from '../shapes/shapeGeometry';
import type { CanvasTool, CanvasPointerEvent, ToolContext } from './types';

/** A press this close to the first anchor closes the path (document pixels). */
export const CLOSE_PX = 12;
/** A drag shorter than this leaves the anchor without handles. */
export const HANDLE_PX = 3;
/** A double click's second anchor this close to the one before is the same anchor. */
export const DOUBLE_CLICK_PX = 6;

export interface PathState {
  anchors: PathAnchor[];
  placing: PathAnchor | null;
  hover: Point | null;
}

export interface PathEnvironment {
  /** The main colour as stored text, and the current brush size. */
  style(): { color: string; lineWidth: number };
  mirror(): { mode: MirrorMode; x: number; y: number };
}

const EMPTY: PathState = { anchors: [], placing: null, hover: null };

function anchorAt(p: Point): PathAnchor {
  return { x: p.x, y: p.y, inX: 0, inY: 0, outX: 0, outY: 0 };
}

export class PathTool implements CanvasTool {
  private state: PathState = EMPTY;
  private readonly listeners = new Set<() => void>();

  constructor(private readonly env: PathEnvironment) {}

  readonly getState = (): PathState => this.state;

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  /** The mirror drawing as it stands, for the preview of the copies. */
  mirror(): { mode: MirrorMode; x: number; y: number } {
    return this.env.mirror();
  }

  private set(next: PathState): void {
    this.state = next;
    for (const listener of this.listeners) listener();
  }

  pointerDown(ctx: ToolContext, event: CanvasPointerEvent): void {
    const p = ctx.toDocument(event.clientX, event.clientY);
    const { anchors } = this.state;
    const first = anchors[0];
    if (anchors.length >= 2 && first && Math.hypot(p.x - first.x, p.y - first.y) <= CLOSE_PX) {
      this.commit(ctx.engine, true, false);
      return;
    }
    this.set({ ...this.state, placing: anchorAt(p) });
    ctx.capture(event);
  }

  pointerMove(ctx: ToolContext, event: CanvasPointerEvent): void {
    const p = ctx.toDocument(event.clientX, event.clientY);
    const { placing } = this.state;
    if (placing && event.buttons !== 0) {
      const far = Math.hypot(p.x - placing.x, p.y - placing.y) > HANDLE_PX;
      const handles = far ? { outX: p.x - placing.x, outY: p.y - placing.y, inX: placing.x - p.x, inY: placing.y - p.y } : { outX: 0, outY: 0, inX: 0, inY: 0 };
      this.set({ ...this.state, placing: { ...placing, ...handles } });
      return;
    }
    if (event.buttons === 0) this.set({ ...this.state, hover: p });
  }

  pointerUp(): void {
    const { placing, anchors } = this.state;
    if (placing) this.set({ ...this.state, anchors: [...anchors, placing], placing: null });
  }

  /** A double click ends an open path without the duplicate anchor its second click placed. */
  doubleClick(engine: SketchEngine): void {
    const anchors = [...this.state.anchors];
    const last = anchors.at(-1);
    const before = anchors.at(-2);
    if (last && before && Math.hypot(last.x - before.x, last.y - before.y) < DOUBLE_CLICK_PX) anchors.pop();
    this.set({ ...this.state, anchors });
    this.commit(engine, false, false);
  }

  /**
   * Makes the path from the placed anchors (and the one being placed, when
   * asked) and starts afresh. Fewer than two anchors make nothing.
   */
  commit(engine: SketchEngine | null, closed: boolean, addPlacing: boolean): void {
    const { anchors, placing } = this.state;
    const list = addPlacing && placing ? [...anchors, placing] : anchors;
    this.set(EMPTY);
    if (!engine || list.length < 2) return;
    const { color, lineWidth } = this.env.style();
    const mirror = this.env.mirror();
    const sets = [list, ...mirroredAnchorSets(list, mirror.mode, { x: mirror.x, y: mirror.y })];
    const shapes = sets.map((set) => engine.pathShapeFromAnchors(set, color, lineWidth, closed)).filter((s) => s !== null);
    if (!shapes.length) return;
    engine.createShapeLayers(shapes);
    engine.commitShapeSelection();
  }

  /** Leaving the mode drops nothing the user placed: the path is made open. */
  deactivate(ctx: ToolContext): void {
    this.commit(ctx.engine, false, true);
  }
}
