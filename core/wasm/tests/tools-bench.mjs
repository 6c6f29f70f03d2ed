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

// About 2 px apart round an ellipse filling most of the page (long strokes stay on it).
function loop(count, offset = 0) {
  return Array.from({ length: count }, (_, k) => {
    const t = k + offset;
    const s = Math.sin(t / 30);
    const a = t / 550;
    return {
      x: 1920 + 1400 * Math.cos(a),
      y: 1080 + 800 * Math.sin(a) + 20 * Math.sin(t / 40),
      pressure: 0.4 + 0.5 * s * s,
      time: t * 4,
    };
  });
}

// Points go in as the facade sends them: x, y, pressure, time per point in a Float64Array.
// (Handed a JSON string, the binding reads its characters as numbers and draws a
// different, far larger stroke.)
function packed(points) {
  const flat = new Float64Array(points.length * 4);
  points.forEach((p, i) => flat.set([p.x, p.y, p.pressure, p.time], i * 4));
  return flat;
}

// One call's wall time and this process's CPU time, in ms. On a loaded machine the CPU
// time is the figure to set beside the native benchmark's CPU column.
function timed(fn) {
  const c0 = process.cpuUsage();
  const t0 = performance.now();
  fn();
  const wall = performance.now() - t0;
  const c = process.cpuUsage(c0);
  return { wall, cpu: (c.user + c.system) / 1000 };
}

function medians(samples) {
  return { wall: median(samples.map((s) => s.wall)), cpu: median(samples.map((s) => s.cpu)) };
}

const shown = (m, digits = 2) => `${m.wall.toFixed(digits)}/${m.cpu.toFixed(digits)}`;

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

function strokeFrame(name, tool, settings, runs = 15) {
  const core = new wasm.SketchCore(W, H);
  core.addLayer('ink');
  core.setTool(tool);
  const fields = { opacity: 1, ...settings };
  core.setToolFields(40, 50, 90, fields.brushSize, fields.opacity, fields.hardness);
  if (fields.brushDefinition) core.setBrush(JSON.stringify(fields.brushDefinition), 'bench');
  const fresh = packed(curve(50, 1));
  const times = [];
  for (let i = 0; i < runs; i++) {
    core.toolBeginStroke(1200, 1000, 0.4, 0, 'pen', '', 7);
    core.toolAddStrokePoints(fresh);
    times.push(timed(() => core.toolRenderFrame()));
    core.toolCancelStroke();
  }
  core.delete();
  console.log(`${name.padEnd(36)} ${shown(medians(times))} ms wall/cpu (median of ${runs})`);
}

// A mirrored custom brush: one 50-point frame after `drawn` points, as the native
// BM_MirroredBrushFrame draws it. The frame should not grow with the stroke.
function mirroredBrushFrame(mode, drawn, runs = 5) {
  const core = new wasm.SketchCore(W, H);
  core.addLayer('ink');
  core.setTool('brush');
  core.setToolFields(40, 50, 90, 40, 1, 60);
  core.setBrush(JSON.stringify({ spacing: 10 }), 'bench');
  core.setMirror(mode, W / 2, H / 2);
  const history = loop(drawn + 1);
  const fresh = packed(loop(50, drawn + 1));
  const unrelated = loop(3201, 10000);
  const times = [];
  for (let i = 0; i < runs; i++) {
    // An unrelated long stroke first, cancelled: the renderer keeps dab masks from stroke
    // to stroke, and every case should meet them alike (see BM_MirroredBrushFrame).
    core.toolBeginStroke(unrelated[0].x, unrelated[0].y, unrelated[0].pressure, 0, 'pen', '', 7);
    core.toolAddStrokePoints(packed(unrelated.slice(1)));
    core.toolRenderFrame();
    core.toolCancelStroke();
    core.toolBeginStroke(history[0].x, history[0].y, history[0].pressure, 0, 'pen', '', 7);
    if (drawn > 0) {
      core.toolAddStrokePoints(packed(history.slice(1)));
      core.toolRenderFrame();
    }
    core.toolAddStrokePoints(fresh);
    times.push(timed(() => core.toolRenderFrame()));
    core.toolCancelStroke();
  }
  core.delete();
  return medians(times);
}

// Lifting the pen after a stroke drawn 50 points a frame, as the native BM_BrushPenUp.
const penUpBrushes = {
  'continuous path': {},
  dabs: { spacing: 10 },
  'moving grain path': { texture: 'grain', grainMode: 'moving' },
  'taper mask': { pressureTaperStart: 20, pressureTaperEnd: 20, pressureTaperSize: 100, taperLivePreview: false },
  'dabs with falloff': { spacing: 10, falloff: 30 },
};
function brushPenUp(definition, count, runs = 3) {
  const core = new wasm.SketchCore(W, H);
  core.addLayer('ink');
  core.setTool('brush');
  core.setToolFields(40, 50, 90, 40, 1, 60);
  core.setBrush(JSON.stringify(definition), 'bench');
  const points = loop(count);
  const times = [];
  for (let i = 0; i < runs; i++) {
    core.toolBeginStroke(points[0].x, points[0].y, points[0].pressure, 0, 'pen', '', 7);
    for (let k = 1; k < count; k += 50) {
      core.toolAddStrokePoints(packed(points.slice(k, k + 50)));
      core.toolRenderFrame();
    }
    times.push(timed(() => core.toolEndStroke()));
    core.undo();
  }
  core.delete();
  return medians(times);
}

// PM_TOOLS_BENCH=facade runs only the facade frames (the rest is slow on a loaded machine);
// PM_TOOLS_BENCH=mirror only the mirrored brush frames, =penup only the pen-ups.
const only = process.env.PM_TOOLS_BENCH;
if (only === 'penup') {
  for (const [name, definition] of Object.entries(penUpBrushes)) {
    const row = [450, 1650, 3250].map((n) => `${n}: ${shown(brushPenUp(definition, n), 1)}`);
    console.log(`${('pen-up, ' + name).padEnd(36)} ms wall/cpu after ${row.join(', ')} points`);
  }
  process.exit(0);
}
if (only === 'mirror') {
  for (const mode of ['x', 'y', 'circle']) {
    const row = [0, 400, 1600, 3200].map((drawn) => `${drawn}: ${shown(mirroredBrushFrame(mode, drawn))}`);
    console.log(`${('mirrored brush 40 px, ' + mode).padEnd(36)} ms wall/cpu per frame after ${row.join(', ')} points`);
  }
  process.exit(0);
}
if (only !== 'facade') {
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
  core.setToolFields(230, 80, 40, 12, 1, 100);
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
}

// A stroke as the facade drives it: before every frame the tool settings are written,
// then the frame's new points go in and the frame's effects come back and are read.
// Timed per frame over a 60-frame stroke, with the typed calls the facade makes (plain
// numbers, the brush sent once, points in a Float64Array).
function facadeStroke(name, tool, settings, frames = 60) {
  const core = new wasm.SketchCore(W, H);
  core.addLayer('ink');
  core.setTool(tool);
  const fields = { colorRgb: [40, 50, 90], opacity: 1, brushId: null, brushDefinition: null, ...settings };
  const ways = {
    typed: {
      sync: (first) => {
        const [r, g, b] = fields.colorRgb;
        core.setToolFields(r, g, b, fields.brushSize, fields.opacity, fields.hardness);
        if (first) core.setBrush(fields.brushDefinition ? JSON.stringify(fields.brushDefinition) : '', fields.brushId ?? '');
      },
      add: (pts) => core.toolAddStrokePoints(packed(pts)),
    },
  };
  const points = curve(frames * 4 + 1);
  const out = [];
  for (const [way, io] of Object.entries(ways)) {
    const times = [];
    for (let run = 0; run < 3; run++) {
      io.sync(true);
      core.setMirror('none', 0, 0);
      core.toolBeginStroke(points[0].x, points[0].y, points[0].pressure, 0, 'pen', '', 7);
      for (let f = 0; f < frames; f++) {
        const t0 = performance.now();
        JSON.parse(io.add(points.slice(1 + f * 4, 5 + f * 4)));
        io.sync(false);
        core.setMirror('none', 0, 0);
        JSON.parse(core.toolRenderFrame());
        times.push(performance.now() - t0);
      }
      core.toolCancelStroke();
    }
    out.push(`${way} ${median(times).toFixed(3)} ms`);
  }
  core.delete();
  console.log(`${('facade frame: ' + name).padEnd(36)} ${out.join(', ')} (medians of ${frames * 3})`);
}

facadeStroke('pen 12 px', 'pen', { brushSize: 12, hardness: 100 });
facadeStroke('brush 24 px, long record', 'brush', {
  brushSize: 24,
  hardness: 100,
  brushId: 'b',
  brushDefinition: {
    spacing: 10, scatter: 5, sizeJitter: 10, opacityJitter: 10, taperStart: 20, taperEnd: 20,
    texture: 'smooth', tipShape: 'round', flow: 80, wetEdges: 0, burntEdges: 0, hueJitter: 3,
  },
});
