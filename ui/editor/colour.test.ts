import { describe, expect, it } from 'vitest';
import { colourFromHueBar, colourFromSquare, hexToHsv, hsvToHex, rgbCss } from './colour';

describe('hex and HSV', () => {
  it.each([
    ['#ff0000', { h: 0, s: 100, v: 100 }],
    ['#00ff00', { h: 120, s: 100, v: 100 }],
    ['#0000ff', { h: 240, s: 100, v: 100 }],
    ['#ff00ff', { h: 300, s: 100, v: 100 }],
    // max is red with g < b: the sector term is negative and must wrap
    ['#ff0080', { h: 330, s: 100, v: 100 }],
    ['#ff8800', { h: 32, s: 100, v: 100 }],
    ['#000000', { h: 0, s: 0, v: 0 }],
    ['#ffffff', { h: 0, s: 0, v: 100 }],
    ['#808080', { h: 0, s: 0, v: 50 }],
  ])('%s converts to %o', (hex, hsv) => {
    expect(hexToHsv(hex)).toEqual(hsv);
  });

  it.each([
    [{ h: 0, s: 100, v: 100 }, '#ff0000'],
    [{ h: 60, s: 100, v: 100 }, '#ffff00'],
    [{ h: 180, s: 100, v: 100 }, '#00ffff'],
    [{ h: 359, s: 100, v: 100 }, '#ff0004'],
    [{ h: 210, s: 50, v: 40 }, '#334d66'],
    [{ h: 0, s: 0, v: 0 }, '#000000'],
  ])('%o converts to %s', (hsv, hex) => {
    expect(hsvToHex(hsv)).toBe(hex);
  });

  it('round-trips the primaries and greys exactly', () => {
    for (const hex of ['#ff0000', '#00ff00', '#0000ff', '#ffffff', '#000000', '#ffff00']) {
      expect(hsvToHex(hexToHsv(hex))).toBe(hex);
    }
  });
});

describe('picker gestures', () => {
  it('the square sets saturation across and value down, clamped', () => {
    expect(colourFromSquare(0, 1, 0)).toBe('#ff0000');
    expect(colourFromSquare(0, 0, 0)).toBe('#ffffff');
    expect(colourFromSquare(120, 2, -1)).toBe('#00ff00');
    expect(colourFromSquare(120, 0.5, 1.5)).toBe('#000000');
  });

  it('the hue bar leaves a grey grey and never reaches 360', () => {
    expect(colourFromHueBar('#808080', 0.5)).toBe('#808080');
    expect(colourFromHueBar('#ffffff', 0.9)).toBe('#ffffff');
    expect(colourFromHueBar('#ff0000', 1)).toBe(hsvToHex({ h: 359, s: 100, v: 100 }));
    expect(colourFromHueBar('#ff0000', 1 / 3)).toBe('#00ff00');
  });

  it('writes CSS rgb text for text and shape layers', () => {
    expect(rgbCss('#ff8800')).toBe('rgb(255,136,0)');
  });
});
