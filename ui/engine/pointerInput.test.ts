import { describe, expect, it } from 'vitest';
import { pointerSamples, pressureForInput } from './pointerInput';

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
});
