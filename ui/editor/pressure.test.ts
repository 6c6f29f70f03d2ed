import { describe, expect, it } from 'vitest';
import { normalizePenPressure, strokePointsFrom } from './pressure';

describe('normalizePenPressure', () => {
  it.each([
    ['mouse', 0, 0, 1],
    ['touch', 0.3, 0, 1],
    ['pen', 0.5, 0, 0.5],
    ['pen', 0.01, 0.9, 0.05],
    ['pen', 1.7, 0, 1],
    ['pen', 0, 0.6, 0.6],
    ['pen', 0, 0, 0.05],
    ['pen', 0, 3, 1],
    ['pen', Number.NaN, 0.4, 0.4],
  ])('%s reading %s with fallback %s gives %s', (type, reading, fallback, expected) => {
    expect(normalizePenPressure(type, reading, fallback)).toBe(expected);
  });
});

describe('strokePointsFrom', () => {
  const toDoc = (x: number, y: number) => ({ x: x / 2, y: y / 2 });
  const sample = (clientX: number, pressure: number, timeStamp: number) => ({ clientX, clientY: 0, pressure, timeStamp });

  it('takes every coalesced sample; zero readings carry the previous pressure', () => {
    const event = { ...sample(40, 0.3, 30), pointerType: 'pen' };
    const points = strokePointsFrom(event, [sample(10, 0, 10), sample(20, 0.7, 20), sample(30, 0, 25)], 0.2, toDoc);
    expect(points).toEqual([
      // first sample falls back to max(lastPressure 0.2, event's 0.3)
      { x: 5, y: 0, pressure: 0.3, time: 10 },
      { x: 10, y: 0, pressure: 0.7, time: 20 },
      { x: 15, y: 0, pressure: 0.7, time: 25 },
    ]);
  });

  it('uses the event itself without samples, and a mouse is always 1', () => {
    const event = { ...sample(8, 0, 5), pointerType: 'mouse' };
    expect(strokePointsFrom(event, [], 0.3, toDoc)).toEqual([{ x: 4, y: 0, pressure: 1, time: 5 }]);
  });

  it('gives points at the precision they are drawn and sent with', () => {
    const event = { ...sample(1, 0.123456, 1000.04999), pointerType: 'pen' };
    expect(strokePointsFrom(event, [], 0, (x) => ({ x: x / 3, y: 2 / 3 }))).toEqual([{ x: 0.33, y: 0.67, pressure: 0.123, time: 1000 }]);
  });
});
