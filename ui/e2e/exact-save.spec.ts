// A saved sketch comes back byte for byte, however often it is saved and
// reopened: layer PNGs are made from the core's straight-alpha pixels, never
// through a canvas (which premultiplies and drifts partly transparent colours).
import { readFileSync } from 'node:fs';
import type { Page } from '@playwright/test';
import { test, expect } from './fixtures';
import { openHarness } from './engineHarness';
import { backendMissing, freshEmail, PASSWORD } from './backend';

const W = 256;
const H = 24;
const CYCLES = 20;

declare global {
  interface Window {
    exact: {
      start(): Promise<string>;
      reopen(text: string): Promise<{ text: string; same: boolean }>;
    };
  }
}

/**
 * Puts on the page a sketch whose second layer holds every alpha value 0–255
 * under many colours, and a reopen step that loads a text into a fresh
 * engine, compares its pixels with the original and saves again.
 */
async function setUpSketch(page: Page): Promise<void> {
  await page.evaluate(
    ({ w, h }) => {
      const { SketchEngine } = window.pm;
      const original: Record<string, Uint8Array> = {};
      window.exact = {
        async start() {
          const engine = new SketchEngine(document.getElementById('display') as HTMLCanvasElement, w, h);
          engine.addLayer();
          const layer = engine.layers[1]!.id;
          const px = engine.layerPixels(layer)!;
          for (let y = 0; y < h; y++) {
            for (let x = 0; x < w; x++) {
              px.set([(y * 37 + x * 5) & 255, (y * 91 + x * 3) & 255, (x * 7 + y * 13) & 255, x], (y * w + x) * 4);
            }
          }
          engine.syncLayer(layer);
          for (const l of engine.layers) original[l.id] = engine.layerPixels(l.id)!.slice();
          const text = await engine.serializeDocument();
          engine.destroy();
          return text;
        },
        async reopen(text) {
          const engine = new SketchEngine(document.createElement('canvas'), w, h);
          await engine.loadDocument(text);
          const same = Object.entries(original).every(([id, want]) => {
            const got = engine.layerPixels(id);
            return !!got && got.length === want.length && got.every((v, i) => v === want[i]);
          });
          const again = await engine.serializeDocument();
          engine.destroy();
          return { text: again, same };
        },
      };
    },
    { w: W, h: H },
  );
}

async function cycle(page: Page, store: (text: string) => Promise<string>): Promise<void> {
  let text = await store(await page.evaluate(() => window.exact.start()));
  for (let i = 1; i <= CYCLES; i++) {
    const { text: saved, same } = await page.evaluate((t) => window.exact.reopen(t), text);
    expect(same, `pixels after reopen ${i}`).toBe(true);
    expect(saved, `text of save ${i}`).toBe(text);
    text = await store(saved);
  }
}

test.describe('save and reopen is exact', () => {
  test.beforeEach(async ({ page }) => {
    await openHarness(page);
    await setUpSketch(page);
  });

  test('computer sketches, through the host command arguments', async ({ page }) => {
    // In a plain browser the host stands in as the bridge carries it: the
    // sketch travels as JSON arguments of write_local_sketch and back.
    let file = '';
    await cycle(page, async (text) => {
      file = JSON.stringify({ cmd: 'write_local_sketch', args: { sketch: { id: 'local-1', canvas_data: text } } });
      return (JSON.parse(file) as { args: { sketch: { canvas_data: string } } }).args.sketch.canvas_data;
    });
  });

  test('account sketches, through the backend', async ({ page }) => {
    test.setTimeout(120_000);
    const missing = await backendMissing();
    test.skip(!!missing, missing ?? '');
    const { url, publishableKey } = JSON.parse(
      readFileSync(new URL('../../.pennymoth-local/backend.json', import.meta.url), 'utf8'),
    ) as { url: string; publishableKey: string };
    const json = { apikey: publishableKey, 'content-type': 'application/json' };
    const email = freshEmail();
    const signup = await fetch(`${url}/auth/v1/signup`, { method: 'POST', headers: json, body: JSON.stringify({ email, password: PASSWORD }) });
    expect(signup.ok, await signup.clone().text()).toBe(true);
    const { access_token: token } = (await signup.json()) as { access_token: string };
    const headers = { ...json, authorization: `Bearer ${token}` };
    const created = await fetch(`${url}/rest/v1/sketches?select=id`, {
      method: 'POST',
      headers: { ...headers, prefer: 'return=representation' },
      body: JSON.stringify({ title: 'Exact', width: W, height: H }),
    });
    expect(created.ok, await created.clone().text()).toBe(true);
    const id = ((await created.json()) as Array<{ id: string }>)[0]?.id;
    await cycle(page, async (text) => {
      const saved = await fetch(`${url}/rest/v1/sketches?id=eq.${id}`, {
        method: 'PATCH',
        headers,
        body: JSON.stringify({ canvas_data: text }),
      });
      expect(saved.ok).toBe(true);
      const read = await fetch(`${url}/rest/v1/sketches?select=canvas_data&id=eq.${id}`, { headers });
      const [row] = (await read.json()) as Array<{ canvas_data: string }>;
      return row!.canvas_data;
    });
  });

  test('without Workers the page does the same work, as exactly', async ({ page }) => {
    await page.evaluate(() => {
      window.Worker = class {
        constructor() {
          throw new Error('workers refused');
        }
      } as unknown as typeof Worker;
    });
    await cycle(page, async (text) => text);
  });
});

test('layer PNGs read by the browser, and PNGs a browser wrote read by us', async ({ page }) => {
  await openHarness(page);
  const result = await page.evaluate(async () => {
    const { SketchEngine } = window.pm;
    const w = 40;
    const h = 8;
    // A browser-made PNG, as documents saved before held: opaque and partly
    // transparent pixels, encoded by the canvas.
    const canvas = document.createElement('canvas');
    canvas.width = w;
    canvas.height = h;
    const ctx = canvas.getContext('2d')!;
    const image = ctx.createImageData(w, h);
    for (let i = 0; i < w * h; i++) image.data.set([(i * 7) & 255, (i * 13) & 255, 200, i % 3 === 0 ? 255 : (i * 5) & 255], i * 4);
    ctx.putImageData(image, 0, 0);
    const browserPng = canvas.toDataURL('image/png');
    const expected = ctx.getImageData(0, 0, w, h).data;
    const doc = JSON.stringify({
      __v: 1,
      layers: [
        { id: 'bg', name: 'Background', visible: true, opacity: 100, isBackground: true, data: '' },
        { id: 'old', name: 'Old', visible: true, opacity: 100, isBackground: false, data: browserPng },
      ],
    });
    const engine = new SketchEngine(document.createElement('canvas'), w, h);
    await engine.loadDocument(doc);
    const got = engine.layerPixels('old')!;
    let opaqueExact = true;
    let alphaExact = true;
    let colourOff = 0;
    for (let i = 0; i < w * h * 4; i += 4) {
      if (got[i + 3] !== expected[i + 3]) alphaExact = false;
      for (let c = 0; c < 3; c++) {
        const d = Math.abs(got[i + c]! - expected[i + c]!);
        if (expected[i + 3] === 255 && d !== 0) opaqueExact = false;
        if (expected[i + 3]! > 0) colourOff = Math.max(colourOff, d);
      }
    }
    // Our own PNG of that layer decodes in the browser to the same picture.
    const ours = JSON.parse(await engine.serializeDocument()).layers[1].data as string;
    const bitmap = await createImageBitmap(await (await fetch(ours)).blob());
    const check = new OffscreenCanvas(w, h).getContext('2d')!;
    check.drawImage(bitmap, 0, 0);
    const shown = check.getImageData(0, 0, w, h).data;
    let browserReadsOurs = bitmap.width === w && bitmap.height === h;
    for (let i = 0; i < w * h * 4; i++) if (Math.abs(shown[i]! - expected[i]!) > 2) browserReadsOurs = false;
    return { opaqueExact, alphaExact, colourOff, browserReadsOurs, report: engine.lastLoadReport };
  });
  expect(result.opaqueExact).toBe(true);
  expect(result.alphaExact).toBe(true);
  // The canvas stored premultiplied colours; what it wrote is read as written.
  expect(result.colourOff).toBeLessThanOrEqual(3);
  expect(result.browserReadsOurs).toBe(true);
  expect(result.report?.undecodedLayers).toBe(0);
});
