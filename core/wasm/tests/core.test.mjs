import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadModule, coreModulePath } from './loadCore.mjs';

const wasm = await loadModule(coreModulePath);

function ids(core) {
  return JSON.parse(core.layers()).map((l) => l.id);
}

test('a new core holds one white background and undoes added layers', () => {
  const core = new wasm.SketchCore(300, 200);
  assert.deepEqual(ids(core), ['layer-1']);
  const px = core.layerPixels('layer-1');
  assert.equal(px.length, 300 * 200 * 4);
  assert.deepEqual([...px.subarray(0, 4)], [255, 255, 255, 255]);
  const fx = JSON.parse(core.addLayer('layer-a'));
  assert.equal(fx.layersChanged && fx.historyChanged && fx.dirty, true);
  assert.deepEqual(fx.uploads, ['layer-a']);
  assert.equal(JSON.parse(core.layers())[1].name, 'Layer 1');
  assert.equal(core.canUndo(), true);
  core.undo();
  assert.deepEqual(ids(core), ['layer-1']);
  assert.equal(core.canRedo(), true);
  core.delete();
});

test('strokes written through a view are undone and redone by tile', () => {
  const core = new wasm.SketchCore(600, 300);
  core.beginStroke('layer-1', '');
  core.ensureStrokeArea(500, 10, 4, 4);
  assert.deepEqual(JSON.parse(core.strokeTiles()), [[256, 0, 256, 256]]);
  core.layerPixels('layer-1').set([1, 2, 3, 255], (11 * 600 + 501) * 4);
  core.endStroke();
  assert.equal(core.historyBytes(), 2 * 256 * 256 * 4);
  core.undo();
  assert.deepEqual([...core.layerPixels('layer-1').subarray((11 * 600 + 501) * 4, (11 * 600 + 501) * 4 + 4)], [255, 255, 255, 255]);
  core.redo();
  assert.equal(core.layerPixels('layer-1')[(11 * 600 + 501) * 4], 1);
  core.delete();
});

test('events carry the sender and a whole-layer placeholder', () => {
  const core = new wasm.SketchCore(64, 64);
  core.setCollab('me', true);
  let fx = JSON.parse(core.addLayer('a'));
  assert.deepEqual(fx.events.map((e) => e.name), ['layer:add']);
  assert.equal(fx.events[0].payload.userId, 'me');
  fx = JSON.parse(core.undo());
  assert.deepEqual(fx.events.map((e) => e.name), ['layer:delete']);
  core.setCollab('', false);
  fx = JSON.parse(core.redo());
  assert.deepEqual(fx.events, []);
  core.delete();
});

test('documents load through staged pictures and write back the same text', () => {
  const core = new wasm.SketchCore(4, 2);
  const summary = JSON.parse(core.parseDocument(JSON.stringify({
    __v: 1,
    layers: [
      { id: 'layer-1', name: 'Background', visible: true, opacity: 100, isBackground: true, data: 'data:a' },
      { id: 'layer-1', name: 'Copy', visible: false, opacity: 'x', data: 'data:b' },
    ],
  })));
  assert.equal(summary.kind, 'layers');
  assert.equal(summary.duplicateIds, 1);
  assert.equal(summary.repairedRecords, 0);
  assert.equal(summary.droppedRecords, 0);
  const second = JSON.parse(core.pendingLayer(1));
  assert.equal(second.id, '');
  assert.equal(second.opacity, 100);
  core.setPendingLayerId(1, 'layer-fresh');
  core.staging(1, 1).set([0, 0, 255, 255]);
  core.drawPendingPicture(1);
  const fx = JSON.parse(core.adoptPending());
  assert.deepEqual(fx.uploads, ['layer-1', 'layer-fresh']);
  assert.deepEqual(ids(core), ['layer-1', 'layer-fresh']);
  assert.equal(core.activeLayerId(), 'layer-1');
  assert.equal(core.layerCounter(), 2);
  assert.deepEqual([...core.layerPixels('layer-fresh').subarray(0, 8)], [0, 0, 255, 255, 0, 0, 0, 0]);
  const idList = new wasm.StringList();
  const urls = new wasm.StringList();
  for (const id of ['layer-1', 'gone', 'layer-fresh']) idList.push_back(id);
  for (const url of ['data:A', 'data:X', 'data:B']) urls.push_back(url);
  const text = core.writeDocument(idList, urls); // a layer removed while encoding is left out
  idList.delete();
  urls.delete();
  assert.equal(JSON.parse(text).layers.length, 2);
  assert.equal(JSON.parse(text).layers[1].data, 'data:B');
  assert.equal(JSON.parse(text).layers[1].id, 'layer-fresh');
  assert.equal(JSON.parse(text).layers[1].visible, false);
  assert.equal(JSON.parse(core.parseDocument('{"__v":1,"layers":[{"id":')).kind, 'blank');
  core.delete();
});

// New layers skip clearing memory the heap has never handed out; memory a closed
// sketch painted on must still come back clear, also when a layer spans both.
test('layers placed over a closed sketch\'s painted memory start transparent', () => {
  const old = new wasm.SketchCore(1000, 1000);
  for (const id of ['a', 'b', 'c']) {
    old.addLayer(id);
    old.layerPixels(id).fill(200);
  }
  old.delete();
  const core = new wasm.SketchCore(1200, 1200);
  for (const id of ['x', 'y', 'z']) {
    core.addLayer(id);
    const px = core.layerPixels(id);
    assert.equal(px.findIndex((v) => v !== 0), -1, `layer ${id}`);
  }
  core.delete();
});

test('the flatten is over white and the previews have the asked sizes', () => {
  const core = new wasm.SketchCore(400, 100);
  core.toggleLayerVisibility('layer-1');
  const flat = core.compositeCanvas();
  assert.deepEqual([...flat.subarray(0, 4)], [255, 255, 255, 255]);
  assert.deepEqual(JSON.parse(core.previewSize(320)), [320, 80]);
  assert.equal(core.preview(320).length, 320 * 80 * 4);
  assert.equal(core.thumbnail('layer-1').length, 72 * 18 * 4);
  core.delete();
});

test('row comparison sees a change in the last bytes of a ragged tile and none in an untouched one', () => {
  const core = new wasm.SketchCore(601, 10); // the last tile is 89 px: its rows end off a 16-byte lane
  core.beginStroke('layer-1', '');
  core.ensureStrokeArea(0, 0, 601, 10);
  core.layerPixels('layer-1')[(9 * 601 + 600) * 4 + 3] = 7;
  core.endStroke();
  assert.equal(core.historyBytes(), 2 * 89 * 10 * 4);
  core.beginStroke('layer-1', '');
  core.ensureStrokeArea(0, 0, 601, 10);
  core.endStroke();
  assert.equal(core.historyDepth(), 2); // an unchanged stroke is still a step, with no tiles
  assert.equal(core.historyBytes(), 2 * 89 * 10 * 4);
  core.delete();
});

test('sizes past what wasm memory can hold are refused, never wrapped', () => {
  const tooLarge = 'This sketch is too large to open.';
  for (const [w, h] of [[32768, 32768], [46341, 46341], [40000, 40000]]) {
    assert.equal(wasm.SketchCore.sizeError(w, h), tooLarge);
    const refused = new wasm.SketchCore(w, h);
    assert.equal(refused.openError(), tooLarge);
    assert.equal(refused.width() * refused.height(), 1);
    refused.delete();
  }
  assert.equal(wasm.SketchCore.sizeError(10000, 10000), '');

  // A stored layer picture too large to hold is refused at staging; the module goes on working.
  const core = new wasm.SketchCore(64, 64);
  assert.equal(core.openError(), '');
  assert.equal(core.staging(46341, 46341), null);
  assert.equal(core.brushTipStaging(40000, 40000), null);
  core.beginStroke('layer-1', '');
  core.ensureStrokeArea(0, 0, 64, 64);
  core.layerPixels('layer-1').set([9, 9, 9, 255], 0);
  core.endStroke();
  assert.equal(core.layerPixels('layer-1')[0], 9);
  core.delete();
});

test('the layer limit is read through the module and binds addLayer', () => {
  const core = new wasm.SketchCore(32, 32);
  assert.equal(core.layerLimit(), 1000);
  let added = 0;
  while (core.canAddLayer()) {
    core.addLayer(`l${added++}`);
  }
  assert.equal(added, 999);
  assert.equal(JSON.parse(core.addLayer('one-more')).layersChanged, false);
  assert.equal(JSON.parse(core.layers()).length, 1000);
  core.delete();
});
