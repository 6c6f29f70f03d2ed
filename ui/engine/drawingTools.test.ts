import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CoreHandle } from './coreModule';
import { DrawingTools, type ToolFieldValues } from './drawingTools';

const quiet = {
  layersChanged: false,
  historyChanged: false,
  selectionChanged: false,
  dirty: false,
  render: false,
  uploads: [],
  thumbnails: [],
  rasterize: [],
  events: [],
  tileLayerId: '',
  tiles: [],
};

function fakeCore() {
  let drawing = false;
  const calls: string[] = [];
  const core = {
    setToolFields: (...fields: number[]) => calls.push(`fields ${fields.join(',')}`),
    setBrush: (definition: string, id: string) => calls.push(`brush ${id} ${definition}`),
    setMirror: (mode: string) => calls.push(`mirror ${mode}`),
    toolBeginStroke: (...args: unknown[]) => {
      drawing = true;
      calls.push(`begin ${JSON.stringify(args)}`);
      return JSON.stringify(quiet);
    },
    toolAddStrokePoints: (points: Float64Array) => {
      calls.push(`points ${Array.from(points, (v) => (Number.isNaN(v) ? 'none' : v)).join(',')}`);
      return JSON.stringify(quiet);
    },
    strokeFramePending: () => true,
    toolRenderFrame: () => {
      calls.push('frame');
      return JSON.stringify({
        ...quiet,
        render: true,
        tileLayerId: 'ink',
        tiles: [
          [0, 0, 256, 256],
          [256, 0, 256, 256],
        ],
      });
    },
    toolEndStroke: () => {
      drawing = false;
      calls.push('end');
      return JSON.stringify({ ...quiet, historyChanged: true, uploads: ['ink'] });
    },
    toolCancelStroke: () => {
      drawing = false;
      return JSON.stringify(quiet);
    },
    isDrawing: () => drawing,
    lastPressure: () => 0.5,
    performFill: (layerId: string) =>
      JSON.stringify({ ...quiet, attempted: layerId !== 'text', historyChanged: layerId !== 'text' }),
  };
  return { core: core as unknown as CoreHandle, calls };
}

function setup(collabActive = false) {
  const { core, calls } = fakeCore();
  const applied: string[] = [];
  const uploads: string[] = [];
  const renders = { count: 0 };
  const fields: ToolFieldValues = {
    colorRgb: [1, 2, 3],
    brushSize: 9,
    opacity: 1,
    hardness: 100,
    brushDefinition: null,
    brushId: null,
    mirrorMode: null,
    mirrorX: 0,
    mirrorY: 0,
    collabActive,
  };
  const tools = new DrawingTools(core, {
    fields: () => fields,
    applyEffects: (text) => applied.push(text),
    uploadTile: (layerId, x, y) => uploads.push(`${layerId}@${x},${y}`),
    requestRender: () => renders.count++,
  });
  return { tools, calls, applied, uploads, renders, fields };
}

describe('DrawingTools', () => {
  let frames: Array<() => void>;
  beforeEach(() => {
    frames = [];
    vi.stubGlobal('requestAnimationFrame', (cb: () => void) => frames.push(cb));
    vi.stubGlobal('cancelAnimationFrame', (id: number) => {
      frames[id - 1] = () => {};
    });
  });
  afterEach(() => vi.unstubAllGlobals());

  it('draws once per animation frame and uploads only the frame tiles', () => {
    const { tools, calls, applied, uploads, renders } = setup();
    tools.beginStroke({ x: 1, y: 2, pressure: 1, time: 0 }, 'mouse');
    tools.addStrokePoints([{ x: 3, y: 4, pressure: 1, time: 8 }]);
    tools.addStrokePoints([{ x: 5, y: 6, pressure: 1, time: 16 }]);
    expect(frames).toHaveLength(1);
    frames[0]!();
    expect(calls.filter((c) => c === 'frame')).toHaveLength(1);
    expect(uploads).toEqual(['ink@0,0', 'ink@256,0']);
    expect(applied).toHaveLength(0);
    expect(renders.count).toBe(1);
    expect(tools.lastPressure).toBe(0.5);
  });

  it('ends synchronously, drops the pending frame and hands history effects to the engine', () => {
    const { tools, calls, applied } = setup();
    tools.beginStroke({ x: 1, y: 2, pressure: 1, time: 0 }, 'pen');
    tools.endStroke();
    frames[0]!();
    expect(calls).toContain('end');
    expect(calls).not.toContain('frame');
    expect(applied).toHaveLength(1);
    expect(tools.isDrawing).toBe(false);
  });

  it('names strokes only while a live session broadcasts, and sends the current settings', () => {
    const solo = setup();
    solo.tools.beginStroke({ x: 1, y: 2, pressure: 1, time: 0 }, 'mouse');
    const soloBegin = JSON.parse(solo.calls.find((c) => c.startsWith('begin'))!.slice(6)) as unknown[];
    expect(soloBegin[5]).toBe('');
    expect(solo.calls[0]).toBe('fields 1,2,3,9,1,100');
    const live = setup(true);
    live.tools.beginStroke({ x: 1, y: 2, pressure: 1, time: 0 }, 'mouse');
    const liveBegin = JSON.parse(live.calls.find((c) => c.startsWith('begin'))!.slice(6)) as unknown[];
    expect(liveBegin[5]).toMatch(/^[0-9a-f-]{36}$/);
    expect(Number.isInteger(liveBegin[6])).toBe(true);
  });

  it('sends points as numbers and a brush only when the selection changes', () => {
    const { tools, calls, fields } = setup();
    tools.beginStroke({ x: 1, y: 2, pressure: 1, time: 0 }, 'pen');
    tools.addStrokePoints([{ x: 3, y: 4, pressure: 0.5, time: 8 }]);
    frames[0]!();
    expect(calls).toContain('points 3,4,0.5,8');
    const definition = { spacing: 10 };
    fields.brushDefinition = definition;
    fields.brushId = 'b1';
    tools.addStrokePoints([{ x: 5, y: 6, pressure: 1, time: 16 }]);
    frames[1]!();
    tools.addStrokePoints([{ x: 7, y: 8, pressure: 1, time: 24 }]);
    frames[2]!();
    tools.endStroke();
    expect(calls.filter((c) => c.startsWith('brush'))).toEqual(['brush  ', 'brush b1 {"spacing":10}']);
    expect(calls.filter((c) => c.startsWith('fields'))).toHaveLength(5);
  });

  it('reports whether a fill was attempted', () => {
    const { tools, applied } = setup();
    expect(tools.performFill('text', 1, 1, false)).toBe(false);
    expect(applied).toHaveLength(0);
    expect(tools.performFill('ink', 1, 1, false)).toBe(true);
    expect(applied).toHaveLength(1);
  });
});
