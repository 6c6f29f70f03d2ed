import { test, expect } from './fixtures';
import { openHarness } from './engineHarness';

test.beforeEach(async ({ page }) => {
  await openHarness(page);
});

test('a pen stroke reaches the layer and the display on animation frames, and undoes as one step', async ({ page }) => {
  const result = await page.evaluate(async () => {
    const { SketchEngine } = window.pm;
    const canvas = document.getElementById('display') as HTMLCanvasElement;
    const engine = new SketchEngine(canvas, 120, 80);
    const frame = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    engine.tool = 'pen';
    engine.colorRgb = [0, 0, 255];
    engine.brushSize = 8;
    let dirty = 0;
    engine.onDirty = () => dirty++;
    engine.beginStroke({ x: 10, y: 40, pressure: 1, time: 0 }, 'mouse');
    engine.addStrokePoints([30, 50, 70, 90, 110].map((x, i) => ({ x, y: 40, pressure: 1, time: (i + 1) * 8 })));
    const before = [...engine.layerPixels('layer-1')!.subarray((40 * 120 + 60) * 4, (40 * 120 + 60) * 4 + 4)];
    await frame();
    const drawing = engine.isDrawing;
    engine.renderNow();
    const gl = canvas.getContext('webgl2')!;
    const shown = new Uint8Array(4);
    gl.readPixels(60, 79 - 40, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, shown);
    engine.endStroke();
    const after = [...engine.layerPixels('layer-1')!.subarray((40 * 120 + 60) * 4, (40 * 120 + 60) * 4 + 4)];
    const canUndo = engine.canUndo;
    engine.undo();
    const undone = [...engine.layerPixels('layer-1')!.subarray((40 * 120 + 60) * 4, (40 * 120 + 60) * 4 + 4)];
    return { before, drawing, shown: [...shown], after, canUndo, undone, dirty, ended: !engine.isDrawing };
  });
  expect(result.before).toEqual([255, 255, 255, 255]);
  expect(result.drawing).toBe(true);
  expect(result.shown).toEqual([0, 0, 255, 255]);
  expect(result.after).toEqual([0, 0, 255, 255]);
  expect(result.canUndo).toBe(true);
  expect(result.dirty).toBeGreaterThan(0);
  expect(result.undone).toEqual([255, 255, 255, 255]);
  expect(result.ended).toBe(true);
});

test('a fill broadcasts once in a live session and a brush stroke carries its seed', async ({ page }) => {
  const result = await page.evaluate(async () => {
    const { SketchEngine } = window.pm;
    const engine = new SketchEngine(document.createElement('canvas'), 64, 64);
    const sent: Array<[string, Record<string, unknown>]> = [];
    engine.collabUserId = 'me';
    engine.collabBroadcast = (name, payload) => sent.push([name, payload]);
    engine.colorRgb = [255, 0, 0];
    const filled = engine.performFill('layer-1', 10.5, 10.5, true);
    engine.tool = 'brush';
    engine.brushDefinition = { spacing: 25 };
    engine.brushId = 'brush-1';
    engine.beginStroke({ x: 5, y: 5, pressure: 1, time: 0 }, 'mouse');
    engine.addStrokePoints([{ x: 50, y: 50, pressure: 1, time: 8 }]);
    engine.endStroke();
    await new Promise((resolve) => setTimeout(resolve, 50));
    return {
      filled,
      names: sent.map(([name]) => name),
      fill: sent[0]?.[1],
      begin: sent.find(([name]) => name === 'stroke:begin')?.[1],
      brush: engine.activeBrushSettings,
    };
  });
  expect(result.filled).toBe(true);
  expect(result.names).toEqual(['fill:apply', 'stroke:begin', 'stroke:points', 'stroke:end']);
  expect(result.fill).toMatchObject({ x: 10.5, y: 10.5, color: [255, 0, 0], isBackground: true, userId: 'me' });
  expect(result.begin).toMatchObject({ tool: 'brush', brushId: 'brush-1', userId: 'me' });
  expect(typeof result.begin?.strokeSeed).toBe('number');
  expect(result.brush).toMatchObject({ spacing: 25 });
});
