import { describe, expect, it } from 'vitest';
import { dabSpacing, LiquifyPacer, type PacingSettings } from './pacing';

const push: PacingSettings = { size: 100, momentum: 0, inPlace: false, glidesOnward: true };
const pinch: PacingSettings = { size: 100, momentum: 0, inPlace: true, glidesOnward: false };

describe('dabs while held', () => {
  it.each([
    // size, moves (x after each frame), expected dab x positions per frame
    { name: 'spacing 14 along one long move', size: 100, moves: [30], frames: [[14, 28]] },
    { name: 'the carry continues the spacing across frames', size: 100, moves: [10, 20, 30], frames: [[], [14], [28]] },
    { name: 'a small brush is never spaced closer than 2 px', size: 8, moves: [5], frames: [[2, 4]] },
    { name: 'a dab exactly at the end of the move lands', size: 100, moves: [14], frames: [[14]] },
  ])('$name', ({ size, moves, frames }) => {
    const pacer = new LiquifyPacer({ ...push, size });
    expect(pacer.press(0, 0, 0)).toEqual([]);
    const got = moves.map((x, i) => {
      pacer.moveTo(x, 0);
      return pacer.frame((i + 1) * 16).map((d) => Number(d.x.toFixed(6)));
    });
    expect(got).toEqual(frames);
  });

  it('dabs carry the direction of the path, not of the first press', () => {
    const pacer = new LiquifyPacer(push);
    pacer.press(10, 10, 0);
    pacer.moveTo(10, 40);
    const [dab] = pacer.frame(16);
    expect(dab).toMatchObject({ x: 10, y: 24, amount: 1 });
    expect(dab!.dirX).toBe(0);
    expect(dab!.dirY).toBeGreaterThan(0);
  });

  it('in-place modes dab at once on press and again every 32 ms while still; push does not', () => {
    const still = (settings: PacingSettings) => {
      const pacer = new LiquifyPacer(settings);
      const first = pacer.press(5, 5, 1000).length;
      const perFrame = [1016, 1031, 1032, 1048, 1064].map((t) => pacer.frame(t).length);
      return { first, perFrame };
    };
    expect(still(pinch)).toEqual({ first: 1, perFrame: [0, 0, 1, 0, 1] });
    expect(still(push)).toEqual({ first: 0, perFrame: [0, 0, 0, 0, 0] });
  });

  it('a moving in-place mode is paced by distance, with no extra dab at the pointer', () => {
    const pacer = new LiquifyPacer(pinch);
    pacer.press(0, 0, 0);
    pacer.moveTo(30, 0);
    expect(pacer.frame(100).map((d) => Number(d.x.toFixed(6)))).toEqual([14, 28]);
  });
});

describe('release and glide', () => {
  const glide = (settings: PacingSettings) => {
    const pacer = new LiquifyPacer(settings);
    pacer.press(0, 0, 0);
    pacer.moveTo(30, 0);
    pacer.frame(16);
    const ending = pacer.release();
    const dabs = [];
    for (let dab = pacer.glideFrame(); dab; dab = pacer.glideFrame()) dabs.push(dab);
    return { ending, dabs, after: pacer.state };
  };

  it.each([
    { momentum: 0, ending: 'end', frames: 0 },
    { momentum: 1, ending: 'end', frames: 0 },
    { momentum: 2, ending: 'glide', frames: 9 },
    { momentum: 100, ending: 'glide', frames: 107 },
  ])('momentum $momentum: $ending, $frames fading dabs', ({ momentum, ending, frames }) => {
    const result = glide({ ...push, momentum });
    expect(result.ending).toBe(ending);
    // floating rounding decides whether the last frame, at exactly 0.05, still dabs
    expect(result.dabs.length).toBeGreaterThanOrEqual(frames);
    expect(result.dabs.length).toBeLessThanOrEqual(frames + 1);
    expect(result.after).toBe('idle');
    for (const dab of result.dabs) expect(dab.amount).toBeGreaterThanOrEqual(0.05);
  });

  it('push glides onward one spacing per frame with a falling amount; pinch fades in place', () => {
    const onward = glide({ ...push, momentum: 50 }).dabs;
    expect(onward.slice(0, 3).map((d) => Number(d.x.toFixed(6)))).toEqual([44, 58, 72]);
    expect(onward[1]!.amount).toBeLessThan(onward[0]!.amount);
    const inPlace = glide({ ...pinch, momentum: 50 }).dabs;
    expect(new Set(inPlace.map((d) => d.x))).toEqual(new Set([30]));
  });

  it('spacing follows the size', () => {
    expect([8, 80, 240].map(dabSpacing)).toEqual([2, 80 * 0.14, 240 * 0.14]);
  });
});
