// Stroke frames and a line-art fill in the wasm build on a 4K layer, as medians:
//   node core/wasm/tests/tools-bench.mjs
import { loadModule, coreModulePath } from './loadCore.mjs';

const wasm = await loadModule(coreModulePath);
const W = 3840;
const H = 2160;

function curve(count, offset = 0) {
  return Array.from({ length: count }, (_, k) => {
    const t = k + offset;
    const s = Math.sin(t / 30);
    return { x: 1200 + 2 * t, y: 1000 + 40 * Math.sin(t / 40), pressure: 0.4 + 0.5 * s * s, time: t * 4 };
  });
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

function strokeFrame(name, tool, settings, runs = 15) {
  const core = new wasm.SketchCore(W, H);
  core.addLayer('ink');
  core.setTool(tool);
  core.setToolSettings(JSON.stringify({ colorRgb: [40, 50, 90], opacity: 1, ...settings }));
  const fresh = JSON.stringify(curve(50, 1));
  const times = [];
  for (let i = 0; i < runs; i++) {
    core.toolBeginStroke(1200, 1000, 0.4, 0, 'pen', '', 7);
    core.toolAddStrokePoints(fresh);
    const t0 = performance.now();
    core.toolRenderFrame();
    times.push(performance.now() - t0);
    core.toolCancelStroke();
  }
  core.delete();
  console.log(`${name.padEnd(36)} ${median(times).toFixed(2)} ms (median of ${runs})`);
}

strokeFrame('pen 12 px', 'pen', { brushSize: 12, hardness: 100 });
strokeFrame('pencil 24 px with grain', 'pencil', { brushSize: 24, hardness: 100 });
strokeFrame('soft brush 80 px, hardness 30, 10 %', 'brush', {
  brushSize: 80,
  hardness: 30,
  brushDefinition: { spacing: 10 },
});
strokeFrame('moving-grain brush 60 px', 'brush', {
  brushSize: 60,
  hardness: 100,
  brushDefinition: { texture: 'grain', grainMode: 'moving' },
});

{
  const core = new wasm.SketchCore(W, H);
  const px = core.layerPixels('layer-1');
  const a = 1180;
  const b = 630;
  for (let y = 0; y < H; y++) {
    for (let x = 0; x < W; x++) {
      const u = (x + 0.5 - W / 2) / a;
      const v = (y + 0.5 - H / 2) / b;
      const d = Math.abs(Math.hypot(u, v) - 1) * b;
      const ink = Math.min(1, Math.max(0, 2.5 - d));
      const c = Math.round(255 * (1 - ink));
      const i = (y * W + x) * 4;
      px[i] = px[i + 1] = px[i + 2] = c;
      px[i + 3] = 255;
    }
  }
  core.setToolSettings(JSON.stringify({ colorRgb: [230, 80, 40] }));
  const times = [];
  for (let i = 0; i < 7; i++) {
    const t0 = performance.now();
    core.performFill('layer-1', W / 2, H / 2, true, '');
    times.push(performance.now() - t0);
    core.undo();
  }
  core.delete();
  console.log(`${'fill ~30 % of 4K line art'.padEnd(36)} ${median(times).toFixed(2)} ms (median of 7)`);
}
