// When liquify dabs land: spaced along the pointer's path once per animation
// frame, repeated while the pointer holds still (for the modes that act in
// place), and fading out as a glide after release when momentum is set. Pure:
// the caller brings the clock and the frames and sends the dabs to the engine.

export interface PacedDab {
  x: number;
  y: number;
  dirX: number;
  dirY: number;
  /** 1 while held; the fading strength during a glide. */
  amount: number;
}

export interface PacingSettings {
  size: number;
  /** 0–100. */
  momentum: number;
  inPlace: boolean;
  /** Push and Edge glide onwards along the last direction; the others fade where they stopped. */
  glidesOnward: boolean;
}

/** A hold repeats an in-place dab at most this often when the pointer does not move. */
export const HOLD_REPEAT_MS = 32;

/** A glide ends once its strength falls below this. */
export const GLIDE_END_AMOUNT = 0.05;

export function dabSpacing(size: number): number {
  return Math.max(2, size * 0.14);
}

/** The per-frame fade of a glide for a momentum of 0–100. */
export function glideFactor(momentum: number): number {
  return Math.pow(GLIDE_END_AMOUNT, 1 / (8 + momentum));
}

type Phase = 'idle' | 'held' | 'gliding';

export class LiquifyPacer {
  private phase: Phase = 'idle';
  private x = 0;
  private y = 0;
  private markX = 0;
  private markY = 0;
  private dirX = 1;
  private dirY = 0;
  private carry = 0;
  private lastDab = 0;
  private amount = 1;
  private factor = 1;

  constructor(private settings: PacingSettings) {}

  get state(): Phase {
    return this.phase;
  }

  /** Settings may change between frames (the panel stays live). */
  configure(settings: PacingSettings): void {
    this.settings = settings;
  }

  press(x: number, y: number, now: number): PacedDab[] {
    this.phase = 'held';
    this.x = this.markX = x;
    this.y = this.markY = y;
    this.dirX = 1;
    this.dirY = 0;
    this.carry = 0;
    this.lastDab = now;
    return this.settings.inPlace ? [this.dab(x, y, 1)] : [];
  }

  moveTo(x: number, y: number): void {
    if (this.phase !== 'held') return;
    this.x = x;
    this.y = y;
  }

  /** One animation frame while held: at most one pass over the path since the last frame. */
  frame(now: number): PacedDab[] {
    if (this.phase !== 'held') return [];
    const spacing = dabSpacing(this.settings.size);
    const dx = this.x - this.markX;
    const dy = this.y - this.markY;
    const distance = Math.hypot(dx, dy);
    const dabs: PacedDab[] = [];
    if (distance > 0.01) {
      this.dirX = dx;
      this.dirY = dy;
      for (let at = spacing - this.carry; at <= distance + 0.001; at += spacing) {
        const f = at / distance;
        dabs.push(this.dab(this.markX + dx * f, this.markY + dy * f, 1));
      }
      this.carry = (this.carry + distance) % spacing;
      this.markX = this.x;
      this.markY = this.y;
    }
    if (dabs.length === 0 && this.settings.inPlace && now - this.lastDab >= HOLD_REPEAT_MS) {
      dabs.push(this.dab(this.x, this.y, 1));
    }
    if (dabs.length > 0) this.lastDab = now;
    return dabs;
  }

  /** Release: 'end' when the stroke is over now, 'glide' when frames of momentum follow. */
  release(): 'end' | 'glide' {
    const m = this.settings.momentum / 100;
    if (this.phase !== 'held' || m <= 0.01) {
      this.phase = 'idle';
      return 'end';
    }
    this.phase = 'gliding';
    this.amount = 1;
    this.factor = glideFactor(this.settings.momentum);
    return 'glide';
  }

  /** One animation frame of a glide: a fading dab, or none when the glide has ended. */
  glideFrame(): PacedDab | null {
    if (this.phase !== 'gliding') return null;
    this.amount *= this.factor;
    if (this.amount < GLIDE_END_AMOUNT) {
      this.phase = 'idle';
      return null;
    }
    if (this.settings.glidesOnward) {
      const length = Math.hypot(this.dirX, this.dirY) || 1;
      const spacing = dabSpacing(this.settings.size);
      this.x += (this.dirX / length) * spacing;
      this.y += (this.dirY / length) * spacing;
    }
    return this.dab(this.x, this.y, this.amount);
  }

  /** Stops whatever runs (leaving the mode, a new press during a glide). */
  stop(): void {
    this.phase = 'idle';
  }

  private dab(x: number, y: number, amount: number): PacedDab {
    return { x, y, dirX: this.dirX, dirY: this.dirY, amount };
  }
}
