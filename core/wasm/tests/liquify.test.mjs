import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadModule, coreModulePath } from './loadCore.mjs';

const wasm = await loadModule(coreModulePath);

const params = (mode, extra = {}) => ({
  mode,
  radius: 10,
  pressure: 0.5,
  distortion: 0,
  pointerPressure: 1,
  amount: 1,
  dirX: 1,
  dirY: 0,
  ...extra,
});

test('a liquify stroke changes the dab rectangle only and undoes in one step', () => {
  const core = new wasm.SketchCore(120, 80);
  const px = core.layerPixels('layer-1');
  for (let i = 0; i < px.length; i += 4) px[i] = (i / 4) % 120 < 60 ? 0 : 255;
  const before = core.layerPixels('layer-1').slice();
  const liquify = new wasm.Liquify(core.coreAddress());
  liquify.captureLiquifyBaseline();
  assert.equal(liquify.beginLiquifyStroke(), true);
  const rect = liquify.applyLiquify(60, 40, params('push'));
  assert.ok(rect && rect.width <= 23 && rect.height <= 23, JSON.stringify(rect));
  assert.ok(rect.x <= 50 && rect.x + rect.width >= 70);
  assert.equal(liquify.applyLiquify(60, 40, params('sideways')), null);
  assert.equal(liquify.applyLiquify(500, 40, params('push')), null);
  const fx = JSON.parse(liquify.endLiquifyStroke());
  assert.equal(fx.historyChanged, true);
  assert.deepEqual(fx.thumbnails, ['layer-1']);
  const after = core.layerPixels('layer-1');
  assert.notDeepEqual([...after], [...before]);
  core.undo();
  assert.deepEqual([...core.layerPixels('layer-1')], [...before]);
  liquify.delete();
  core.delete();
});
