import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadModule, coreModulePath } from './loadCore.mjs';

const wasm = await loadModule(coreModulePath);

function packed(points) {
  return Float64Array.from(points.flatMap((p) => [p.x, p.y, p.pressure ?? 1, p.time ?? NaN]));
}

function wave(n) {
  return Array.from({ length: n }, (_, i) => ({ x: 20 + i * 4, y: 50 + 25 * Math.sin(i * 0.3), pressure: 0.4 + i * 0.01, time: i * 8 }));
}

function stringList(values) {
  const list = new wasm.StringList();
  for (const v of values) list.push_back(v);
  return list;
}

test("a peer's brush stroke, relayed as its events, lands on the sender's bytes", () => {
  const brush = JSON.stringify({ spacing: 12, jitter: 40, colorHueJitter: 20 });
  const sender = new wasm.SketchCore(200, 100);
  const receiver = new wasm.SketchCore(200, 100);
  sender.setCollab('user-a', true);
  receiver.setCollab('user-b', true);
  const ids = stringList(['b-1']);
  const definitions = stringList([brush]);
  receiver.setCollabBrushes(ids, definitions);
  ids.delete();
  definitions.delete();

  sender.setTool('brush');
  sender.setToolFields(30, 60, 200, 20, 0.9, 80);
  sender.setBrush(brush, 'b-1');
  const points = wave(30);
  const events = [];
  const take = (text) => events.push(...JSON.parse(text).events);
  take(sender.toolBeginStroke(points[0].x, points[0].y, points[0].pressure, 0, 'pen', 'stroke-1', -1));
  take(sender.toolAddStrokePoints(packed(points.slice(1))));
  take(sender.toolRenderFrame());
  take(sender.toolEndStroke());
  assert.deepEqual(events.map((e) => e.name), ['stroke:begin', 'stroke:points', 'stroke:end']);

  for (const e of events) {
    const fx = JSON.parse(receiver.applyCollabStroke(e.name, JSON.stringify(e.payload)));
    assert.deepEqual(fx.events, [], 'applying sends nothing back');
  }
  assert.deepEqual(receiver.layerPixels('layer-1'), sender.layerPixels('layer-1'));
  assert.equal(receiver.canUndo(), false);
  sender.delete();
  receiver.delete();
});

test('layer and history events apply; a picture event takes the decoded staging raster', () => {
  const core = new wasm.SketchCore(64, 32);
  core.setCollab('user-b', true);
  const add = { userId: 'user-a', layerId: 'p-1', name: 'Peer', visible: true, opacity: 50, index: 0 };
  core.applyCollabLayer('layer:add', JSON.stringify(add), false);
  assert.deepEqual(JSON.parse(core.layers()).map((l) => [l.id, l.kind]), [['p-1', 'raster'], ['layer-1', 'background']]);

  const pixels = { userId: 'user-a', layerId: 'p-1', pixelsDataUrl: 'data:image/png;base64,AAAA' };
  assert.equal(core.collabPictureUrl('layer:pixels', JSON.stringify(pixels)), pixels.pixelsDataUrl);
  assert.equal(core.collabPictureUrl('layer:pixels', JSON.stringify({ ...pixels, pixelsDataUrl: 'https://x/y.png' })), '');
  core.staging(64, 32).fill(200);
  const fx = JSON.parse(core.applyCollabLayer('layer:pixels', JSON.stringify(pixels), true));
  assert.equal(fx.dirty, true);
  assert.equal(core.layerPixels('p-1')[0], 200);

  core.applyCollabHistory('canvas:clear', JSON.stringify({ userId: 'user-a' }), false);
  assert.equal(JSON.parse(core.layers()).length, 1);
  core.applyCollabHistory('canvas:undo-clear', JSON.stringify({ userId: 'user-a' }), false);
  assert.deepEqual(JSON.parse(core.layers()).map((l) => l.id), ['p-1', 'layer-1']);
  // The local user's own events come back from nobody.
  core.applyCollabLayer('layer:delete', JSON.stringify({ userId: 'user-b', layerId: 'p-1' }), false);
  assert.equal(JSON.parse(core.layers()).length, 2);
  core.delete();
});
