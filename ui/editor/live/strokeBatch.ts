// A stroke's points leave in short bursts rather than one message per pointer
// move: each channel message carries a topic, an event name and two ids, which
// outweigh a single point several times over. The window only spaces the
// messages: points that come after a quiet window go at once, and points that
// come sooner wait only for the rest of it, so peers see a stroke's start
// without delay and no point waits a whole window.

/** The least time between two messages of stroke points. */
export const STROKE_SEND_WINDOW_MS = 33;
/** A burst goes as soon as it holds this many, whatever the window (receivers cap a list far above it). */
export const MAX_POINTS_PER_SEND = 256;

type Send = (event: string, payload: Record<string, unknown>) => void;

/**
 * Merges consecutive `stroke:points` of one stroke into one event. Any other
 * event sends what is held first, so peers see every event in the order the
 * engine made them: `stroke:end` always follows the stroke's last points.
 */
export class StrokePointBatch {
  private held: { payload: Record<string, unknown>; points: unknown[] } | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private lastPointsSentAt = -Infinity;
  /** Zero sends every event as it comes. */
  windowMs = STROKE_SEND_WINDOW_MS;

  constructor(
    private readonly send: Send,
    private readonly now: () => number = () => Date.now(),
  ) {}

  push = (event: string, payload: Record<string, unknown>): void => {
    const points = payload.points;
    if (event !== 'stroke:points' || !Array.isArray(points) || this.windowMs <= 0) {
      this.flush();
      this.send(event, payload);
      return;
    }
    if (this.held && this.held.payload.strokeId !== payload.strokeId) this.flush();
    if (!this.held) {
      const wait = this.lastPointsSentAt + this.windowMs - this.now();
      if (wait <= 0) {
        this.sendPoints(payload);
        return;
      }
      this.held = { payload, points: [...points] };
      this.timer = setTimeout(() => {
        this.timer = null;
        this.flush();
      }, wait);
    } else {
      for (const point of points) this.held.points.push(point);
    }
    if (this.held.points.length >= MAX_POINTS_PER_SEND) this.flush();
  };

  /** Sends whatever is held now. */
  flush = (): void => {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    const held = this.held;
    this.held = null;
    if (held) this.sendPoints({ ...held.payload, points: held.points });
  };

  private sendPoints(payload: Record<string, unknown>): void {
    this.lastPointsSentAt = this.now();
    this.send('stroke:points', payload);
  }

}
