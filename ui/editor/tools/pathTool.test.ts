import { describe, expect, it, vi } from 'vitest';
import type { SketchEngine } from '../../engine';
import type { MirrorMode } from '../shapes/shapeGeometry';
import { PathTool } from './pathTool';
import type { CanvasPointerEvent, ToolContext } from './types';

function setup(mode: MirrorMode = null) {
  const engine = {
    pathShapeFromAnchors: vi.fn((anchors: unknown[], color: string, lineWidth: number, closed: boolean) => (anchors.length >= 2 ? { type: 'path', anchors, color, lineWidth, closed } : null)),
    createShapeLayers: vi.fn(),
    commitShapeSelection: vi.fn(),
  };
  const tool = new PathTool({ style: () => ({ color: 'rgb(0,0,0)', lineWidth: 6 }), mirror: () => ({ mode, x: 100, y: 100 }) });
  const ctx: ToolContext = { engine: engine as unknown as SketchEngine, toDocument: (x, y) => ({ x, y }), capture: () => {} };
  const event = (x: number, y: number, buttons = 1) => ({ clientX: x, clientY: y, buttons }) as CanvasPointerEvent;
  const click = (x: number, y: number) => {
    tool.pointerDown(ctx, event(x, y));
    tool.pointerUp();
  };
  return { engine, tool, ctx, event, click };
}

describe('the Path tool', () => {
  it('a drag gives the anchor mirrored handles; a short one none', () => {
    const { tool, ctx, event } = setup();
    tool.pointerDown(ctx, event(10, 10));
    tool.pointerMove(ctx, event(12, 11));
    expect(tool.getState().placing).toMatchObject({ outX: 0, outY: 0, inX: 0, inY: 0 });
    tool.pointerMove(ctx, event(30, 20));
    tool.pointerUp();
    expect(tool.getState().anchors).toEqual([{ x: 10, y: 10, outX: 20, outY: 10, inX: -20, inY: -10 }]);
  });

  it('a press near the first anchor after two closes the path', () => {
    const { tool, click, engine } = setup();
    click(10, 10);
    click(100, 10);
    click(18, 18);
    expect(engine.pathShapeFromAnchors).toHaveBeenCalledTimes(1);
    expect(engine.pathShapeFromAnchors.mock.calls[0]![3]).toBe(true);
    expect(engine.pathShapeFromAnchors.mock.calls[0]![0]).toHaveLength(2);
    expect(engine.commitShapeSelection).toHaveBeenCalled();
    expect(tool.getState().anchors).toEqual([]);
  });

  it('a double click ends an open path without the anchor its second click added', () => {
    const { tool, click, engine } = setup();
    click(10, 10);
    click(100, 50);
    click(100, 50);
    tool.doubleClick(engine as unknown as SketchEngine);
    const [anchors, , , closed] = engine.pathShapeFromAnchors.mock.calls[0]!;
    expect(anchors).toHaveLength(2);
    expect(closed).toBe(false);
  });

  it('Escape keeps the anchor being placed; fewer than two anchors make nothing', () => {
    const { tool, ctx, event, click, engine } = setup();
    click(10, 10);
    tool.commit(engine as unknown as SketchEngine, false, false);
    expect(engine.createShapeLayers).not.toHaveBeenCalled();
    click(10, 10);
    tool.pointerDown(ctx, event(50, 50));
    tool.commit(engine as unknown as SketchEngine, false, true);
    expect(engine.pathShapeFromAnchors.mock.calls[0]![0]).toHaveLength(2);
  });

  it('with circle mirroring, four paths in one call', () => {
    const { tool, click, engine } = setup('circle');
    click(10, 10);
    click(60, 10);
    tool.commit(engine as unknown as SketchEngine, false, false);
    expect(engine.createShapeLayers).toHaveBeenCalledTimes(1);
    expect(engine.createShapeLayers.mock.calls[0]![0]).toHaveLength(4);
  });
});
