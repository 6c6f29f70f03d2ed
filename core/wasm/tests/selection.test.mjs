import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadModule, coreModulePath } from './loadCore.mjs';

const wasm = await loadModule(coreModulePath);

test('the marquee and shape layers are reached through the core document handle', () => {
  const core = new wasm.SketchCore(64, 48);
  const doc = core.document();
  core.addLayer('ink');
  const ink = core.layerPixels('ink');
  for (let i = 0; i < ink.length; i++) ink[i] = (i * 37) & 255;
  const before = [...core.layerPixels('ink')];
  const fx = JSON.parse(doc.createMarquee(4, 4, 20, 20, Float64Array.from([4, 4, 20, 4, 12, 20])));
  assert.deepEqual(fx.uploads, ['ink']);
  assert.equal(JSON.parse(doc.marquee()).lassoPoints.length, 3);
  doc.updateMarquee(30, NaN, 46, NaN, NaN);
  doc.commitMarqueeTransform();
  assert.equal(JSON.parse(doc.marquee()).x1, 30);
  doc.updateMarquee(4, NaN, 20, NaN, NaN);
  doc.commitMarquee();
  assert.equal(doc.marquee(), '');
  assert.deepEqual([...core.layerPixels('ink')], before);

  const shapes = JSON.parse(
    doc.createShapeLayers([JSON.stringify({ type: 'star', x1: 4, y1: 4, x2: 40, y2: 40, rotation: 0, color: '#ff0000', lineWidth: 3 })], ['s']),
  );
  assert.equal(shapes.selectionChanged, true);
  assert.equal(JSON.parse(doc.shapeBounds('s')).x2, 40);
  assert.ok(core.layerPixels('s')[(4 * 64 + 22) * 4 + 3] > 200);
  assert.equal(doc.hitShape('s', 50, 20), false);
  assert.ok(JSON.parse(wasm.pathShapeFromAnchors(Float64Array.from([0, 0, 0, 0, 0, 0, 10, 5, 0, 0, 0, 0]), '#000000', 2, false)).anchors.length === 2);
  core.delete();
});
