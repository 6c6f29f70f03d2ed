// Liquify mode on the canvas: one engine stroke per press-and-release,
// including the glide after it; dabs are paced by animation frames and by
// distance, never by pointer events.
import { normalizePenPressure } from '../pressure';
import type { LiquifyCalls } from '../engineViews';
import type { CanvasTool, CanvasPointerEvent, ToolContext } from '../tools/types';
import { LiquifyPacer, type PacedDab, type PacingSettings } from './pacing';
import { isInPlaceMode, type LiquifyParams, type LiquifySettings } from './settings';

export interface LiquifyHost {
  /** Read at every frame: the panel stays live while a stroke runs. */
  settings(): LiquifySettings;
}

export interface FrameClock {
  request(callback: (time: number) => void): number;
  cancel(handle: number): void;
  now(): number;
}

const browserFrames: FrameClock = {
  request: (callback) => requestAnimationFrame(callback),
  cancel: (handle) => cancelAnimationFrame(handle),
  now: () => performance.now(),
};

function pacingOf(settings: LiquifySettings): PacingSettings {
  return {
    size: settings.size,
    momentum: settings.momentum,
    inPlace: isInPlaceMode(settings.mode),
    glidesOnward: !isInPlaceMode(settings.mode),
  };
}

export function dabParams(settings: LiquifySettings, dab: PacedDab, pointerPressure: number): LiquifyParams {
  return {
    mode: settings.mode,
    radius: Math.max(1, settings.size / 2),
    pressure: settings.pressure / 100,
    distortion: settings.distortion / 100,
    pointerPressure,
    amount: dab.amount,
    dirX: dab.dirX,
    dirY: dab.dirY,
  };
}

export class LiquifyTool implements CanvasTool {
  private readonly pacer: LiquifyPacer;
  private frame: number | null = null;
  /** The engine whose stroke is open, until it is ended. */
  private open: LiquifyCalls | null = null;
  private pointerPressure = 1;
  private pen = false;

  constructor(
    private readonly host: LiquifyHost,
    private readonly clock: FrameClock = browserFrames,
  ) {
    this.pacer = new LiquifyPacer(pacingOf(host.settings()));
  }

  pointerDown(ctx: ToolContext, event: CanvasPointerEvent): void {
    const calls: LiquifyCalls = ctx.engine;
    // A glide still fading belongs to the last stroke: it ends before the next begins.
    this.stop();
    if (!calls.beginLiquifyStroke()) return;
    this.open = calls;
    ctx.capture(event);
    this.pen = event.pointerType === 'pen';
    this.pointerPressure = normalizePenPressure(event.pointerType, event.pressure, 0);
    const p = ctx.toDocument(event.clientX, event.clientY);
    this.pacer.configure(pacingOf(this.host.settings()));
    this.apply(this.pacer.press(p.x, p.y, this.clock.now()));
    this.schedule(this.heldFrame);
  }

  pointerMove(ctx: ToolContext, event: CanvasPointerEvent): void {
    if (this.pacer.state !== 'held' || event.buttons === 0) return;
    const p = ctx.toDocument(event.clientX, event.clientY);
    this.pacer.moveTo(p.x, p.y);
    if (this.pen) this.pointerPressure = normalizePenPressure('pen', event.pressure, this.pointerPressure);
  }

  pointerUp(): void {
    if (this.pacer.state !== 'held') return;
    this.cancelFrame();
    this.pacer.configure(pacingOf(this.host.settings()));
    if (this.pacer.release() === 'glide') this.schedule(this.glideFrame);
    else this.end();
  }

  /** Leaving the mode (or a new press): frames stop and an open stroke is recorded. */
  stop(): void {
    this.cancelFrame();
    this.pacer.stop();
    this.end();
  }

  deactivate(): void {
    this.stop();
  }

  /** The screen is closing and its engine goes with it: only the frames need stopping. */
  dispose(): void {
    this.cancelFrame();
    this.pacer.stop();
    this.open = null;
  }

  private readonly heldFrame = (time: number): void => {
    this.frame = null;
    if (this.pacer.state !== 'held') return;
    this.pacer.configure(pacingOf(this.host.settings()));
    this.apply(this.pacer.frame(time));
    this.schedule(this.heldFrame);
  };

  private readonly glideFrame = (): void => {
    this.frame = null;
    const dab = this.pacer.glideFrame();
    if (!dab) {
      this.end();
      return;
    }
    this.apply([dab]);
    this.schedule(this.glideFrame);
  };

  private apply(dabs: readonly PacedDab[]): void {
    const calls = this.open;
    if (!calls || dabs.length === 0) return;
    const settings = this.host.settings();
    for (const dab of dabs) calls.applyLiquify(dab.x, dab.y, dabParams(settings, dab, this.pointerPressure));
  }

  private end(): void {
    const calls = this.open;
    this.open = null;
    calls?.endLiquifyStroke();
  }

  private schedule(callback: (time: number) => void): void {
    this.frame = this.clock.request(callback);
  }

  private cancelFrame(): void {
    if (this.frame !== null) this.clock.cancel(this.frame);
    this.frame = null;
  }
}
