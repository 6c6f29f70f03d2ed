import { execFileSync } from 'node:child_process';
import type { Page } from '@playwright/test';
import { backendMissing, signUp } from '../e2e/backend';
import { expect, test } from '../e2e/fixtures';

const WIDTH = 3840;
const HEIGHT = 2160;

const percentile = (values: number[], p: number) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))] ?? NaN;
};
const mib = (bytes: number) => (bytes / 1048576).toFixed(1);

async function open4k(page: Page) {
  await signUp(page);
  await page.getByRole('button', { name: 'New sketch' }).first().click();
  const dialog = page.getByRole('dialog', { name: 'New sketch' });
  await dialog.getByRole('button', { name: /^Custom/ }).click();
  await dialog.getByLabel('Width (px)').fill(String(WIDTH));
  await dialog.getByLabel('Height (px)').fill(String(HEIGHT));
  await dialog.getByRole('button', { name: 'Continue' }).click();
  await dialog.getByRole('button', { name: /^Cloud/ }).click();
  await expect(page.getByTestId('layer-row')).toHaveCount(1);
  // Auto-save would add encoding work to every figure below.
  await page.getByRole('button', { name: 'Got it' }).click();
  await page.getByRole('button', { name: 'Auto-save' }).click();
}

test.beforeAll(async () => {
  const missing = await backendMissing();
  test.skip(missing !== null, `needs the local backend: ${missing}`);
});

function largestRendererKiB(): number {
  return execFileSync('ps', ['-eo', 'rss=,args='], { encoding: 'utf8' })
    .split('\n')
    .filter((line) => line.includes('chromium') && line.includes('--type=renderer'))
    .map((line) => Number.parseInt(line.trim(), 10))
    .filter(Number.isFinite)
    .reduce((a, b) => Math.max(a, b), 0);
}

/** CPU time the browser's GPU process has used so far, in milliseconds. */
async function gpuCpuMs(page: Page): Promise<number> {
  const session = await page.context().browser()!.newBrowserCDPSession();
  try {
    const { processInfo } = await session.send('SystemInfo.getProcessInfo');
    return processInfo.filter((p) => p.type === 'GPU').reduce((sum, p) => sum + p.cpuTime * 1000, 0);
  } finally {
    await session.detach();
  }
}

const wasmBytes = (page: Page) =>
  page.evaluate(() => {
    const engine = window.__pennymothEngine!;
    return engine.layerPixels(engine.activeLayerId)!.buffer.byteLength;
  });

test('memory with 10 layers and a full history on a 3840x2160 sketch', async ({ page }) => {
  await open4k(page);
  const openedKiB = largestRendererKiB();
  const openedWasm = await wasmBytes(page);
  for (let i = 0; i < 9; i++) await page.getByRole('button', { name: 'Add layer' }).click();
  await expect(page.getByTestId('layer-row')).toHaveCount(10);
  // Fill the history with wide strokes across the whole sketch, spread over
  // the layers, until the oldest steps have to give way.
  const strokes = await page.evaluate(async () => {
    const engine = window.__pennymothEngine!;
    engine.brushSize = 150;
    const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
    let n = 0;
    for (; n < 60; n++) {
      engine.setActiveLayer(engine.layers[n % engine.layers.length]!.id);
      engine.beginStroke({ x: 0, y: (n * 37) % engine.height, pressure: 1, time: 0 }, 'mouse');
      for (let x = 40; x <= engine.width; x += 40) engine.addStrokePoints([{ x, y: ((n * 37 + x) * 0.5) % engine.height, pressure: 1, time: x }]);
      engine.endStroke();
      await frame();
    }
    return n;
  });
  // The wasm memory is not part of the JS heap; the renderer's resident size holds both.
  // Largest Chromium renderer on the machine: run the bench alone for a clean figure.
  const residentKiB = largestRendererKiB();
  const client = await page.context().newCDPSession(page);
  await client.send('HeapProfiler.collectGarbage');
  await client.send('Performance.enable');
  const { metrics } = await client.send('Performance.getMetrics');
  const heap = metrics.find((m) => m.name === 'JSHeapTotalSize')?.value ?? NaN;
  const rasters = 10 * WIDTH * HEIGHT * 4;
  const budget = (rasters + 256 * 1048576) * 1.2;
  console.log(
    `memory with one layer: renderer resident ${mib(openedKiB * 1024)} MiB, wasm memory ${mib(openedWasm)} MiB; after the strokes wasm memory ${mib(await wasmBytes(page))} MiB`,
  );
  console.log(
    `memory after ${strokes} full-width strokes: largest renderer resident ${mib(residentKiB * 1024)} MiB (JS heap ${mib(heap)} MiB); layer rasters ${mib(rasters)} MiB; goal at most ${mib(budget)} MiB`,
  );
});

test('stroke latency and frame times on a 3840x2160 sketch', async ({ page }) => {
  await open4k(page);
  const box = (await page.getByTestId('canvas-box').boundingBox())!;
  const figures = await page.evaluate(
    async ({ x, y, w }) => {
      const target = document.querySelector('[data-testid="canvas-box"]')!;
      const engine = window.__pennymothEngine!;
      const send = (type: string, px: number) =>
        target.dispatchEvent(
          new PointerEvent(type, { bubbles: true, pointerId: 1, pointerType: 'mouse', isPrimary: true, button: 0, buttons: type === 'pointerup' ? 0 : 1, clientX: px, clientY: y }),
        );
      const frame = () => new Promise<number>((resolve) => requestAnimationFrame(resolve));
      // Resolves once the next frame's main-thread work (animation frame
      // callbacks, their renders, style, layout, paint) is done: a task posted
      // from inside the frame runs right after it.
      const frameDone = () =>
        new Promise<number>((resolve) =>
          requestAnimationFrame(() => {
            const channel = new MessageChannel();
            channel.port1.onmessage = () => resolve(performance.now());
            channel.port2.postMessage(0);
          }),
        );
      const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));
      const onLayer = (px: number) => {
        const docX = Math.round(((px - x) / w) * engine.width);
        const at = (Math.round(engine.height / 2) * engine.width + docX) * 4;
        const value = engine.layerPixels(engine.activeLayerId)![at];
        return value === 17 || value === 0;
      };

      // Where a stroke frame's main-thread time goes: the core drawing the
      // dabs, tile uploads, and the composite of the changed rectangle.
      const inner = engine as unknown as {
        core: { toolRenderFrame: () => string };
        compositor: { uploadRectPixels: (...a: unknown[]) => void; render: (...a: unknown[]) => void };
      };
      const spent = { draw: 0, upload: 0, render: 0, renders: 0 };
      const timed = <A extends unknown[], R>(fn: (...a: A) => R, key: 'draw' | 'upload' | 'render') =>
        (...args: A): R => {
          const t = performance.now();
          try {
            return fn(...args);
          } finally {
            spent[key] += performance.now() - t;
            if (key === 'render') spent.renders++;
          }
        };
      inner.core.toolRenderFrame = timed(inner.core.toolRenderFrame.bind(inner.core), 'draw');
      inner.compositor.uploadRectPixels = timed(inner.compositor.uploadRectPixels.bind(inner.compositor), 'upload');
      inner.compositor.render = timed(inner.compositor.render.bind(inner.compositor), 'render');
      const breakdown: Array<{ draw: number; upload: number; render: number; renders: number }> = [];
      const take = () => {
        breakdown.push({ ...spent });
        Object.assign(spent, { draw: 0, upload: 0, render: 0, renders: 0 });
      };

      // Frames with nothing drawn: what showing the display canvas costs by itself.
      const idle: number[] = [];
      let previous = await frame();
      while (idle.length < 30) {
        const now = await frame();
        idle.push(now - previous);
        previous = now;
      }
      send('pointerdown', x + 10);
      const latency: number[] = [];
      let missed = 0;
      for (let i = 0; i < 60; i++) {
        const start = performance.now();
        const px = x + 10 + (i * (w - 20)) / 60;
        send('pointermove', px);
        // Pixels on the layer after the stroke frame, on screen after the render that follows it.
        await frame();
        await frame();
        latency.push(performance.now() - start);
        if (!onLayer(px)) missed++;
      }
      send('pointerup', x + w - 10);

      // Input arrives at any moment of a frame: a move at a random point of
      // it, until the frame that draws and composites it has been produced.
      send('pointerdown', x + 10);
      await frame();
      const produced: number[] = [];
      let unseen = 0;
      Object.assign(spent, { draw: 0, upload: 0, render: 0, renders: 0 });
      for (let i = 0; i < 60; i++) {
        await frame();
        await sleep(Math.random() * 14);
        Object.assign(spent, { draw: 0, upload: 0, render: 0, renders: 0 });
        const start = performance.now();
        const px = x + 10 + (i * (w - 20)) / 60;
        send('pointermove', px);
        const done = await frameDone();
        take();
        produced.push(done - start);
        if (!onLayer(px)) unseen++;
      }
      send('pointerup', x + w - 10);

      const display = document.querySelector<HTMLCanvasElement>('[data-testid="sketch-canvas"]')!;
      return { latency, produced, unseen, breakdown, missed, idle, display: `${display.width}x${display.height}` };
    },
    { x: box.x, y: box.y + box.height / 2, w: box.width },
  );

  // Frame times for 2 s of one kind of change per frame, and the CPU the
  // browser's GPU process spent per frame meanwhile (software GL composites there).
  const framesOf = async (kind: 'stroke' | 'reference') => {
    const before = await gpuCpuMs(page);
    const frames = await page.evaluate(
      async ({ x, y, w, kind }) => {
        const target = document.querySelector('[data-testid="canvas-box"]')!;
        const send = (type: string, px: number) =>
          target.dispatchEvent(
            new PointerEvent(type, { bubbles: true, pointerId: 1, pointerType: 'mouse', isPrimary: true, button: 0, buttons: type === 'pointerup' ? 0 : 1, clientX: px, clientY: y }),
          );
        const frame = () => new Promise<number>((resolve) => requestAnimationFrame(resolve));
        // The reference: a 10 x 10 element over the canvas changing colour each
        // frame, the least change the browser can be asked to show.
        const dot = document.createElement('div');
        dot.style.cssText = `position:fixed;left:${x + 10}px;top:${y}px;width:10px;height:10px;pointer-events:none`;
        if (kind === 'reference') document.body.append(dot);
        else send('pointerdown', x + 10);
        const frames: number[] = [];
        let last = await frame();
        const end = last + 2000;
        let i = 0;
        while (last < end) {
          if (kind === 'reference') dot.style.background = i++ % 2 ? '#f00' : '#00f';
          else send('pointermove', x + 10 + ((i++ * 7) % (w - 20)));
          const now = await frame();
          frames.push(now - last);
          last = now;
        }
        if (kind === 'reference') dot.remove();
        else send('pointerup', x + 10);
        return frames;
      },
      { x: box.x, y: box.y + box.height / 2, w: box.width, kind },
    );
    return { frames, gpuPerFrame: ((await gpuCpuMs(page)) - before) / frames.length };
  };
  // Input the way the browser delivers it: mouse moves through its input
  // pipeline, which lines them up with animation frames as it does a real
  // mouse or pen, measured from each event's own time stamp to the end of the
  // composite that first shows its point.
  await page.evaluate(() => {
    const inner = window.__pennymothEngine as unknown as {
      core: { toolRenderFrame: () => string };
      compositor: { render: (...a: unknown[]) => void };
    };
    const probe = { moves: [] as number[], drawn: [] as number[], latencies: [] as number[] };
    (window as unknown as { latencyProbe: typeof probe }).latencyProbe = probe;
    document
      .querySelector('[data-testid="canvas-box"]')!
      .addEventListener('pointermove', (e) => probe.moves.push(e.timeStamp), { capture: true });
    const draw = inner.core.toolRenderFrame.bind(inner.core);
    inner.core.toolRenderFrame = () => {
      probe.drawn.push(...probe.moves.splice(0));
      return draw();
    };
    const render = inner.compositor.render.bind(inner.compositor);
    inner.compositor.render = (...a: unknown[]) => {
      render(...a);
      const end = performance.now();
      for (const t of probe.drawn.splice(0)) probe.latencies.push(end - t);
    };
  });
  const lineY = box.y + box.height / 2;
  await page.mouse.move(box.x + 10, lineY);
  await page.mouse.down();
  for (let i = 1; i <= 60; i++) {
    await page.mouse.move(box.x + 10 + (i * (box.width - 20)) / 60, lineY);
    await page.waitForTimeout(Math.random() * 30);
  }
  await page.mouse.up();
  const delivered = await page.evaluate(
    () => (window as unknown as { latencyProbe: { latencies: number[] } }).latencyProbe.latencies,
  );

  const stroke = await framesOf('stroke');
  const reference = await framesOf('reference');
  const median = (values: number[]) => percentile(values, 50).toFixed(1);
  const part = (key: 'draw' | 'upload' | 'render') => median(figures.breakdown.map((b) => b[key]));
  console.log(`display canvas ${figures.display} device pixels`);
  console.log(`stroke: move to displayed pixels (two frames after the move), median ${median(figures.latency)} ms (goal 16 ms); ${figures.missed} of 60 moves not yet on the layer`);
  console.log(
    `stroke: move at a random moment to the end of the frame that composites it, median ${median(figures.produced)} ms, p95 ${percentile(figures.produced, 95).toFixed(1)} ms; ${figures.unseen} of 60 not on the layer by then`,
  );
  console.log(
    `stroke: mouse move through the browser's input pipeline (event time stamp) to the end of the composite that shows it, median ${median(delivered)} ms, p95 ${percentile(delivered, 95).toFixed(1)} ms over ${delivered.length} moves`,
  );
  console.log(
    `stroke frame main thread, medians: core draw ${part('draw')} ms, tile uploads ${part('upload')} ms, composite ${part('render')} ms; renders per frame at most ${Math.max(...figures.breakdown.map((b) => b.renders))}`,
  );
  console.log(`idle: frame times without drawing, median ${median(figures.idle)} ms, p95 ${percentile(figures.idle, 95).toFixed(1)} ms`);
  console.log(
    `stroke: frame times over 2 s, p95 ${percentile(stroke.frames, 95).toFixed(1)} ms over ${stroke.frames.length} frames (goal 16 ms); GPU process ${stroke.gpuPerFrame.toFixed(1)} ms CPU per frame`,
  );
  console.log(
    `reference, a 10 x 10 element changing colour every frame: frame times p95 ${percentile(reference.frames, 95).toFixed(1)} ms over ${reference.frames.length} frames; GPU process ${reference.gpuPerFrame.toFixed(1)} ms CPU per frame`,
  );
});
