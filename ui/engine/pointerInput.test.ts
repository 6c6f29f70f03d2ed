import { describe, expect, it } from 'vitest';
import { pointerSamples, pressureForInput, strokeInputPoint } from './pointerInput';

describe('pointer input', () => {
  it.each([
    ['pen', 0.4, true, 0, 0.4],
    ['pen', 0.4, false, 0, 1],
    ['pen', 0, true, 0.7, 0.7],
    ['pen', 0, true, 0, 0.05],
    ['mouse', 0.2, true, 0, 1],
    ['pen', Number.NaN, true, 0.3, 0.3],
  ])('%s reading %d, enabled %s, fallback %d → %d', (type, reading, enabled, fallback, expected) => {
    expect(pressureForInput(type, reading, enabled, fallback)).toBe(expected);
  });

  it('takes the coalesced samples when there are any, else the event itself', () => {
    type Fake = { id: number; getCoalescedEvents?: () => Fake[] };
    const a: Fake = { id: 1 };
    const b: Fake = { id: 2 };
    expect(pointerSamples<Fake>({ id: 0, getCoalescedEvents: () => [a, b] })).toEqual([a, b]);
    const lone: Fake = { id: 3, getCoalescedEvents: () => [] };
    expect(pointerSamples(lone)).toEqual([lone]);
    const old: Fake = { id: 4 };
    expect(pointerSamples(old)).toEqual([old]);
  });

  it.each([
    [{ x: 123.456789, y: -0.004999, pressure: 0.12345, time: 8123.4567 }, { x: 123.46, y: 0, pressure: 0.123, time: 8123.5 }],
    [{ x: 1 / 3, y: 2 / 3, pressure: 1, time: Number.NaN }, { x: 0.33, y: 0.67, pressure: 1, time: Number.NaN }],
  ])('puts a stroke point on its grid: %o', (point, expected) => {
    expect(strokeInputPoint(point)).toEqual(expected);
  });

  it('rounded numbers print as short decimals, never as binary leftovers like 0.30000000000000004', () => {
    // A fixed pseudo-random walk keeps failures reproducible.
    let seed = 7;
    const next = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648) * 4000 - 500;
    for (let i = 0; i < 2000; i++) {
      const p = strokeInputPoint({ x: next(), y: next(), pressure: Math.abs(next()) / 4000, time: Math.abs(next()) * 1000 });
      const decimals = (v: number) => (String(v).split('.')[1] ?? '').length;
      expect([decimals(p.x), decimals(p.y), decimals(p.pressure), decimals(p.time)].every((d, k) => d <= [2, 2, 3, 1][k]!), JSON.stringify(p)).toBe(true);
    }
  });
});
