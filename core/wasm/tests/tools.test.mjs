import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadModule, coreModulePath } from './loadCore.mjs';

const wasm = await loadModule(coreModulePath);

/** Points as the core takes them: x, y, pressure, time per point. */
function packed(points) {
  return Float64Array.from(points.flatMap((p) => [p.x, p.y, p.pressure ?? 1, p.time ?? NaN]));
}

function line(x0, x1, y, n) {
  return Array.from({ length: n }, (_, i) => ({ x: x0 + ((x1 - x0) * i) / (n - 1), y, pressure: 1, time: i * 8 }));
}

test('a pen stroke draws in frames, uploads its tiles and undoes as one step', () => {
  const core = new wasm.SketchCore(600, 300);
  core.setTool('pen');
  core.setToolFields(200, 0, 0, 10, 1, 100);
  const points = line(20, 120, 40, 20);
  core.toolBeginStroke(points[0].x, points[0].y, 1, 0, 'mouse', '', -1);
  assert.equal(core.isDrawing(), true);
  core.toolAddStrokePoints(packed(points.slice(1)));
  assert.equal(core.strokeFramePending(), true);
  const frame = JSON.parse(core.toolRenderFrame());
  assert.equal(frame.tileLayerId, 'layer-1');
  assert.deepEqual(frame.tiles, [[0, 0, 256, 256]]);
  const px = core.layerPixels('layer-1');
  assert.deepEqual([...px.subarray((40 * 600 + 70) * 4, (40 * 600 + 70) * 4 + 3)], [200, 0, 0]);
  const end = JSON.parse(core.toolEndStroke());
  assert.equal(end.historyChanged, true);
  assert.equal(core.isDrawing(), false);
  core.undo();
  assert.equal(core.layerPixels('layer-1')[(40 * 600 + 70) * 4 + 1], 255);
  core.delete();
});

test('brush strokes broadcast their seed; fills report and broadcast once', () => {
  const core = new wasm.SketchCore(200, 100);
  core.setCollab('me', true);
  core.setTool('brush');
  core.setToolFields(17, 17, 17, 16, 1, 100);
  core.setBrush(JSON.stringify({ spacing: 20 }), 'b1');
  assert.equal(JSON.parse(core.activeBrushSettings()).spacing, 20);
  const begin = JSON.parse(core.toolBeginStroke(10, 50, 0.5, 0, 'pen', 'stroke-1', 4242));
  assert.equal(begin.events[0].name, 'stroke:begin');
  assert.equal(begin.events[0].payload.strokeSeed, 4242);
  assert.equal(begin.events[0].payload.brushId, 'b1');
  const more = JSON.parse(core.toolAddStrokePoints(packed(line(12, 150, 50, 30))));
  assert.equal(more.events[0].name, 'stroke:points');
  assert.equal(core.lastPressure(), 1);
  const end = JSON.parse(core.toolEndStroke());
  assert.deepEqual(end.events.map((e) => e.name), ['stroke:end']);
  core.setBrush('', '');
  assert.equal(core.activeBrushSettings(), 'null');

  core.setToolFields(0, 0, 255, 16, 1, 100);
  const fill = JSON.parse(core.performFill('layer-1', 190.5, 5.25, true, 'fill-1'));
  assert.equal(fill.attempted, true);
  assert.deepEqual(fill.events.map((e) => [e.name, e.payload.x]), [['fill:apply', 190.5]]);
  assert.equal(JSON.parse(core.performFill('missing', 1, 1, true, '')).attempted, false);
  core.delete();
});

test('mirror sets come back as point lists', () => {
  const core = new wasm.SketchCore(100, 100);
  core.setMirror('circle', 50, 50);
  const sets = JSON.parse(core.mirroredPointSets(JSON.stringify([{ x: 60, y: 50, pressure: 0.5, time: 3 }])));
  assert.equal(sets.length, 3);
  assert.deepEqual(sets.map((s) => [Math.round(s[0].x), Math.round(s[0].y)]), [[50, 60], [40, 50], [50, 40]]);
  core.setMirror('none', NaN, NaN);
  assert.deepEqual(JSON.parse(core.mirroredPointSets(JSON.stringify([{ x: 1, y: 1 }]))), []);
  core.delete();
});

test('brush previews draw a stroke strip or one stamp, and refuse records that are not objects', () => {
  const previewer = new wasm.BrushPreviewer();
  try {
    assert.equal(previewer.render('[1,2]', false), '');
    assert.equal(previewer.render('not json', false), '');
    for (const [record, size] of [
      [{}, [280, 40]],
      [{ useStampPreview: true }, [72, 72]],
    ]) {
      assert.deepEqual(JSON.parse(previewer.render(JSON.stringify(record), false)), size);
      const px = previewer.pixels();
      assert.equal(px.length, size[0] * size[1] * 4);
      // The corner keeps the light background; the brush's black covers a good part.
      assert.deepEqual([...px.subarray(0, 4)], [250, 250, 250, 255]);
      let dark = 0;
      for (let i = 0; i < px.length; i += 4) if (px[i] < 60) dark++;
      assert.ok(dark > size[0] * size[1] * 0.02, `paint in the preview of ${JSON.stringify(record)}: ${dark}`);
    }
  } finally {
    previewer.delete();
  }
});
