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
