import { describe, expect, it } from 'vitest';
import type { SketchEngine } from '../../engine';
import type { CanvasPointerEvent, ToolContext } from '../tools/types';
import { LiquifyTool, type FrameClock } from './liquifyTool';
import { defaultLiquifySettings, type LiquifySettings } from './settings';

/** Frames run only when the test says so. */
class ManualFrames implements FrameClock {
  private queue = new Map<number, (time: number) => void>();
  private next = 1;
  time = 0;
  request(callback: (time: number) => void): number {
    this.queue.set(this.next, callback);
    return this.next++;
  }
  cancel(handle: number): void {
    this.queue.delete(handle);
  }
  now(): number {
    return this.time;
  }
  run(count = 1): void {
    for (let i = 0; i < count; i++) {
      this.time += 16;
      const pending = [...this.queue.values()];
      this.queue.clear();
      for (const callback of pending) callback(this.time);
    }
  }
  get pending(): number {
    return this.queue.size;
  }
}

function setup(settings: Partial<LiquifySettings>, accepts = true) {
  const log: string[] = [];
  const engine = {
    captureLiquifyBaseline: () => log.push('baseline'),
    clearLiquifySession: () => log.push('clear'),
    beginLiquifyStroke: () => (log.push('begin'), accepts),
    applyLiquify: (x: number, _y: number, params: { amount: number }) => log.push(`dab ${Math.round(x)} ${params.amount.toFixed(2)}`),
    endLiquifyStroke: () => log.push('end'),
  } as unknown as SketchEngine;
  const frames = new ManualFrames();
  const tool = new LiquifyTool({ settings: () => ({ ...defaultLiquifySettings(), ...settings }) }, frames);
  const ctx: ToolContext = { engine, toDocument: (x, y) => ({ x, y }), capture: () => {} };
  const pointer = (clientX: number, buttons = 1) =>
    ({ clientX, clientY: 0, buttons, pointerType: 'mouse', pressure: 0.5 }) as unknown as CanvasPointerEvent;
  return { log, frames, tool, ctx, pointer };
}

describe('LiquifyTool', () => {
  it('one stroke per press and release, ended only after the glide fades', () => {
    const { log, frames, tool, ctx, pointer } = setup({ mode: 'push', momentum: 50 });
    tool.pointerDown(ctx, pointer(0));
    tool.pointerMove(ctx, pointer(30));
    frames.run();
    tool.pointerUp();
    expect(log).toEqual(['begin', 'dab 11 1.00', 'dab 22 1.00']);
    frames.run(200);
    expect(log.filter((entry) => entry === 'end')).toHaveLength(1);
    expect(log.at(-1)).toBe('end');
    expect(log.filter((entry) => entry.startsWith('dab')).length).toBeGreaterThan(10);
    expect(frames.pending).toBe(0);
  });

  it('a press during a glide records the old stroke before opening the new one', () => {
    const { log, frames, tool, ctx, pointer } = setup({ mode: 'pinch', momentum: 100 });
    tool.pointerDown(ctx, pointer(5));
    tool.pointerUp();
    frames.run(3);
    tool.pointerDown(ctx, pointer(50));
    expect(log.filter((entry) => entry === 'begin' || entry === 'end')).toEqual(['begin', 'end', 'begin']);
    expect(log.at(-1)).toBe('dab 50 1.00');
  });

  it('a refused stroke places no dabs and runs no frames', () => {
    const { log, frames, tool, ctx, pointer } = setup({ mode: 'pinch' }, false);
    tool.pointerDown(ctx, pointer(5));
    frames.run(5);
    tool.pointerUp();
    expect(log).toEqual(['begin']);
  });

  it('leaving the mode mid-press records the stroke and stops the frames', () => {
    const { log, frames, tool, ctx, pointer } = setup({ mode: 'twirl-left' });
    tool.pointerDown(ctx, pointer(5));
    tool.stop();
    frames.run(5);
    expect(log).toEqual(['begin', 'dab 5 1.00', 'end']);
  });
});
