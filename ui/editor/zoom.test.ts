import { describe, expect, it } from 'vitest';
import { fitZoom, keyZoom, sliderFromZoom, wheelZoom, zoomAbout, zoomFromSlider } from './zoom';

describe('fit, keys and wheel', () => {
  it('fits big canvases into the visible area, padding included, and never enlarges small ones', () => {
    // A 1280 × 800 window less a 56 px rail, a 320 px layers panel and a 48 px header.
    const fit = fitZoom(904, 752, 1280, 720);
    expect(fit).toBe(0.6812);
    expect(1280 * fit).toBeLessThanOrEqual(904 - 32);
    expect(fitZoom(1920, 1080, 400, 300)).toBe(1);
    // Rounded down: a rounded-up zoom would overflow by a fraction and scroll.
    expect(fitZoom(1032, 1032, 3000, 3000)).toBe(0.3333);
  });

  it.each([
    [1, 'in', 1.25],
    [1, 'out', 0.8],
    [4, 'in', 4],
    [0.05, 'out', 0.05],
  ] as const)('zoom %s key %s gives %s', (zoom, direction, expected) => {
    expect(keyZoom(zoom, direction)).toBe(expected);
  });

  it.each([
    [1, -100, 1.1],
    [1, 100, 0.9091],
    [4, -100, 4],
    [3.9, -100, 4],
    [0.05, 100, 0.05],
  ])('zoom %s with deltaY %s gives %s', (zoom, delta, expected) => {
    expect(wheelZoom(zoom, delta)).toBe(expected);
  });

  it('maps the slider linearly over 0.05 to 4', () => {
    expect(zoomFromSlider(0)).toBe(0.05);
    expect(zoomFromSlider(100)).toBe(4);
    expect(sliderFromZoom(1)).toBe(24);
    expect(sliderFromZoom(zoomFromSlider(37))).toBe(37);
  });
});

describe('zoomAbout', () => {
  const geometry = { viewW: 800, viewH: 600, canvasW: 2000, canvasH: 1000 };

  it('keeps the document point under the pointer still', () => {
    const scroll = { left: 300, top: 100 };
    const anchor = { x: 250, y: 150 };
    const next = zoomAbout(geometry, 1, 2, scroll, anchor);
    // (300 + 250) / 1 = 550 document px → 1100 screen px at zoom 2
    expect(next).toEqual({ left: 1100 - 250, top: 500 - 150 });
  });

  it('centres a canvas smaller than the viewport and clamps scroll', () => {
    // At 0.25 the canvas is 500×250, smaller than the view: no scroll at all.
    expect(zoomAbout(geometry, 1, 0.25, { left: 900, top: 300 }, { x: 10, y: 10 })).toEqual({ left: 0, top: 0 });
    // Zooming in about the far corner never scrolls beyond the content.
    const corner = zoomAbout(geometry, 1, 4, { left: 1200, top: 400 }, { x: 800, y: 600 });
    expect(corner).toEqual({ left: 8000 - 800, top: 4000 - 600 });
  });

  it('uses the viewport centre without a pointer, across a centred layout', () => {
    // From 0.25 (centred, offset 150 across) to 1 about the centre: document x = (0 + 400 - 150) / 0.25 = 1000.
    expect(zoomAbout(geometry, 0.25, 1, { left: 0, top: 0 })).toEqual({ left: 600, top: 200 });
  });
});
