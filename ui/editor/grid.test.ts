import { describe, expect, it } from 'vitest';
import { fitGrid, gridLinePositions, gridSpacingLabel } from './grid';

describe('fitGrid', () => {
  it('fits whole squares to the canvas', () => {
    expect(fitGrid(1000, 1000, 20)).toEqual({ cols: 50, rows: 50, cellW: 20, cellH: 20 });
    const portrait = fitGrid(794, 1123, 20);
    expect(portrait.cols).toBe(40);
    expect(portrait.rows).toBe(56);
    expect(portrait.cellW).toBeCloseTo(19.85, 10);
    expect(portrait.cellH).toBeCloseTo(20.0536, 3);
    expect(gridSpacingLabel(portrait)).toBe('20 × 20');
  });

  it('keeps at least one cell for tiny or degenerate input', () => {
    expect(fitGrid(5, 0, 80)).toEqual({ cols: 1, rows: 1, cellW: 5, cellH: 1 });
    expect(fitGrid(10, 10, 0)).toMatchObject({ cols: 10, rows: 10 });
  });
});

describe('gridLinePositions', () => {
  it('puts lines on pixel centres, the last one inside the displayed edge', () => {
    expect(gridLinePositions(4, 25, 1, 100)).toEqual([0.5, 25.5, 50.5, 75.5, 99.5]);
  });

  it('skips lines that land on the same pixel when zoomed far out', () => {
    const lines = gridLinePositions(50, 20, 0.05, 50);
    expect(lines[0]).toBe(0.5);
    expect(lines[lines.length - 1]).toBe(49.5);
    expect(new Set(lines).size).toBe(lines.length);
    expect(lines.length).toBe(50);
  });
});
