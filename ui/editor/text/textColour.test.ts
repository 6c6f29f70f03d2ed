import { describe, expect, it } from 'vitest';
import { hexOfCss } from './textColour';

describe('text colours', () => {
  it.each([
    ['rgb(255,136,0)', '#ff8800'],
    ['rgb(255, 136, 0)', '#ff8800'],
    ['rgba(1,2,3,0.5)', '#010203'],
    ['#A0B0C0', '#a0b0c0'],
    ['rgb(300,0,0)', '#ff0000'],
    ['red', '#000000'],
    ['', '#000000'],
  ])('%s shows as %s', (css, hex) => {
    expect(hexOfCss(css)).toBe(hex);
  });
});
