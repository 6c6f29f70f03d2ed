import { test, expect } from './fixtures';
import { openHarness } from './engineHarness';

test.beforeEach(async ({ page }) => {
  await openHarness(page);
});

test('serializeDocument -> loadDocument keeps layers, order, flags and pixels', async ({ page }) => {
  const result = await page.evaluate(async () => {
    const { SketchEngine } = window.pm;
    const canvas = document.getElementById('display') as HTMLCanvasElement;
    const engine = new SketchEngine(canvas, 64, 48);
    engine.addLayer();
    engine.addLayer();
    const [, a, b] = engine.layers.map((l) => l.id) as [string, string, string];
    const pa = engine.layerPixels(a)!;
    pa.set([200, 10, 20, 255], (5 * 64 + 7) * 4);
    pa.set([1, 2, 3, 128], (47 * 64 + 63) * 4);
    engine.syncLayer(a);
    engine.setLayerOpacity(b, 37);
    engine.renameLayer(b, 'Ink');
    engine.toggleLayerVisibility(b);
    const text = await engine.serializeDocument();
    const other = new SketchEngine(document.createElement('canvas'), 64, 48);
    await other.loadDocument(text);
    const strip = (e: typeof engine) =>
      e.layers.map(({ id, name, visible, opacity, isBackground, isReference, isText, isShape }) => ({
        id, name, visible, opacity, isBackground, isReference, isText, isShape,
      }));
    // Browser canvases keep pixels premultiplied, so the colour of a partly
    // transparent pixel may move by a step or two through PNG; alpha never does.
    const same = engine.layers.every((l) => {
      const x = engine.layerPixels(l.id)!;
      const y = other.layerPixels(l.id)!;
      if (x.length !== y.length) return false;
      for (let i = 0; i < x.length; i += 4) {
        if (x[i + 3] !== y[i + 3]) return false;
        const slack = x[i + 3] === 255 ? 0 : 2;
        for (let c = 0; c < 3; c++) if (Math.abs(x[i + c]! - y[i + c]!) > slack) return false;
      }
      return true;
    });
    return {
      parsed: JSON.parse(text),
      before: strip(engine),
      after: strip(other),
      same,
      active: other.activeLayerId,
      canUndo: other.canUndo,
      counter: other.layerCounter,
      again: (await other.serializeDocument()) === text,
    };
  });
  expect(result.parsed.__v).toBe(1);
  expect(Object.keys(result.parsed.layers[0])).toEqual([
    'id', 'name', 'visible', 'opacity', 'isBackground', 'isReference', 'isText', 'isShape', 'data',
  ]);
  expect(result.parsed.layers[0].data).toMatch(/^data:image\/png;base64,/);
  expect(result.after).toEqual(result.before);
  expect(result.same).toBe(true);
  expect(result.active).toBe('layer-1');
  expect(result.canUndo).toBe(false);
  expect(result.counter).toBe(3);
  expect(result.again).toBe(true);
});

test('the display shows a hidden background as transparent and 1 % opacity at 0.01', async ({ page }) => {
  const result = await page.evaluate(async () => {
    const { SketchEngine } = window.pm;
    const canvas = document.getElementById('display') as HTMLCanvasElement;
    const engine = new SketchEngine(canvas, 32, 32);
    const gl = canvas.getContext('webgl2')!;
    const read = (x: number, y: number) => {
      const out = new Uint8Array(4);
      gl.readPixels(x, 31 - y, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, out);
      return [...out];
    };
    engine.renderNow();
    const white = read(3, 3);
    engine.toggleLayerVisibility('layer-1');
    engine.renderNow();
    const hidden = read(3, 3);
    engine.addLayer();
    const top = engine.layers[1]!.id;
    engine.layerPixels(top)!.fill(255);
    engine.syncLayer(top);
    engine.setLayerOpacity(top, 1);
    engine.renderNow();
    const faint = read(3, 3);
    // An oversized layer is split over several textures and still lands in place.
    const split = new SketchEngine(document.createElement('canvas'), 80, 50, { maxTextureSize: 32 });
    split.layerPixels('layer-1')!.set([255, 0, 0, 255], (45 * 80 + 70) * 4);
    split.syncLayer('layer-1');
    split.renderNow();
    const splitCanvas = (split as unknown as { compositor: { canvas: HTMLCanvasElement } }).compositor.canvas;
    const sgl = splitCanvas.getContext('webgl2')!;
    const px = new Uint8Array(4);
    sgl.readPixels(70, 49 - 45, 1, 1, sgl.RGBA, sgl.UNSIGNED_BYTE, px);
    const other = new Uint8Array(4);
    sgl.readPixels(10, 49 - 45, 1, 1, sgl.RGBA, sgl.UNSIGNED_BYTE, other);
    return { white, hidden, faint, split: [...px], splitOther: [...other] };
  });
  expect(result.white).toEqual([255, 255, 255, 255]);
  expect(result.hidden).toEqual([0, 0, 0, 0]);
  // White at 1 % over nothing: premultiplied 0.01 in every channel.
  for (const v of result.faint) {
    expect(v).toBeGreaterThanOrEqual(2);
    expect(v).toBeLessThanOrEqual(3);
  }
  expect(result.split).toEqual([255, 0, 0, 255]);
  expect(result.splitOther).toEqual([255, 255, 255, 255]);
});

test('a display larger than the document: placement, scale and dpr, white only under the document, region redraws in place', async ({ page }) => {
  const result = await page.evaluate(() => {
    const { LayerCompositor } = window.pm;
    const canvas = document.createElement('canvas');
    const compositor = new LayerCompositor(canvas);
    const gl = canvas.getContext('webgl2')!;
    const read = (x: number, y: number) => {
      const out = new Uint8Array(4);
      gl.readPixels(x, canvas.height - 1 - y, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, out);
      return [...out];
    };
    const solid = (rgba: number[]) => new Uint8Array(40 * 20 * 4).map((_, i) => rgba[i % 4]!);
    const handle = compositor.createLayer(40, 20);
    const pixels = solid([255, 255, 255, 0]);
    // A 2 x 2 mark, so magnified pixels inside it are red whatever the filter.
    for (const [x, y] of [[10, 5], [11, 5], [10, 6], [11, 6]] as const) pixels.set([255, 0, 0, 255], (y * 40 + x) * 4);
    compositor.uploadFull(handle, pixels);
    const layers = [{ handle, visible: true, opacity: 1 }];
    const doc = { width: 40, height: 20 };
    const out: Record<string, unknown> = {};
    for (const [name, view, css] of [
      ['scale 2', { x: 30, y: 10, scale: 2, dpr: 1 }, [100, 60]],
      ['dpr 2', { x: 15, y: 5, scale: 1, dpr: 2 }, [50, 30]],
    ] as const) {
      compositor.resizeDisplay(css[0], css[1], view.dpr);
      compositor.render(layers, view, doc, true);
      // The mark covers device pixels 50-53 by 20-23.
      out[name] = {
        size: [canvas.width, canvas.height],
        mark: read(51, 21),
        beside: read(57, 21),
        page: read(31, 11),
        leftOfPage: read(29, 11),
        belowPage: read(60, 50),
      };
    }
    // A region redraw paints its rectangle and leaves the rest of the frame.
    compositor.uploadFull(handle, solid([0, 0, 255, 255]));
    compositor.render(layers, { x: 30, y: 10, scale: 2, dpr: 1 }, doc, true, { x: 0, y: 0, width: 5, height: 5 });
    out.region = { inside: read(31, 11), outside: read(51, 21), offPage: read(29, 11) };
    return out;
  });
  const placed = { size: [100, 60], mark: [255, 0, 0, 255], beside: [255, 255, 255, 255], page: [255, 255, 255, 255], leftOfPage: [0, 0, 0, 0], belowPage: [0, 0, 0, 0] };
  expect(result['scale 2']).toEqual(placed);
  expect(result['dpr 2']).toEqual(placed);
  expect(result.region).toEqual({ inside: [0, 0, 255, 255], outside: [255, 0, 0, 255], offPage: [0, 0, 0, 0] });
});

test('a new view renders once before the next frame, and an unchanged one not at all', async ({ page }) => {
  const counts = await page.evaluate(async () => {
    const canvas = document.createElement('canvas');
    const engine = new window.pm.SketchEngine(canvas, 16, 16);
    let renders = 0;
    const compositor = (engine as unknown as { compositor: { render: (...args: unknown[]) => void } }).compositor;
    const render = compositor.render.bind(compositor);
    compositor.render = (...args: unknown[]) => {
      renders++;
      render(...args);
    };
    const frames = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    await frames();
    renders = 0;
    engine.setView({ x: 4, y: 2, scale: 2, dpr: 1 }, 40, 30);
    engine.setView({ x: 5, y: 2, scale: 2, dpr: 1 }, 40, 30);
    await Promise.resolve();
    const changed = renders;
    await frames();
    const settled = renders;
    engine.setView({ x: 5, y: 2, scale: 2, dpr: 1 }, 40, 30);
    await frames();
    return { changed, settled, unchanged: renders - settled, size: [canvas.width, canvas.height] };
  });
  expect(counts).toEqual({ changed: 1, settled: 1, unchanged: 0, size: [40, 30] });
});

test('construction fails with the compositor message when WebGL2 is missing', async ({ page }) => {
  const message = await page.evaluate(() => {
    const canvas = document.createElement('canvas');
    canvas.getContext('2d'); // a canvas has one kind of context: WebGL2 is now unavailable
    try {
      new window.pm.SketchEngine(canvas, 10, 10);
      return 'built';
    } catch (e) {
      return (e as Error).message;
    }
  });
  expect(message).toBe('WebGL2 is not available — GPU canvas cannot start.');
});

test('loadDocument survives hostile documents', async ({ page }) => {
  const results = await page.evaluate(async () => {
    const png = (() => {
      const c = document.createElement('canvas');
      c.width = 200;
      c.height = 3;
      const ctx = c.getContext('2d')!;
      ctx.fillStyle = '#00f';
      ctx.fillRect(0, 0, 200, 3);
      return c.toDataURL('image/png');
    })();
    const big = 'x'.repeat(4 * 1024 * 1024);
    const many = { __v: 1, layers: Array.from({ length: 3000 }, (_, i) => ({ id: `l${i}`, name: `L${i}` })) };
    const cases: Array<[string, unknown]> = [
      ['malformed', '{"__v":1,"layers":[{"id":'],
      ['not text', 42],
      ['version 2', JSON.stringify({ __v: 2, layers: [{ id: 'a' }] })],
      ['empty layers', JSON.stringify({ __v: 1, layers: [] })],
      ['plain words', 'hello'],
      ['wrong types', JSON.stringify({ __v: 1, layers: [{ id: 5, name: [], visible: 'yes', opacity: 'lots', isBackground: 'no' }] })],
      ['odd opacities', JSON.stringify({ __v: 1, layers: [{ id: 'a', opacity: -3 }, { id: 'b', opacity: 1e9 }, { id: 'c', opacity: null }] })],
      ['duplicate ids', JSON.stringify({ __v: 1, layers: [{ id: 'a', name: 'one' }, { id: 'a', name: 'two' }] })],
      ['wrong-size picture', JSON.stringify({ __v: 1, layers: [{ id: 'a', isBackground: true, data: png }] })],
      ['not a picture', JSON.stringify({ __v: 1, layers: [{ id: 'a', data: 'data:image/png;base64,bm90IGEgcG5n' }] })],
      ['remote address', JSON.stringify({ __v: 1, layers: [{ id: 'a', data: 'http://example.com/x.png' }] })],
      ['huge strings', JSON.stringify({ __v: 1, layers: [{ id: big, name: big, data: big }] })],
      ['thousands of layers', JSON.stringify(many)],
      ['old picture', png],
    ];
    const out: Record<string, unknown> = {};
    for (const [name, text] of cases) {
      const engine = new window.pm.SketchEngine(document.createElement('canvas'), 40, 20);
      try {
        await engine.loadDocument(text);
        const ids = engine.layers.map((l) => l.id);
        out[name] = {
          count: ids.length,
          unique: new Set(ids).size === ids.length,
          names: engine.layers.slice(0, 2).map((l) => l.name),
          opacities: engine.layers.slice(0, 3).map((l) => l.opacity),
          first: [...engine.layerPixels(ids[0]!)!.subarray(0, 4)],
          last: [...engine.layerPixels(ids[0]!)!.subarray(39 * 4 + 4 * 40 * 19, 40 * 4 * 20)],
          report: engine.lastLoadReport,
        };
      } catch (e) {
        out[name] = { error: String(e) };
      }
      engine.destroy();
    }
    return out;
  });
  const blank = { count: 1, names: ['Background'], first: [255, 255, 255, 255] };
  for (const name of ['malformed', 'not text', 'version 2', 'empty layers', 'plain words']) {
    expect(results[name], name).toMatchObject(blank);
  }
  expect(results['wrong types']).toMatchObject({ count: 1, names: ['Layer'], opacities: [100] });
  expect(results['odd opacities']).toMatchObject({ opacities: [1, 100, 100] });
  expect(results['duplicate ids']).toMatchObject({ count: 2, unique: true, names: ['one', 'two'] });
  // Cropped at the right; below its three rows the background stays white.
  expect(results['wrong-size picture']).toMatchObject({ first: [0, 0, 255, 255], last: [255, 255, 255, 255] });
  expect(results['not a picture']).toMatchObject({ count: 1, first: [0, 0, 0, 0] });
  expect(results['remote address']).toMatchObject({ count: 1, first: [0, 0, 0, 0] });
  expect(results['huge strings']).toMatchObject({ count: 1 });
  expect(results['thousands of layers']).toMatchObject({ count: 1000 });
  expect(results['old picture']).toMatchObject({ count: 1, names: ['Background'], first: [0, 0, 255, 255] });
});

test('a burst of changes renders once at the end of the task and once on the next frame', async ({ page }) => {
  const counts = await page.evaluate(async () => {
    const engine = new window.pm.SketchEngine(document.createElement('canvas'), 16, 16);
    let renders = 0;
    const compositor = (engine as unknown as { compositor: { render: (...args: unknown[]) => void } }).compositor;
    const render = compositor.render.bind(compositor);
    compositor.render = (...args: unknown[]) => {
      renders++;
      render(...args);
    };
    await new Promise((resolve) => requestAnimationFrame(resolve)); // settle the constructor's frame
    renders = 0;
    engine.toggleLayerVisibility('layer-1');
    engine.setLayerOpacity('layer-1', 50);
    engine.addLayer();
    const inTask = renders;
    await Promise.resolve();
    const afterMicrotask = renders;
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    return { inTask, afterMicrotask, afterFrame: renders };
  });
  expect(counts).toEqual({ inTask: 0, afterMicrotask: 1, afterFrame: 2 });
});

test('references, exports over white and preview sizes', async ({ page }) => {
  const result = await page.evaluate(async () => {
    const { SketchEngine } = window.pm;
    const picture = (() => {
      const c = document.createElement('canvas');
      c.width = 20;
      c.height = 10;
      const ctx = c.getContext('2d')!;
      ctx.fillStyle = '#ff0000';
      ctx.fillRect(0, 0, 20, 10);
      return { imageDataUrl: c.toDataURL('image/png'), imageWidth: 20, imageHeight: 10 };
    })();
    const decode = async (blob: Blob) => {
      const bitmap = await createImageBitmap(blob);
      const c = new OffscreenCanvas(bitmap.width, bitmap.height);
      const ctx = c.getContext('2d')!;
      ctx.drawImage(bitmap, 0, 0);
      return { w: bitmap.width, h: bitmap.height, px: [...ctx.getImageData(1, 1, 1, 1).data] };
    };

    const engine = new SketchEngine(document.createElement('canvas'), 40, 40);
    engine.toggleLayerVisibility('layer-1');
    const jpeg = await engine.exportBlob('jpeg');
    const exported = { type: jpeg?.type, ...(await decode(jpeg!)) };

    let failure = '';
    try {
      await engine.applyReference({ imageDataUrl: 'data:image/png;base64,AAAA', imageWidth: 1, imageHeight: 1 });
    } catch (e) {
      failure = (e as Error).message;
    }
    const untouched = engine.layers.map((l) => l.id);

    await engine.applyReference(picture);
    const applied = engine.layers.map((l) => ({ id: l.id, ref: !!l.isReference, bg: l.isBackground, placed: l.referenceImage }));
    const text = await engine.serializeDocument();
    const again = new SketchEngine(document.createElement('canvas'), 40, 40);
    await again.loadDocument(text);
    const bgPixel = [...again.layerPixels('layer-2')!.subarray(0, 4)];
    const refPixel = [...again.layerPixels('layer-1')!.subarray((20 * 40 + 20) * 4, (20 * 40 + 20) * 4 + 4)];
    const wide = new SketchEngine(document.createElement('canvas'), 2400, 600);
    const thumb = await decode(await (await fetch(await wide.thumbnailDataUrl())).blob());
    const still = await decode(await (await fetch(await wide.stillDataUrl())).blob());
    return { exported, failure, untouched, applied, bgPixel, refPixel, active: again.activeLayerId, thumb, still };
  });
  expect(result.exported.type).toBe('image/jpeg');
  expect(result.exported.px[0]).toBeGreaterThan(250);
  expect(result.failure).toBe('Failed to load image');
  expect(result.untouched).toEqual(['layer-1']);
  expect(result.applied).toEqual([
    { id: 'layer-1', ref: true, bg: false, placed: expect.objectContaining({ x: -20, y: 0, width: 80, height: 40 }) },
    { id: 'layer-2', ref: false, bg: true, placed: undefined },
  ]);
  expect(result.bgPixel).toEqual([0, 0, 0, 0]);
  expect(result.refPixel).toEqual([255, 0, 0, 255]);
  expect(result.active).toBe('layer-2');
  expect([result.thumb.w, result.thumb.h]).toEqual([320, 80]);
  expect([result.still.w, result.still.h]).toEqual([1920, 480]);
});
