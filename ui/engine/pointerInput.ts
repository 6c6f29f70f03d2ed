// Pointer readings as stroke input. Pens report 0 for some samples mid-stroke; those
// reuse the previous pressure so the line never pinches to nothing.

const clamp01 = (value: number) => Math.min(1, Math.max(0, Number.isFinite(value) ? value : 0));

/** Pressure of one reading: 1 for anything but a pen; a pen never goes below 0.05. */
export function normalizePenPressure(pointerType: string, reading: number, fallback = 0): number {
  if (pointerType !== 'pen') return 1;
  const value = clamp01(reading);
  return value > 0 ? Math.max(0.05, value) : Math.max(0.05, clamp01(fallback));
}

/** Pressure when the brush asks for it, else full pressure. */
export function pressureForInput(pointerType: string, reading: number, enabled: boolean, fallback = 0): number {
  return enabled ? normalizePenPressure(pointerType, reading, fallback) : 1;
}

/** Every sample a move carries: its coalesced samples when the platform offers any. */
export function pointerSamples<E extends { getCoalescedEvents?: () => E[] }>(event: E): E[] {
  const samples = typeof event.getCoalescedEvents === 'function' ? event.getCoalescedEvents() : [];
  return samples.length > 0 ? samples : [event];
}

// Stroke points travel to live peers as JSON text, so every digit past what a
// stroke can show costs bytes on every point. Rounding happens before the
// sender's own engine draws, so the sender paints exactly the numbers its
// peers receive and their pixels stay byte-identical. A negative zero would
// reach peers as 0, so it becomes 0 here too.
const onGrid = (value: number, steps: number) => (Number.isFinite(value) ? Math.round(value * steps) / steps + 0 : value);

/** A stroke point at the precision it is drawn and sent with: 1/100 px, pressure 1/1000, time 1/10 ms. */
export function strokeInputPoint(point: { x: number; y: number; pressure: number; time: number }): { x: number; y: number; pressure: number; time: number } {
  return { x: onGrid(point.x, 100), y: onGrid(point.y, 100), pressure: onGrid(point.pressure, 1000), time: onGrid(point.time, 10) };
}
